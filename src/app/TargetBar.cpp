// The target bar: the chip, clock and programmer boxes, and programming the chip from them:
// Upload (F9), the chip check, Reset (F10), Stop, the terminal on the target's port and the voice.
#include "TargetBar.h"

#include "AvrDudeSession.h"
#include "BootTypes.h"
#include "ChipLists.h"
#include "ConsoleOutput.h"
#include "DetectorTexts.h"
#include "HardwareArbiter.h"
#include "Paths.h"
#include "PortIdentity.h"
#include "PopupComboBox.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "Prompt.h"
#include "Settings.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TTvFT232a.h"
#include "TTvUsbDetector.h"
#include "TerminalLauncher.h"
#include "TfrmZivod.h"
#include "TvTools.h"
#include "TvVoice.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRadioButton>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <unistd.h>

namespace {
// The chip name as the error message shows it: "ATMEGA328P" as "ATmega328P", "ATTINY85" as
// "ATtiny85"; the family letters after "AT" are lower case up to the first digit.
QString shownChipName(const QString &reported)
{
    QString name = reported.toUpper();
    for (int i = 2; i < name.size() && !name.at(i).isDigit(); ++i)
        name[i] = name.at(i).toLower();
    return name;
}

// Runs `onEnter` each time the mouse enters the watched widget.
class EnterHook : public QObject
{
public:
    EnterHook(QWidget *watched, std::function<void()> onEnter) : QObject(watched), m_onEnter(std::move(onEnter))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Enter)
            m_onEnter();
        return false;
    }

private:
    std::function<void()> m_onEnter;
};
} // namespace

TargetBar::TargetBar(const Parts &parts, QToolBar *bar, QWidget *window)
    : QObject(window), m_parts(parts), Project(parts.project), TvBootload1(parts.boot), AvrDude(parts.avrdude),
      Hardware(parts.hardware), Console(parts.console), BuildProgress(parts.progress), m_window(window)
{
    rbISP_TPI = new QRadioButton(QStringLiteral("ISP/TPI"), bar);
    rbISP_TPI->setObjectName(QStringLiteral("rbISP_TPI"));
    rbISP_TPI->setChecked(true);
    rbUPDI = new QRadioButton(QStringLiteral("UPDI"), bar);
    rbUPDI->setObjectName(QStringLiteral("rbUPDI"));
    rbUPDI->setEnabled(false);
    bar->addWidget(rbISP_TPI);
    bar->addWidget(rbUPDI);
    connect(rbUPDI, &QRadioButton::clicked, this, [this] { FamilyChange(true); });
    connect(rbISP_TPI, &QRadioButton::clicked, this, [this] { FamilyChange(false); });

    cbMcu = new QComboBox(bar);
    cbMcu->setObjectName(QStringLiteral("cbMcu"));
    cbMcu->addItems(ChipLists::ispTpi());
    cbMcu->setMaxVisibleItems(30);
    connect(cbMcu, &QComboBox::activated, this, &TargetBar::ChipChange);
    bar->addWidget(cbMcu);

    cbFCpu = new QComboBox(bar);
    cbFCpu->setObjectName(QStringLiteral("cbFCpu"));
    cbFCpu->setEditable(true);
    cbFCpu->setInsertPolicy(QComboBox::NoInsert);
    cbFCpu->addItems(ChipLists::fCpuPresets());
    cbFCpu->setEditText(QStringLiteral("8000000"));
    connect(cbFCpu, &QComboBox::textActivated, this, &TargetBar::FCpuEdited);
    connect(cbFCpu->lineEdit(), &QLineEdit::textEdited, this, &TargetBar::FCpuEdited);
    connect(cbFCpu->lineEdit(), &QLineEdit::editingFinished, this, [this] { cbFCpu->setEditText(Project->fCpu()); });
    bar->addWidget(cbFCpu);

    cbProgrammer = new QComboBox(bar);
    cbProgrammer->setObjectName(QStringLiteral("cbProgrammer"));
    cbProgrammer->setPlaceholderText(QStringLiteral("programmer"));
    connect(cbProgrammer, &QComboBox::activated, this, [this] { ProgrammerChange(); });
    // The box is where the programmer is chosen; the project session holds the choice, and what
    // uploads, checks and resets do is decided from the session.
    connect(cbProgrammer, &QComboBox::currentTextChanged, Project, &ProjectSession::setProgrammer);
    bar->addWidget(cbProgrammer);

    cbTarget = new PopupComboBox(bar);
    cbTarget->setObjectName(QStringLiteral("cbTarget"));
    cbTarget->setPlaceholderText(QStringLiteral("sck speed"));
    cbTarget->setMinimumContentsLength(16);
    bar->addWidget(cbTarget);

    bar->addAction(parts.check);
    bar->addAction(parts.reset);
    bar->addAction(parts.stop);
    btnBlsSettings = new QToolButton(bar); // wired with the WiFi modules
    btnBlsSettings->setObjectName(QStringLiteral("btnBlsSettings"));
    bar->addWidget(btnBlsSettings);
    createTerminalButton(bar);

    connect(Hardware, &HardwareArbiter::busyChanged, this, &TargetBar::refreshHardwareButtons);
    connect(TvBootload1, &TTvBootload::workerEnded, this, [this] {
        if (m_bootToken)
            Hardware->release(std::exchange(m_bootToken, 0));
    });
    wireAvrDude();

    Terminal1 = new TerminalLauncher(this);
    Voice1 = new TvVoice(this);
    // The companion shows while its phrase is spoken and goes when it has been said; a new
    // phrase replaces it. Nothing waits for it.
    connect(Voice1, &TvVoice::speakStarted, this, [this](const QString &phrase) {
        if (frmZivod)
            frmZivod->close();
        frmZivod = new TfrmZivod(m_window);
        frmZivod->showFor(phrase);
    });
    connect(Voice1, &TvVoice::speakEnded, this, [this](const QString &phrase) {
        if (frmZivod && frmZivod->txt == phrase)
            frmZivod->close();
    });
    connect(Voice1, &TvVoice::voiceFailed, this, [this](const QString &reason) {
        // Off for this run, said once; the stored choice stays for the next one.
        Voice1->UseVoice = false;
        Q_EMIT voiceOff();
        Console->addLine(QStringLiteral("# \"Use Voice\" is off for this run: ") + reason);
    });

    wireBootloaderEvents();

    if (QWidget *button = bar->widgetForAction(parts.upload)) {
        new EnterHook(button, [this] {
            const QString hint = UploadHint();
            if (!hint.isEmpty())
                m_parts.upload->setToolTip(hint);
        });
    }
    if (auto *box = dynamic_cast<PopupComboBox *>(cbTarget)) {
        box->beforePopup = [this] {
            if (Project->programmer() == QLatin1String("TvBoot RS232"))
                RefreshPortBox();
        };
    }
    connect(cbTarget, &QComboBox::textActivated, this, [this](const QString &port) {
        if (Project->programmer() != QLatin1String("TvBoot RS232") || port.isEmpty())
            return;
        StoreBootPort(port);
        TvBootload1->ComPort = port;
    });
}

void TargetBar::wireAvrDude()
{
    connect(AvrDude, &AvrDudeSession::consoleClear, this, [this] { Console->clear(); });
    connect(AvrDude, &AvrDudeSession::consoleAdd, this, [this](const QString &text) {
        // While avrdude writes, its output comes in pieces that continue each other's lines.
        if (m_avrUploading)
            Console->append(text);
        else
            Console->addLine(text);
    });
    connect(AvrDude, &AvrDudeSession::consoleSet, this, [this](const QString &text) {
        Console->setText(text);
        Console->scrollEnd();
    });
    connect(AvrDude, &AvrDudeSession::progressStart, this,
            [this](const QString &prefix) { BuildProgress->startPercent(prefix); });
    connect(AvrDude, &AvrDudeSession::progress, this,
            [this](int p) { BuildProgress->setProgress(BuildProgress->prefix(), p, BuildProgress->suffix()); });
    connect(AvrDude, &AvrDudeSession::messageBox, this,
            [](const QString &text, const QString &caption) { ShowMessageBox(text, caption, Prompt::Error); });
    connect(AvrDude, &AvrDudeSession::speak, this, &TargetBar::Say);
    connect(AvrDude, &AvrDudeSession::chipDiscovered, this, [this](const QString &, int row) {
        cbMcu->setCurrentIndex(row);
        ChipChange(row);
        Q_EMIT chipDiscovered();
    });
    connect(AvrDude, &AvrDudeSession::uploadEnded, this, [this] {
        if (m_avrUploading) {
            m_avrUploading = false;
            QApplication::restoreOverrideCursor();
        }
    });
}

void TargetBar::watchDevices(TTvUsbDetector *detector, TTvFT232a *ft232)
{
    TvUsbDetector1 = detector;
    TvFT232a = ft232;
    connect(TvUsbDetector1, &TTvUsbDetector::OnComDetect, this, [this](const QString &port, int inout) {
        if (inout == 1) {
            for (const QString &line : DetectorTexts::ComArrivalLines(port, TvUsbDetector1->GetAvailableComPortNames(false)))
                Console->addLine(line);
            const QPoint at = cbTarget->mapToGlobal(QPoint(cbTarget->width() / 2, cbTarget->height()));
            QToolTip::showText(at, DetectorTexts::BalloonTitle(port) + QLatin1Char('\n') + DetectorTexts::BalloonText(), cbTarget,
                               QRect(), DetectorTexts::kBalloonTimeoutMs);
        } else {
            Console->addLine(DetectorTexts::ComRemovalLine(port));
        }
    });
    connect(TvUsbDetector1, &TTvUsbDetector::OnNewComInfo, this, [this](const QVector<TTvComInfo> &info, int) {
        for (const QString &line : DetectorTexts::NewComInfoLines(info))
            Console->addLine(line);
    });
    connect(TvUsbDetector1, &TTvUsbDetector::OnErrorText, this, [this](const QString &text) { Console->addLine(text); });
}

void TargetBar::setTargetHint(const QString &hint)
{
    m_targetHint = hint;
    cbTarget->setToolTip(hint);
}

void TargetBar::setTargetText(const QString &text)
{
    cbTarget->setEditText(text);
}

void TargetBar::setTargetColour(const QColor &background)
{
    if (!background.isValid()) {
        cbTarget->setPalette(QPalette());
        return;
    }
    // Dark text on the light state colours, whatever the theme's text colour is.
    QPalette p = cbTarget->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
        p.setColor(role, background);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(role, Qt::black);
    cbTarget->setPalette(p);
}

QPoint TargetBar::belowTarget() const
{
    return cbTarget->mapToGlobal(QPoint(0, cbTarget->height()));
}

void TargetBar::focusProgrammer()
{
    cbProgrammer->setFocus();
}

QString TargetBar::hexFile() const
{
    return Project->productPath(QStringLiteral("hex"));
}

void TargetBar::ShowStoredChip(const QString &mcu, const QString &fCpu)
{
    if (!fCpu.isEmpty())
        cbFCpu->setEditText(fCpu);
    if (!mcu.isEmpty())
        SelectMcuByName(mcu);
    Project->setMcuName(cbMcu->currentText().toLower());
    Project->setFCpu(cbFCpu->currentText());
}

void TargetBar::KeepShownProgrammer()
{
    const QSignalBlocker quiet(Project);
    Project->setProgrammer(cbProgrammer->currentText());
}

bool TargetBar::ShowStoredProgrammer(const QString &programmer)
{
    const int row = programmer.isEmpty() ? -1 : cbProgrammer->findText(programmer, Qt::MatchFixedString);
    if (row < 0)
        return false;
    cbProgrammer->setCurrentIndex(row);
    ProgrammerChange();
    return true;
}

void TargetBar::ShowDefaults(const QString &fCpu)
{
    cbMcu->setCurrentIndex(0);
    cbFCpu->setEditText(fCpu);
}

QStringList TargetBar::chipNames() const
{
    QStringList chips;
    for (int i = 0; i < cbMcu->count(); ++i)
        chips << cbMcu->itemText(i);
    return chips;
}

QStringList TargetBar::clockNames() const
{
    QStringList clocks;
    for (int i = 0; i < cbFCpu->count(); ++i)
        clocks << cbFCpu->itemText(i);
    return clocks;
}


AvrDudeSession::Target TargetBar::AvrDudeTarget() const
{
    AvrDudeSession::Target t;
    t.programmer = Project->programmer();
    t.speedRow = qMax(0, cbTarget->currentIndex());
    t.mcuName = Project->mcuName();
    t.toolDir = AvrdudeToolDir();
    t.verify = m_settings->boolValue(Setting::VerifyUpload);
    return t;
}

QString TargetBar::UploadHint() const
{
    // The file's own time, so the hint tells which build an upload would write.
    const QFileInfo hex(hexFile());
    if (Project->name().isEmpty() || !hex.isFile())
        return QString();
    const QDateTime built = hex.lastModified().toLocalTime();
    const QLocale here = QLocale::system();
    return QStringLiteral(" ") + Project->name() + QStringLiteral(".hex build on: \r\n ")
           + here.toString(built.date(), QLocale::ShortFormat) + QStringLiteral("   ")
           + here.toString(built.time(), QLocale::ShortFormat);
}

QString TargetBar::BootPort()
{
    const QString shown = cbTarget->currentText();
    // Only the stored choice carries an identity; a port typed or picked just now is used as is.
    if (shown.isEmpty() || shown != m_settings->stringValue(Setting::Comport))
        return shown;
    const PortIdentity::Resolved r =
        PortIdentity::resolve(shown, m_settings->stringValue(Setting::ComportIdentity), DeviceRoot);
    if (r.note.isEmpty())
        return shown;
    Console->addLine(QStringLiteral("# ") + r.note);
    {
        const QSignalBlocker quiet(cbTarget);
        const int row = cbTarget->findText(r.port);
        if (row >= 0)
            cbTarget->setCurrentIndex(row);
        else
            cbTarget->setEditText(r.port);
    }
    m_settings->setValue(Setting::Comport, r.port);
    return r.port;
}

void TargetBar::StoreBootPort(const QString &port)
{
    m_settings->setValue(Setting::Comport, port);
    m_settings->setValue(Setting::ComportIdentity, PortIdentity::toText(PortIdentity::of(port, DeviceRoot)));
}

QString TargetBar::AvrdudeToolDir() const
{
    return m_parts.dataDir() + QStringLiteral("avrdude/");
}

void TargetBar::Say(const QString &phrase)
{
    if (Voice1)
        Voice1->Speak(phrase);
}

QStringList TargetBar::serialPortNames() const
{
    return TvUsbDetector1 ? TvUsbDetector1->GetAvailableComPortNames(false) : QStringList();
}

QString TargetBar::lastTargetPort() const
{
    return m_settings ? m_settings->stringValue(Setting::Comport) : QString();
}

void TargetBar::RefreshPortBox()
{
    const QString chosen = cbTarget->currentText();
    const QSignalBlocker quiet(cbTarget);
    cbTarget->clear();
    cbTarget->addItems(TvUsbDetector1->GetAvailableComPortNames(false));
    const int row = cbTarget->findText(chosen);
    if (row >= 0)
        cbTarget->setCurrentIndex(row);
    else
        cbTarget->setEditText(chosen);
}

void TargetBar::wireBootloaderEvents()
{
    TTvBootload *b = TvBootload1;
    b->OnUploadStart = [this](int) {
        BootUploadStarted = true;
        BuildProgress->startPercent(QStringLiteral("upload "));
    };
    b->OnUploadProgress = [this](const QString &time, int percent) {
        BuildProgress->setProgress(BuildProgress->prefix(), percent, BuildProgress->suffix());
        sGlobalUploadTime = time;
        if (percent % 2 == 0)
            Console->append(QStringLiteral("."));
    };
    b->OnUploadOK = [this] {
        Console->addLine(QStringLiteral("**** [total upload time: ") + AvrDudeSession::msText(sw.elapsed())
                       + QStringLiteral(" ms ] ****"));
    };
    b->OnActionEnd = [this](TMBaction action, int status) {
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        if (action == _check_bls || action == _upload)
            Terminal1->actionEnded();
        // A failed transfer has no data time: its status line says what went wrong instead.
        if (action == _upload && status == 0)
            Console->addLine(QStringLiteral("**** [Data upload time: ") + sGlobalUploadTime + QStringLiteral(" ****"));
        if (action == _check_bls)
            BlsCheckPending = false;
        // Refused before anything was sent: the bar must not go on showing an earlier job.
        if (action == _upload && status != 0 && !BootUploadStarted)
            BuildProgress->setProgress(QString(), 0, QString());
        BootUploadStarted = false;
    };
    b->OnStatus = [this](const QString &description, int code) {
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        if (code == 0 || code == 999)
            return;
        // A note (the proof of what was written, or why there is none) is no failure.
        if (code == StatusNote) {
            Console->addLine(description);
            return;
        }
        Console->addLine(QStringLiteral("# ") + description);
        // A port that does not open: say why, in words the user can act on.
        const QString port = TvBootload1->ComPort;
        if (!TvBootload1->UseVELOR_WIFI && !port.isEmpty()
            && description.startsWith(QStringLiteral("Port ") + port + QStringLiteral(" error # "))) {
            const bool denied = QFileInfo::exists(port) && ::access(QFile::encodeName(port).constData(), R_OK | W_OK) != 0;
            Console->addLine(QStringLiteral("# ") + PortIdentity::openProblem(port, denied));
        }
    };
    b->OnInfoBLS = [this](const TBLSINFO &info, TMBaction action, bool &stop) { InfoBLS(info, action, stop); };
}

void TargetBar::InfoBLS(const TBLSINFO &info, int action, bool &stopBadTarget)
{
    if (action == _check_bls && BlsCheckPending) {
        BlsCheckPending = false;
        QString name = info.Microcontroller;
        name.replace(0, qMin(2, int(name.size())), name.left(2).toUpper());
        const int row = cbMcu->findText(name, Qt::MatchFixedString);
        cbMcu->setCurrentIndex(row);
        ChipChange(row);
        // The F_CPU rows are written with thousands spaces; the bootloader reports plain digits.
        for (int i = 0; i < cbFCpu->count(); ++i) {
            if (StripWhiteSpace(cbFCpu->itemText(i)) == info.F_CPU) {
                cbFCpu->setCurrentIndex(i);
                FCpuEdited(cbFCpu->itemText(i));
                cbFCpu->setEditText(Project->fCpu());
                break;
            }
        }
        Console->clear();
        Console->addLine(QStringLiteral("Wykryto mikrokontroler: ") + name);
        Console->addLine(QStringLiteral("F_CPU: ") + info.F_CPU + QStringLiteral(" Hz"));
        Say(QStringLiteral("Wykryto kuźwa mikrokontroler") + name);
        Say(QStringLiteral("Taktowanie ") + info.F_CPU + QStringLiteral(" Hz"));
        return;
    }
    if (action == _upload && info.Microcontroller.compare(Project->mcuName(), Qt::CaseInsensitive) != 0) {
        stopBadTarget = true;
        Console->addLine(QStringLiteral("uploading - stopped !"));
        ShowMessageBox(QStringLiteral("Bad target microcontroller: ") + shownChipName(info.Microcontroller),
                       QStringLiteral(" BŁĄD !"), Prompt::Error);
    }
}

bool TargetBar::LoadHexForBootloader(const QString &hex)
{
    if (!TvBootload1->ReadHexFromFile(hex)) {
        Console->addLine(QStringLiteral("# Cannot read the HEX file ") + QDir::toNativeSeparators(hex)
                       + QStringLiteral(", build the project first"));
        return false;
    }
    if (!TvBootload1->LastLoadError.isEmpty()) {
        Console->addLine(QStringLiteral("# ") + QDir::toNativeSeparators(hex) + QStringLiteral(": ") + TvBootload1->LastLoadError);
        return false;
    }
    return true;
}

void TargetBar::refreshHardwareButtons()
{
    const bool busy = Hardware->busy();
    m_parts.stop->setEnabled(busy);
    m_parts.check->setEnabled(!busy);
    m_parts.reset->setEnabled(!busy);
    m_parts.upload->setEnabled(m_uploadWanted && !busy);
    const QString tip = busy ? QStringLiteral(" Busy: the %1 is running ").arg(HardwareArbiter::jobName(Hardware->job())) : QString();
    m_parts.check->setStatusTip(tip);
    m_parts.reset->setStatusTip(tip);
    m_parts.upload->setStatusTip(tip);
}

void TargetBar::setUploadEnabled(bool on)
{
    m_uploadWanted = on;
    m_parts.upload->setEnabled(on && !(Hardware && Hardware->busy()));
}

void TargetBar::releaseBootJobIfIdle()
{
    // The client refused to start (its own "Thread is Active" rule, no port ...): nothing runs.
    if (m_bootToken && !TvBootload1->busy())
        Hardware->release(std::exchange(m_bootToken, 0));
}

bool TargetBar::acquireBootJob(int job, const QString &port)
{
    const HardwareArbiter::Grant g = Hardware->acquire(HardwareArbiter::Job(job), port);
    if (!g) {
        Console->addLine(QStringLiteral("# ") + g.refusal);
        return false;
    }
    m_bootToken = g.token;
    return true;
}

void TargetBar::StopExecute()
{
    if (!Hardware->busy())
        return;
    Console->addLine(QStringLiteral("# Stopping the ") + HardwareArbiter::jobName(Hardware->job()) + QStringLiteral(" ..."));
    // The bootloader's worker ends at its next wait; its end releases the grant and the buttons.
    if (m_bootToken)
        TvBootload1->Stop();
    else
        AvrDude->stop();
}

bool TargetBar::refuseWhileBusy(int job)
{
    // Said on a line of its own, before the cursor or the console change under the running job.
    if (!Hardware->busy())
        return false;
    Console->addLine(QStringLiteral("# ") + Hardware->refusalFor(HardwareArbiter::Job(job)));
    return true;
}

void TargetBar::AvrUploadExecute()
{
    if (Project->folder().isEmpty() || refuseWhileBusy(int(HardwareArbiter::Job::Upload)))
        return;
    const QString programmer = Project->programmer();
    const QString hex = hexFile();
    if (programmer == QLatin1String("TvBoot RS232")) {
        if (TvBootload1->busy())
            return;
        // Loaded before anything else: a file that gives no image must not send the image an
        // earlier upload left in the client, nor take the terminal off its port.
        if (!LoadHexForBootloader(hex))
            return;
        const QString port = BootPort();
        if (!acquireBootJob(int(HardwareArbiter::Job::Upload), port))
            return;
        Terminal1->CloseRunningTerminal(port);
        sw.start();
        TvBootload1->ComPort = port;
        TvBootload1->Baudrate = m_targetHint;
        TvBootload1->UseSoftRST = false;
        TvBootload1->HwRstDTR = true;
        // Message 2025 to a "ZRB ESP Terminal" window has no receiver on this system.
        TvBootload1->UploadHEX();
        releaseBootJobIfIdle();
        Console->addLine(QStringLiteral("TvBoot 3x - uploading HEX: ..."));
        return;
    }
    if (programmer == QLatin1String("TvBoot WiFi")) {
        if (!TvBootload1->WiFiActive()) {
            ShowMessageBox(QStringLiteral("WiFi not active !"), QStringLiteral(" BŁĄD !"), Prompt::Error);
            return;
        }
        if (TvBootload1->busy())
            return;
        if (!LoadHexForBootloader(hex))
            return;
        if (!acquireBootJob(int(HardwareArbiter::Job::Upload), QStringLiteral("wifi")))
            return;
        sw.start();
        Q_EMIT wifiUploadStarting();
        TvBootload1->UploadHEX();
        releaseBootJobIfIdle();
        Console->addLine(QStringLiteral("TvBoot - uploading HEX: ..."));
        return;
    }
    if (m_avrUploading)
        return;
    const AvrDudeSession::Target t = AvrDudeTarget();
    m_avrUploading = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sw.start();
    AvrDude->upload(t, hex); // uploadEnded restores the cursor, also when nothing started
}

void TargetBar::CheckMcuExecute()
{
    if (refuseWhileBusy(int(HardwareArbiter::Job::ChipCheck)))
        return;
    const QString programmer = Project->programmer();
    AvrDude->ProbeSignature = 0;
    if (programmer == QLatin1String("ZRB-USBASP") || programmer == QLatin1String("ZRB-FT232R")) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        AvrDude->check(AvrDudeTarget());
        QApplication::restoreOverrideCursor();
        return;
    }
    if (programmer == QLatin1String("TvBoot RS232")) {
        BlsCheckPending = true;
        const QString baud = m_targetHint;
        if (baud.isEmpty()) {
            Say(QStringLiteral("Gościu no weź nie świruj i porządnie ustaw port com i baudrejt dla botloudera"));
            return;
        }
        if (TvBootload1->busy())
            return;
        if (!acquireBootJob(int(HardwareArbiter::Job::ChipCheck), TvBootload1->ComPort))
            return;
        Console->clear();
        Console->addLine(QStringLiteral("Checking BLS info... ") + Terminal1->TerminalPort + QStringLiteral(":") + baud);
        Say(QStringLiteral("Sprawdzam mikrokontroler za pomocą botloudera, port ") + Terminal1->TerminalPort
            + QStringLiteral(" baudrejt ") + baud);
        TvBootload1->CheckBLS();
        releaseBootJobIfIdle();
    }
}

void TargetBar::ResetExecute()
{
    if (refuseWhileBusy(int(HardwareArbiter::Job::Reset)))
        return;
    const QString programmer = Project->programmer();
    if (programmer.contains(QLatin1String("ft232r"), Qt::CaseInsensitive)) {
        const HardwareArbiter::Grant g = Hardware->acquire(HardwareArbiter::Job::Reset, AvrDudeSession::portKey(programmer));
        if (!g) {
            Console->addLine(QStringLiteral("# ") + g.refusal);
            return;
        }
        const HardwareGrantGuard hold(Hardware, g.token);
        // RI: the reset pin of the ZRB-FT232R programmer in Torvane's avrdude configuration.
        if (TvFT232a->ResetPulse(QString(), false, TTvFT232a::RiResetLine))
            Console->addLine(QStringLiteral("RESET: a pulse was sent on RI of the FT232R"));
        else
            Console->addLine(QStringLiteral("RESET: no pulse was sent - no FT232R programmer could be opened"));
    } else if (programmer.contains(QLatin1String("usbasp"), Qt::CaseInsensitive)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        AvrDude->resetUsbasp(AvrdudeToolDir());
        QApplication::restoreOverrideCursor();
    } else if (programmer == QLatin1String("TvBoot WiFi")) {
        if (!TvBootload1->WiFiActive())
            ShowMessageBox(QStringLiteral("WiFi not connected !"), QStringLiteral(" OSTRZEŻENIE"), Prompt::Warning);
        if (!TvBootload1->busy() && acquireBootJob(int(HardwareArbiter::Job::Reset), QStringLiteral("wifi"))) {
            TvBootload1->CheckBLS();
            releaseBootJobIfIdle();
        }
    } else if (programmer == QLatin1String("TvBoot RS232")) {
        if (TvBootload1->busy())
            return;
        const QString port = BootPort();
        if (!acquireBootJob(int(HardwareArbiter::Job::Reset), port))
            return;
        TvBootload1->ComPort = port;
        TvBootload1->Baudrate = m_targetHint;
        TvBootload1->CheckBLS();
        releaseBootJobIfIdle();
    }
}

void TargetBar::TerminalExecute()
{
    QString caption;
    for (QAction *a : PuttyMenu->actions()) {
        if (a->isChecked())
            caption = a->text();
    }
    // The terminal takes the port for as long as it runs: not while a job drives that port.
    if (Hardware->busy() && !Terminal1->TerminalPort.isEmpty() && Hardware->port() == Terminal1->TerminalPort) {
        Console->addLine(QStringLiteral("# Busy: the %1 on %2 is still running - the terminal was not started")
                           .arg(HardwareArbiter::jobName(Hardware->job()), Terminal1->TerminalPort));
        return;
    }
    const QString stored = m_parts.dataDir() + QStringLiteral("putty");
    // Debian's terminal serves when the data folder holds none.
    Terminal1->puttyPath = QFileInfo(stored).isExecutable() ? stored : QStringLiteral("/usr/bin/putty");
    if (!Terminal1->startTerminal(caption))
        Console->addLine(QStringLiteral("Cannot start the terminal ") + Terminal1->puttyPath);
}

void TargetBar::createTerminalButton(QToolBar *bar)
{
    PuttyMenu = new QMenu(m_window);
    auto *speeds = new QActionGroup(PuttyMenu);
    for (const QString &caption : Terminal::speedItems()) {
        QAction *a = PuttyMenu->addAction(caption);
        a->setCheckable(true);
        speeds->addAction(a);
        if (Terminal::cleanSpeed(caption) == QLatin1String("9600")) {
            a->setChecked(true);
            PuttyMenu->setDefaultAction(a);
        }
        connect(a, &QAction::triggered, this, [this, a] {
            a->setChecked(true);
            PuttyMenu->setDefaultAction(a);
            m_settings->setValue(Setting::MasterPuttySpeed, Terminal::cleanSpeed(a->text()));
        });
        // The same items in the Settings menu: one choice, two places to make it.
        if (m_parts.terminalSpeedMenu)
            m_parts.terminalSpeedMenu->addAction(a);
    }
    btnPutty = new QToolButton(bar);
    btnPutty->setObjectName(QStringLiteral("btnPutty"));
    btnPutty->setText(QStringLiteral("putty"));
    btnPutty->setPopupMode(QToolButton::MenuButtonPopup);
    btnPutty->setMenu(PuttyMenu);
    connect(btnPutty, &QToolButton::clicked, this, &TargetBar::TerminalExecute);
    bar->addWidget(btnPutty);

    puttyCOMmenu = new QMenu(m_window);
    auto *portButton = new QToolButton(bar);
    portButton->setObjectName(QStringLiteral("btnPuttyPort"));
    portButton->setText(QStringLiteral("port"));
    portButton->setToolTip(QStringLiteral("Serial port of the terminal"));
    portButton->setPopupMode(QToolButton::InstantPopup);
    portButton->setMenu(puttyCOMmenu);
    bar->addWidget(portButton);
    connect(puttyCOMmenu, &QMenu::aboutToShow, this, [this] {
        puttyCOMmenu->clear();
        for (const QString &port : TvUsbDetector1->GetAvailableComPortNames(false)) {
            QAction *a = puttyCOMmenu->addAction(port);
            connect(a, &QAction::triggered, this, [this, port] {
                Terminal1->TerminalPort = port;
                btnPutty->setText(port);
            });
        }
    });
}

void TargetBar::SelectMcuByName(const QString &name)
{
    cbMcu->setCurrentIndex(-1);
    if (ChipLists::indexOf(ChipLists::updi(), name) >= 0) {
        // The UPDI family is never active: choosing it returns at once to ISP/TPI, row 0.
        FamilyChange(true);
        return;
    }
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), name);
    if (row >= 0) {
        rbISP_TPI->setChecked(true);
        cbMcu->setCurrentIndex(row);
    }
}

void TargetBar::ChipChange(int row)
{
    if (row < 0)
        return;
    if (cbMcu->itemText(row) == QLatin1String(ChipLists::Separator)) {
        cbMcu->setCurrentIndex(0);
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"),
                       Prompt::Error);
        return;
    }
    Project->setMcuName(cbMcu->itemText(row).toLower());
}

void TargetBar::FCpuEdited(const QString &text)
{
    Project->setFCpu(StripWhiteSpace(text));
}

void TargetBar::FamilyChange(bool updi)
{
    if (updi) {
        cbMcu->clear();
        cbMcu->addItems(ChipLists::updi());
    }
    // ISP/TPI, and the return to it from UPDI.
    SetCheckedSilently(rbISP_TPI, true);
    cbMcu->clear();
    cbMcu->addItems(ChipLists::ispTpi());
    cbMcu->setCurrentIndex(0);
    cbProgrammer->clear();
    cbProgrammer->addItems(ChipLists::programmers());
    cbProgrammer->setCurrentIndex(0);
    ProgrammerChange();
    ChipChange(cbMcu->currentIndex());
    if (updi) {
        ProgrammerChange();
        ChipChange(cbMcu->currentIndex());
    }
}

void TargetBar::ProgrammerChange()
{
    const QString programmer = Project->programmer();
    setTargetHint(QString());
    if (programmer != QLatin1String("programmer")) {
        QString panel2 = programmer.isEmpty() ? QStringLiteral(" ") : programmer;
        if (programmer == QLatin1String("ZRB-FT232R"))
            panel2 += QStringLiteral(" (") + Terminal1->TerminalPort + QStringLiteral(")");
        Q_EMIT programmerShown(panel2, QString::number(cbProgrammer->count()));
    } else {
        Q_EMIT programmerShown(QStringLiteral(" "), QStringLiteral(" "));
    }
    cbTarget->clear();
    cbTarget->setEditable(false);
    QFont plain = cbTarget->font();
    plain.setItalic(false);
    cbTarget->setFont(plain);
    if (programmer == QLatin1String("ZRB-USBASP")) {
        cbTarget->addItems({QStringLiteral("Turbo SCK SPEED"), QStringLiteral("Normal SCK SPEED"),
                             QStringLiteral("Slow SCK SPEED"), QStringLiteral("Slowmotion SPEED")});
        cbTarget->setCurrentIndex(1);
    } else if (programmer == QLatin1String("ZRB-FT232R")) {
        cbTarget->addItems({QStringLiteral("Normal SCK SPEED"), QStringLiteral("Slow SCK SPEED")});
        cbTarget->setCurrentIndex(0);
    } else if (programmer == QLatin1String("TvBoot RS232")) {
        // The machine's serial ports; the stored port stays the choice even while it is not
        // plugged in, so an upload never goes to another device than the one chosen.
        const QString port = m_settings->stringValue(Setting::Comport);
        TvBootload1->UseVELOR_WIFI = false;
        setTargetHint(m_settings->stringValue(Setting::Baudrate));
        cbTarget->setEditable(true);
        cbTarget->lineEdit()->setReadOnly(true);
        cbTarget->addItems(TvUsbDetector1->GetAvailableComPortNames(false));
        const int row = port.isEmpty() ? qMin(0, cbTarget->count() - 1) : cbTarget->findText(port);
        if (row >= 0)
            cbTarget->setCurrentIndex(row);
        else
            cbTarget->setEditText(port);
        TvBootload1->SetWiFiActive(false);
        TvBootload1->ComPort = BootPort();
        TvBootload1->Baudrate = m_targetHint;
    } else if (programmer == QLatin1String("TvBoot WiFi")) {
        TvBootload1->UseVELOR_WIFI = true;
        cbTarget->setEditable(true);
        setTargetHint(m_settings->stringValue(Setting::WifiIpPort));
        cbTarget->setEditText(m_settings->stringValue(Setting::WifiName));
    } else {
        QFont italic = cbTarget->font();
        italic.setItalic(true);
        cbTarget->setFont(italic);
        cbTarget->addItem(QStringLiteral("sck speed"));
        cbTarget->setCurrentIndex(0);
    }
    Q_EMIT choiceDone();
}

void TargetBar::ApplyTerminalSpeedSetting(const QString &stored)
{
    const auto items = PuttyMenu->actions();
    for (QAction *a : items) {
        QString caption = a->text();
        caption.remove(QLatin1Char('&'));
        caption.remove(QLatin1Char(' '));
        if (caption == stored) {
            a->setCheckable(true);
            a->setChecked(true);
            PuttyMenu->setDefaultAction(a);
            return;
        }
    }
}
