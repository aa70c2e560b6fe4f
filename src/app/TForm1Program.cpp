// Programming the chip from the window: Upload (F9), the chip check, Reset (F10), the terminal
// on the target's port, the voice, and the devices that come and go on the desk.
#include "TForm1.h"


#include "AvrDudeSession.h"
#include "BootTypes.h"
#include "ChipLists.h"
#include "ConsolePane.h"
#include "DetectorTexts.h"
#include "HardwareArbiter.h"
#include "LibFtdiLayer.h"
#include "LibUsbLayer.h"
#include "Paths.h"
#include "PortIdentity.h"
#include "PopupComboBox.h"
#include "ProgressPanel.h"
#include "Prompt.h"
#include "Settings.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TTvFT232a.h"
#include "TTvLibUSB.h"
#include "TTvUsbDetector.h"
#include "TerminalLauncher.h"
#include "TvTools.h"
#include "TvVoice.h"
#include "TfrmZivod.h"
#include "UdevDeviceSource.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QScrollBar>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QDateTime>
#include <QLocale>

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

AvrDudeSession::Target TForm1::AvrDudeTarget() const
{
    AvrDudeSession::Target t;
    t.programmer = Project->programmer();
    t.speedRow = qMax(0, cbTarget->currentIndex());
    t.mcuName = McuName();
    t.toolDir = AvrdudeToolDir();
    t.verify = m_settings->boolValue(Setting::VerifyUpload);
    return t;
}

QString TForm1::UploadHint() const
{
    // The file's own time, so the hint tells which build an upload would write.
    const QFileInfo hex(HexFilePath());
    if (ProjectName().isEmpty() || !hex.isFile())
        return QString();
    const QDateTime built = hex.lastModified().toLocalTime();
    const QLocale here = QLocale::system();
    return QStringLiteral(" ") + ProjectName() + QStringLiteral(".hex build on: \r\n ")
           + here.toString(built.date(), QLocale::ShortFormat) + QStringLiteral("   ")
           + here.toString(built.time(), QLocale::ShortFormat);
}

QString TForm1::BootPort()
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

void TForm1::StoreBootPort(const QString &port)
{
    m_settings->setValue(Setting::Comport, port);
    m_settings->setValue(Setting::ComportIdentity, PortIdentity::toText(PortIdentity::of(port, DeviceRoot)));
}

QString TForm1::HexFilePath() const
{
    return Project->productPath(QStringLiteral("hex"));
}

QString TForm1::AvrdudeToolDir() const
{
    return DataDir + QStringLiteral("avrdude/");
}

void TForm1::Say(const QString &phrase)
{
    if (Voice1)
        Voice1->Speak(phrase);
}

void TForm1::createProgramming()
{
    TvAvrDude1 = new TTvAvrDude(this);
    AvrDude = new AvrDudeSession(TvAvrDude1, this);
    Hardware = new HardwareArbiter(this);
    AvrDude->setArbiter(Hardware);
    connect(Hardware, &HardwareArbiter::busyChanged, this, &TForm1::refreshHardwareButtons);
    connect(TvBootload1, &TTvBootload::workerEnded, this, [this] {
        if (m_bootToken)
            Hardware->release(std::exchange(m_bootToken, 0));
    });
    connect(AvrDude, &AvrDudeSession::consoleClear, Console, &ConsolePane::clear);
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
    connect(AvrDude, &AvrDudeSession::speak, this, &TForm1::Say);
    connect(AvrDude, &AvrDudeSession::chipDiscovered, this, [this](const QString &, int row) {
        cbMcu->setCurrentIndex(row);
        ChipChange(row);
        PageControl1->setFocus();
    });
    connect(AvrDude, &AvrDudeSession::uploadEnded, this, [this] {
        if (m_avrUploading) {
            m_avrUploading = false;
            QApplication::restoreOverrideCursor();
        }
    });
    connect(TvAvrDude1, &TTvAvrDude::closeNow, this, [this] {
        setEnabled(true);
        setWindowOpacity(1.0);
        close();
    }, Qt::QueuedConnection);

    Terminal1 = new TerminalLauncher(this);
    Voice1 = new TvVoice(this);
    connect(mnuVoice, &QAction::toggled, this, [this](bool on) { Voice1->UseVoice = on; });
    // The companion shows while its phrase is spoken and goes when it has been said; a new
    // phrase replaces it. Nothing waits for it.
    connect(Voice1, &TvVoice::speakStarted, this, [this](const QString &phrase) {
        if (frmZivod)
            frmZivod->close();
        frmZivod = new TfrmZivod(this);
        frmZivod->showFor(phrase);
    });
    connect(Voice1, &TvVoice::speakEnded, this, [this](const QString &phrase) {
        if (frmZivod && frmZivod->txt == phrase)
            frmZivod->close();
    });
    connect(Voice1, &TvVoice::voiceFailed, this, [this](const QString &reason) {
        // Off for this run, said once; the stored choice stays for the next one.
        const QSignalBlocker quiet(mnuVoice);
        mnuVoice->setChecked(false);
        Voice1->UseVoice = false;
        Console->addLine(QStringLiteral("# \"Use Voice\" is off for this run: ") + reason);
    });

    wireBootloaderEvents();
    createDevices();

    if (auto *bar = findChild<QToolBar *>(QStringLiteral("tbProgramming"))) {
        if (QWidget *button = bar->widgetForAction(actUpload)) {
            new EnterHook(button, [this] {
                const QString hint = UploadHint();
                if (!hint.isEmpty())
                    actUpload->setToolTip(hint);
            });
        }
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

void TForm1::createDevices()
{
    auto *udevSource = new UdevDeviceSource(this);
    DeviceSource = udevSource;
    TvUsbDetector1 = new TTvUsbDetector(DeviceSource, QStringLiteral("/"), this);
    TvFT232a = new TTvFT232a(std::make_unique<LibFtdiLayer>(), DeviceSource, this);
    TvFT232a->setActive(true);
    TvLibUSB1 = new TTvLibUSB(std::make_unique<LibUsbLayer>(), DeviceSource, this);
    TvVUSB1 = new TTvVUSB(std::make_unique<LibUsbLayer>(), DeviceSource, this);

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
    connect(TvUsbDetector1, &TTvUsbDetector::OnErrorText, Console, &ConsolePane::addLine);
    connect(TvAvrDude1, &TTvAvrDude::OnNeedFT232RESET, this,
            [this] { TvFT232a->ResetPulse(QString(), false, TTvFT232a::RiResetLine); });
    connect(TvVUSB1, &TTvVUSB::OnInstallDrvError, this, [this](const QString &text) {
        Console->addLine(text);
        // The rule ships with the program: installed beside its data, or in the source tree.
        const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/torvane/udev/60-torvane.rules");
        const QString rule = QFileInfo::exists(installed) ? QDir::cleanPath(installed) : QStringLiteral("packaging/udev/60-torvane.rules");
        Console->addLine(QStringLiteral("The permission rule for this device: %1 (copy it to /etc/udev/rules.d/ as root, "
                                      "then plug the device in again)").arg(rule));
    });
    TvLibUSB1->Loaded(true);
}

void TForm1::RefreshPortBox()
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

void TForm1::wireBootloaderEvents()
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

void TForm1::InfoBLS(const TBLSINFO &info, int action, bool &stopBadTarget)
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
                cbFCpu->setEditText(FCpu());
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
    if (action == _upload && info.Microcontroller.compare(McuName(), Qt::CaseInsensitive) != 0) {
        stopBadTarget = true;
        Console->addLine(QStringLiteral("uploading - stopped !"));
        ShowMessageBox(QStringLiteral("Bad target microcontroller: ") + shownChipName(info.Microcontroller),
                       QStringLiteral(" BŁĄD !"), Prompt::Error);
    }
}

bool TForm1::LoadHexForBootloader(const QString &hex)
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

void TForm1::refreshHardwareButtons()
{
    const bool busy = Hardware->busy();
    actStop->setEnabled(busy);
    actCheckMcu->setEnabled(!busy);
    actReset->setEnabled(!busy);
    actUpload->setEnabled(m_uploadWanted && !busy);
    const QString tip = busy ? QStringLiteral(" Busy: the %1 is running ").arg(HardwareArbiter::jobName(Hardware->job())) : QString();
    actCheckMcu->setStatusTip(tip);
    actReset->setStatusTip(tip);
    actUpload->setStatusTip(tip);
}

void TForm1::setUploadEnabled(bool on)
{
    m_uploadWanted = on;
    actUpload->setEnabled(on && !(Hardware && Hardware->busy()));
}

void TForm1::releaseBootJobIfIdle()
{
    // The client refused to start (its own "Thread is Active" rule, no port ...): nothing runs.
    if (m_bootToken && !TvBootload1->busy())
        Hardware->release(std::exchange(m_bootToken, 0));
}

bool TForm1::acquireBootJob(int job, const QString &port)
{
    const HardwareArbiter::Grant g = Hardware->acquire(HardwareArbiter::Job(job), port);
    if (!g) {
        Console->addLine(QStringLiteral("# ") + g.refusal);
        return false;
    }
    m_bootToken = g.token;
    return true;
}

void TForm1::StopExecute()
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

bool TForm1::refuseWhileBusy(int job)
{
    // Said on a line of its own, before the cursor or the console change under the running job.
    if (!Hardware->busy())
        return false;
    Console->addLine(QStringLiteral("# ") + Hardware->refusalFor(HardwareArbiter::Job(job)));
    return true;
}

void TForm1::AvrUploadExecute()
{
    if (ProjectDir().isEmpty() || refuseWhileBusy(int(HardwareArbiter::Job::Upload)))
        return;
    const QString programmer = Project->programmer();
    const QString hex = HexFilePath();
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
        TvBootload1->Baudrate = cbTarget->toolTip();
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
        ApplyOwnerHeader();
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

void TForm1::CheckMcuExecute()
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
        const QString baud = cbTarget->toolTip();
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

void TForm1::ResetExecute()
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
        TvBootload1->Baudrate = cbTarget->toolTip();
        TvBootload1->CheckBLS();
        releaseBootJobIfIdle();
    }
}

void TForm1::TerminalExecute()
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
    const QString stored = DataDir + QStringLiteral("putty");
    // Debian's terminal serves when the data folder holds none.
    Terminal1->puttyPath = QFileInfo(stored).isExecutable() ? stored : QStringLiteral("/usr/bin/putty");
    if (!Terminal1->startTerminal(caption))
        Console->addLine(QStringLiteral("Cannot start the terminal ") + Terminal1->puttyPath);
}

void TForm1::createTerminalButton(QToolBar *bar)
{
    PuttyMenu = new QMenu(this);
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
        mnuTerminalSpeed->addAction(a);
    }
    btnPutty = new QToolButton(bar);
    btnPutty->setObjectName(QStringLiteral("btnPutty"));
    btnPutty->setText(QStringLiteral("putty"));
    btnPutty->setPopupMode(QToolButton::MenuButtonPopup);
    btnPutty->setMenu(PuttyMenu);
    connect(btnPutty, &QToolButton::clicked, this, &TForm1::TerminalExecute);
    bar->addWidget(btnPutty);

    puttyCOMmenu = new QMenu(this);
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
