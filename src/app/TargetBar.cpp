// The target bar: the chip, clock and programmer boxes, and programming the chip from them:
// Upload (F9), the chip check, Reset (F10), Stop, the terminal on the target's port and the voice.
#include "TargetBar.h"
#include "TargetChoice.h"

#include "AvrDudeSession.h"
#include "AvrDudeTarget.h"
#include "BootTypes.h"
#include "ConsoleOutput.h"
#include "DetectorTexts.h"
#include "HardwareArbiter.h"
#include "Paths.h"
#include "PortIdentity.h"
#include "ProgrammerTable.h"
#include "ProgressPanel.h"
#include "ProjectSession.h"
#include "Prompt.h"
#include "Settings.h"
#include "SimulatorTarget.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TTvFT232a.h"
#include "TTvUsbDetector.h"
#include "TvBootTarget.h"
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
#include <QLocale>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <unistd.h>

namespace {
// The chip name as the error message shows it: "ATMEGA328P" as "ATmega328P", "ATTINY85" as
// "ATtiny85"; the family letters after "AT" are lower case up to the first digit.
QString shownChipName(const QString &reported)
{
    // The whole name is upper-cased first, then characters from index 2 are lowered until the
    // first digit: "atmega328p" becomes "ATMEGA328P", then "ATmega328P". A name with a digit at
    // index 2, or shorter than three characters, stays fully upper case.
    QString name = reported.toUpper();
    for (int i = 2; i < name.size() && !name.at(i).isDigit(); ++i)
        name[i] = name.at(i).toLower();
    return name;
}

// Runs `onEnter` each time the mouse enters the watched widget.
class EnterHook : public QObject
{
public:
    // The hook's parent is the watched widget, so it is deleted with that widget and needs no
    // other owner.
    EnterHook(QWidget *watched, std::function<void()> onEnter) : QObject(watched), m_onEnter(std::move(onEnter))
    {
        watched->installEventFilter(this);
    }

protected:
    // Always returns false, so the Enter event still reaches the widget; the hook only watches.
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
    : QObject(window), m_parts(parts), Project(parts.project), TvBootload1(parts.boot), AvrDude(parts.avrdude), Simulator(parts.simulator),
      Hardware(parts.hardware), Console(parts.console), BuildProgress(parts.progress), m_window(window)
{
    // The choice gets the project, bootloader and console directly. The terminal port is passed as
    // a lambda because Terminal1 is created further down in this constructor, and the lambda reads
    // it only when called.
    TargetChoice::Parts choice;
    choice.project = Project;
    choice.boot = TvBootload1;
    choice.console = Console;
    choice.terminalPort = [this] { return Terminal1->TerminalPort; };
    Choice = new TargetChoice(choice, bar, this);
    connect(Choice, &TargetChoice::programmerShown, this, &TargetBar::programmerShown);
    connect(Choice, &TargetChoice::choiceDone, this, &TargetBar::choiceDone);

    // Check, reset and stop follow the choice boxes on the bar. The upload action is not added by
    // this constructor; the Enter hook further down attaches only if the bar already shows a
    // button for it.
    bar->addAction(parts.check);
    bar->addAction(parts.reset);
    bar->addAction(parts.stop);
    btnBlsSettings = new QToolButton(bar); // wired with the WiFi modules
    btnBlsSettings->setObjectName(QStringLiteral("btnBlsSettings"));
    bar->addWidget(btnBlsSettings);
    createTerminalButton(bar);

    // busyChanged has two receivers. This one enables the actions as the grant allows; the next
    // one resets the progress panel.
    connect(Hardware, &HardwareArbiter::busyChanged, this, &TargetBar::refreshHardwareButtons);
    // Every job starts from an empty bar: a check or a reset must not go on showing the last
    // upload's "100 %".
    connect(Hardware, &HardwareArbiter::busyChanged, this, [this](bool busy) {
        // Only the start of a job clears the panel, and simulator runs are left out. The new
        // prefix is the job's name followed by a space.
        if (busy && Hardware->job() != HardwareArbiter::Job::Simulator)
            BuildProgress->startPercent(HardwareArbiter::jobName(Hardware->job()) + QLatin1Char(' '));
    });
    // Each programmer kind maps to one target object, and the commands pick among them by the
    // project's programmer row. The avrdude target is also kept in a member, because watchDevices
    // gives it the reset pulse later.
    Targets = new ChipTargets(this);
    m_avrdudeTarget = new AvrDudeTarget(AvrDude, Hardware, this);
    Targets->add(ProgrammerTable::Kind::AvrDude, m_avrdudeTarget);
    Targets->add(ProgrammerTable::Kind::TvBootSerial, new TvBootSerialTarget(TvBootload1, Hardware, this));
    Targets->add(ProgrammerTable::Kind::TvBootWiFi, new TvBootWiFiTarget(TvBootload1, Hardware, this));
    Targets->add(ProgrammerTable::Kind::Simulator, new SimulatorRow(Simulator, this));
    // Targets must be registered before this call, because wireTargets connects only the targets
    // present at that moment.
    wireTargets();
    wireAvrDude();

    Terminal1 = new TerminalLauncher(this);
    // Until this point Voice1 is null, so Say drops any phrase.
    Voice1 = new TvVoice(this);
    // The companion shows while its phrase is spoken and goes when it has been said; a new
    // phrase replaces it. Nothing waits for it.
    connect(Voice1, &TvVoice::speakStarted, this, [this](const QString &phrase) {
        // frmZivod is a QPointer, so a companion that has already been deleted reads as null here
        // instead of dangling.
        if (frmZivod)
            frmZivod->close();
        frmZivod = new TfrmZivod(m_window);
        frmZivod->showFor(phrase);
    });
    connect(Voice1, &TvVoice::speakEnded, this, [this](const QString &phrase) {
        // Closes only when the ended phrase is the one this companion shows, so the end of an
        // older phrase cannot close a newer phrase's companion.
        if (frmZivod && frmZivod->txt == phrase)
            frmZivod->close();
    });
    connect(Voice1, &TvVoice::voiceFailed, this, [this](const QString &reason) {
        // Off for this run, said once; the stored choice stays for the next one.
        Voice1->UseVoice = false;
        Q_EMIT voiceOff();
        Console->addLine(QStringLiteral("# \"Use Voice\" is off for this run: ") + reason);
    });

    // Each bootloader handler is set by assignment, so wiring again replaces the earlier handler
    // rather than adding a second one.
    wireBootloaderEvents();

    // The hint is rebuilt on every mouse entry, so the tooltip shows the HEX file's time as it is
    // then. An empty hint leaves the previous tooltip in place.
    if (QWidget *button = bar->widgetForAction(parts.upload)) {
        new EnterHook(button, [this] {
            const QString hint = UploadHint();
            if (!hint.isEmpty())
                m_parts.upload->setToolTip(hint);
        });
    }
}

void TargetBar::wireAvrDude()
{
    connect(AvrDude, &AvrDudeSession::consoleClear, this, [this] { Console->clear(); });
    // m_avrUploading is set in aboutToStart for an avrdude upload and cleared in uploadEnded, so
    // only output during that span is joined onto the current line.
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
    // Only the percent changes; the prefix and suffix are the ones set by progressStart or by the
    // busy handler.
    connect(AvrDude, &AvrDudeSession::progress, this,
            [this](int p) { BuildProgress->setProgress(BuildProgress->prefix(), p, BuildProgress->suffix()); });
    connect(AvrDude, &AvrDudeSession::messageBox, this,
            [](const QString &text, const QString &caption) { ShowMessageBox(text, caption, Prompt::Error); });
    connect(AvrDude, &AvrDudeSession::speak, this, &TargetBar::Say);
    // The row from avrdude selects the chip in the choice box; the chip name argument is not used.
    connect(AvrDude, &AvrDudeSession::chipDiscovered, this, [this](const QString &, int row) {
        Choice->ShowFoundChip(row);
        Q_EMIT chipDiscovered();
    });
    // The cursor is restored only for an avrdude upload. aboutToStart pushed one override cursor
    // for it and left m_waitCursor false, so finished does not restore it a second time.
    connect(AvrDude, &AvrDudeSession::uploadEnded, this, [this](bool ok) {
        if (!ok)
            BuildProgress->showFailure(QStringLiteral("upload failed"));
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
    // The lambda reads TvFT232a only when it runs, so it needs this call to have happened first.
    // It always uses RiResetLine.
    m_avrdudeTarget->resetPulse = [this] { return TvFT232a->ResetPulse(QString(), false, TTvFT232a::RiResetLine); };
    Choice->setDetector(detector);
    // inout 1 is an arrival; any other value is treated as a removal.
    connect(TvUsbDetector1, &TTvUsbDetector::OnComDetect, this, [this](const QString &port, int inout) {
        if (inout == 1) {
            for (const QString &line : DetectorTexts::ComArrivalLines(port, TvUsbDetector1->GetAvailableComPortNames(false)))
                Console->addLine(line);
            QComboBox *box = Choice->cbTarget;
            // The balloon is anchored at the middle of the second box's bottom edge, in screen
            // coordinates, and goes after kBalloonTimeoutMs.
            const QPoint at = box->mapToGlobal(QPoint(box->width() / 2, box->height()));
            QToolTip::showText(at, DetectorTexts::BalloonTitle(port) + QLatin1Char('\n') + DetectorTexts::BalloonText(), box,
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


QString TargetBar::hexFile() const
{
    // The path comes from the project session, so UploadHint and every upload job name the same
    // file.
    return Project->productPath(QStringLiteral("hex"));
}


QString TargetBar::UploadHint() const
{
    // The file's own time, so the hint tells which build an upload would write.
    const QFileInfo hex(hexFile());
    // No hint without a project name, or when the HEX path is missing or not a regular file. The
    // empty result tells the Enter hook to leave the tooltip alone.
    if (Project->name().isEmpty() || !hex.isFile())
        return QString();
    const QDateTime built = hex.lastModified().toLocalTime();
    const QLocale here = QLocale::system();
    // The hint has two lines: the name with ".hex build on:", then the date and time in the system
    // locale's short formats, separated by three spaces.
    return QStringLiteral(" ") + Project->name() + QStringLiteral(".hex build on: \r\n ")
           + here.toString(built.date(), QLocale::ShortFormat) + QStringLiteral("   ")
           + here.toString(built.time(), QLocale::ShortFormat);
}

QString TargetBar::AvrdudeToolDir() const
{
    // dataDir is called on every use, and its result supplies the separator before "avrdude/".
    return m_parts.dataDir() + QStringLiteral("avrdude/");
}

void TargetBar::Say(const QString &phrase)
{
    if (Voice1)
        Voice1->Speak(phrase);
}

QStringList TargetBar::serialPortNames() const
{
    // Gives an empty list until watchDevices has provided a detector.
    return TvUsbDetector1 ? TvUsbDetector1->GetAvailableComPortNames(false) : QStringList();
}

QString TargetBar::lastTargetPort() const
{
    // Gives an empty port before setSettings has run, even though Choice exists.
    return m_settings && Choice ? Choice->StoredBootPort() : QString();
}

void TargetBar::wireBootloaderEvents()
{
    TTvBootload *b = TvBootload1;
    // BootUploadStarted marks that sending began; OnActionEnd clears it at the end of every
    // action.
    b->OnUploadStart = [this](int) {
        BootUploadStarted = true;
        BuildProgress->startPercent(QStringLiteral("upload "));
    };
    // The time string is kept for the "Data upload time" line written when an upload succeeds. A
    // dot is appended on each even percent, so a run that reports every percent prints about fifty
    // dots.
    b->OnUploadProgress = [this](const QString &time, int percent) {
        BuildProgress->setProgress(BuildProgress->prefix(), percent, BuildProgress->suffix());
        sGlobalUploadTime = time;
        if (percent % 2 == 0)
            Console->append(QStringLiteral("."));
    };
    b->OnUploadOK = [this] {
        // sw was started in aboutToStart for the upload, so the total runs from just before the
        // target began, not only from the data transfer.
        Console->addLine(QStringLiteral("**** [total upload time: ") + AvrDudeSession::msText(sw.elapsed())
                       + QStringLiteral(" ms ] ****"));
    };
    b->OnActionEnd = [this](TMBaction action, int status) {
        // One level of override cursor is removed at the end of each action, whatever set it.
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        // Only checks and uploads notify the terminal launcher; other actions leave it alone.
        if (action == _check_bls || action == _upload)
            Terminal1->actionEnded();
        // A failed transfer has no data time: its status line says what went wrong instead.
        if (action == _upload && status == 0)
            Console->addLine(QStringLiteral("**** [Data upload time: ") + sGlobalUploadTime + QStringLiteral(" ****"));
        // The pending flag is cleared even when the check failed, so later info cannot be taken as
        // this check's answer.
        if (action == _check_bls)
            BlsCheckPending = false;
        // Refused, or failed part way: the bar says so rather than show what it reached.
        if (action == _upload && status != 0)
            BuildProgress->showFailure(QStringLiteral("upload failed"));
        BootUploadStarted = false;
    };
    b->OnStatus = [this](const QString &description, int code) {
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        // Codes 0 and 999 add nothing to the console; the cursor has already been restored for
        // them as well.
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
        // Applies only to a serial bootloader with a port set, and only to text of the exact form
        // "Port <port> error # ". WiFi errors and other texts get just the "# " line.
        if (!TvBootload1->UseVELOR_WIFI && !port.isEmpty()
            && description.startsWith(QStringLiteral("Port ") + port + QStringLiteral(" error # "))) {
            // denied is true only when the port's path exists and the process lacks read or write
            // access to it. So a missing port and a refused one reach openProblem with different
            // flags.
            const bool denied = QFileInfo::exists(port) && ::access(QFile::encodeName(port).constData(), R_OK | W_OK) != 0;
            Console->addLine(QStringLiteral("# ") + PortIdentity::openProblem(port, denied));
        }
    };
    // The bootloader's action enum reaches InfoBLS as an int.
    b->OnInfoBLS = [this](const TBLSINFO &info, TMBaction action, bool &stop) { InfoBLS(info, action, stop); };
}

void TargetBar::InfoBLS(const TBLSINFO &info, int action, bool &stopBadTarget)
{
    // A check is answered once: CheckMcuExecute sets the flag for serial targets and this branch
    // clears it. Later info goes to the upload test instead.
    if (action == _check_bls && BlsCheckPending) {
        BlsCheckPending = false;
        QString name = info.Microcontroller;
        // Only the first two characters are upper-cased: "atmega328p" becomes "ATmega328p". A name
        // of fewer than two characters is upper-cased whole.
        name.replace(0, qMin(2, int(name.size())), name.left(2).toUpper());
        Choice->ShowReportedChip(name, info.F_CPU);
        Console->clear();
        Console->addLine(QStringLiteral("Wykryto mikrokontroler: ") + name);
        Console->addLine(QStringLiteral("F_CPU: ") + info.F_CPU + QStringLiteral(" Hz"));
        Say(QStringLiteral("Wykryto kuźwa mikrokontroler") + name);
        Say(QStringLiteral("Taktowanie ") + info.F_CPU + QStringLiteral(" Hz"));
        return;
    }
    // On an upload, a board reporting a different chip than the project's (compared without case)
    // sets stopBadTarget. The flag reaches the bootloader's caller through the reference.
    if (action == _upload && info.Microcontroller.compare(Project->mcuName(), Qt::CaseInsensitive) != 0) {
        stopBadTarget = true;
        Console->addLine(QStringLiteral("uploading - stopped !"));
        ShowMessageBox(QStringLiteral("Bad target microcontroller: ") + shownChipName(info.Microcontroller),
                       QStringLiteral(" BŁĄD !"), Prompt::Error);
    }
}

bool TargetBar::simulating() const
{
    // The simulator must actually hold the grant; an idle arbiter is never simulating.
    return Hardware->busy() && Hardware->job() == HardwareArbiter::Job::Simulator;
}

void TargetBar::refreshHardwareButtons()
{
    const bool busy = Hardware->busy();
    m_parts.stop->setEnabled(busy);
    // While the simulator holds the grant, check and reset stay enabled; stop is enabled for any
    // busy job.
    m_parts.check->setEnabled(!busy || simulating());
    m_parts.reset->setEnabled(!busy || simulating());
    // Upload also needs m_uploadWanted, which only setUploadEnabled changes.
    m_parts.upload->setEnabled(m_uploadWanted && (!busy || simulating()));
    // While busy, the tips name the running job; when idle, they are cleared.
    const QString tip = busy ? QStringLiteral(" Busy: the %1 is running ").arg(HardwareArbiter::jobName(Hardware->job())) : QString();
    m_parts.check->setStatusTip(tip);
    m_parts.reset->setStatusTip(tip);
    m_parts.upload->setStatusTip(tip);
}

void TargetBar::setUploadEnabled(bool on)
{
    m_uploadWanted = on;
    // Applies the same rule as refreshHardwareButtons for the upload action alone; here Hardware
    // is tested for null.
    m_parts.upload->setEnabled(on && !(Hardware && Hardware->busy() && !simulating()));
}

void TargetBar::StopExecute()
{
    // When idle there is nothing to stop and no console line.
    if (!Hardware->busy())
        return;
    // The simulator is stopped through its own object, without the "Stopping" line.
    if (simulating()) {
        Simulator->stop();
        return;
    }
    Console->addLine(QStringLiteral("# Stopping the ") + HardwareArbiter::jobName(Hardware->job()) + QStringLiteral(" ..."));
    // Each target stops only what it runs; the end of its worker releases the hardware.
    for (ChipTarget *t : Targets->all()) {
        if (!(t->capabilities() & ChipTarget::LiveChip))
            t->stop();
    }
}

bool TargetBar::refuseWhileBusy(int job)
{
    // Said on a line of its own, before the cursor or the console change under the running job.
    if (!Hardware->busy())
        return false;
    Console->addLine(QStringLiteral("# ") + Hardware->refusalFor(HardwareArbiter::Job(job)));
    return true;
}

ChipTarget::Job TargetBar::currentJob() const
{
    // A snapshot of the choices at call time. Upload and reset add choosePort afterwards; the
    // check uses the snapshot as it is.
    ChipTarget::Job j;
    j.row = Project->programmer();
    j.hexFile = hexFile();
    j.mcuName = Project->mcuName();
    j.speedRow = Choice->targetRow();
    j.toolDir = AvrdudeToolDir();
    // m_settings is dereferenced here, so setSettings must run before any command that builds a
    // job.
    j.verify = m_settings->boolValue(Setting::VerifyUpload);
    // For WiFi rows the hint holds the module's address and port, not a baud rate.
    j.baud = Choice->targetHint();
    // Every job built here asks for the DTR reset.
    j.dtrReset = true;
    return j;
}

void TargetBar::wireTargets()
{
    for (ChipTarget *t : Targets->all()) {
        // These connections are made once per target at construction. aboutToStart and started
        // also capture the target, to ask for its port need.
        connect(t, &ChipTarget::line, this, [this](const QString &text) { Console->addLine(text); });
        connect(t, &ChipTarget::say, this, &TargetBar::Say);
        connect(t, &ChipTarget::alert, this, [](const QString &text, const QString &caption, bool warning) {
            ShowMessageBox(text, caption, warning ? Prompt::Warning : Prompt::Error);
        });
        connect(t, &ChipTarget::aboutToStart, this, [this, t](ChipTarget::Action action, const QString &port) {
            switch (t->portNeed()) {
            case ChipTarget::PortNeed::Usb:
                // avrdude's upload restores the cursor when it ends (uploadEnded).
                m_avrUploading = action == ChipTarget::Action::Upload;
                QApplication::setOverrideCursor(Qt::WaitCursor);
                m_waitCursor = !m_avrUploading;
                break;
            case ChipTarget::PortNeed::Serial:
                if (action == ChipTarget::Action::Upload) {
                    Terminal1->CloseRunningTerminal(port);
                } else if (action == ChipTarget::Action::Check) {
                    // A check clears the console and announces the terminal's port with the baud
                    // from the second box.
                    const QString baud = Choice->targetHint();
                    Console->clear();
                    Console->addLine(QStringLiteral("Checking BLS info... ") + Terminal1->TerminalPort + QStringLiteral(":") + baud);
                    Say(QStringLiteral("Sprawdzam mikrokontroler za pomocą botloudera, port ") + Terminal1->TerminalPort
                        + QStringLiteral(" baudrejt ") + baud);
                }
                break;
            case ChipTarget::PortNeed::WiFi:
                // Message 2025 to a "ZRB ESP Terminal" window has no receiver on this system.
                if (action == ChipTarget::Action::Upload)
                    Q_EMIT wifiUploadStarting();
                break;
            case ChipTarget::PortNeed::None:
                break;
            }
            // The stopwatch starts for every kind of upload, just before the target begins.
            if (action == ChipTarget::Action::Upload)
                sw.start();
        });
        connect(t, &ChipTarget::started, this, [this, t](ChipTarget::Action action) {
            if (action != ChipTarget::Action::Upload)
                return;
            if (t->portNeed() == ChipTarget::PortNeed::Serial)
                Console->addLine(QStringLiteral("TvBoot 3x - uploading HEX: ..."));
            else if (t->portNeed() == ChipTarget::PortNeed::WiFi)
                Console->addLine(QStringLiteral("TvBoot - uploading HEX: ..."));
        });
        connect(t, &ChipTarget::finished, this, [this] {
            // std::exchange clears the flag and returns its old value, so one check or reset
            // restores exactly one cursor level, and a second finished does nothing.
            if (std::exchange(m_waitCursor, false))
                QApplication::restoreOverrideCursor();
        });
    }
}

void TargetBar::AvrUploadExecute()
{
    // Without a project folder, F9 does nothing, not even a console line.
    if (Project->folder().isEmpty())
        return;
    ChipTarget *t = Targets->forRow(Project->programmer());
    // A row the table does not know goes to avrdude, which says that no programmer is chosen.
    if (!t)
        t = Targets->ofKind(ProgrammerTable::Kind::AvrDude);
    // A new run replaces the running one: that is how a new build reaches the simulated chip.
    const bool live = t->capabilities() & ChipTarget::LiveChip;
    // A LiveChip target while the simulator runs skips the refusal; every other case is refused
    // while any job holds the hardware.
    if (!(live && simulating()) && refuseWhileBusy(int(HardwareArbiter::Job::Upload)))
        return;
    ChipTarget::Job job = currentJob();
    // choosePort is a lambda, so the target reads the bootloader port only when it asks for one.
    job.choosePort = [this] { return Choice->BootPort(); };
    t->upload(job);
}

void TargetBar::CheckMcuExecute()
{
    ChipTarget *t = Targets->forRow(Project->programmer());
    // The simulated chip is the project's own: nothing to ask a board, and a running one is no
    // reason to refuse.
    const bool live = t && (t->capabilities() & ChipTarget::LiveChip);
    // A LiveChip target is never refused here, whatever job runs. The refusal also comes before
    // the capability test, so a busy bar reports it even for a target that cannot check.
    if (!live && refuseWhileBusy(int(HardwareArbiter::Job::ChipCheck)))
        return;
    if (!t || !(t->capabilities() & ChipTarget::CanCheck))
        return;
    // Only serial targets mark the check pending, since InfoBLS answers only while the flag is
    // set.
    if (t->portNeed() == ChipTarget::PortNeed::Serial)
        BlsCheckPending = true;
    t->check(currentJob());
}

void TargetBar::ResetExecute()
{
    ChipTarget *t = Targets->forRow(Project->programmer());
    const bool live = t && (t->capabilities() & ChipTarget::LiveChip);
    // Same order as the check: refusal first, then CanReset; an unknown row ends silently.
    if (!live && refuseWhileBusy(int(HardwareArbiter::Job::Reset)))
        return;
    if (!t || !(t->capabilities() & ChipTarget::CanReset))
        return;
    ChipTarget::Job job = currentJob();
    job.choosePort = [this] { return Choice->BootPort(); };
    t->reset(job);
}

void TargetBar::TerminalExecute()
{
    QString caption;
    // The last checked caption wins, and it is passed on unchanged. With the exclusive group at
    // most one is checked; none leaves the caption empty.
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
    // The group is exclusive, so checking one speed unchecks the rest; 9600 starts checked.
    for (const QString &caption : Terminal::speedItems()) {
        QAction *a = PuttyMenu->addAction(caption);
        a->setCheckable(true);
        speeds->addAction(a);
        // cleanSpeed gives the caption's stored form, which is compared with "9600" and written to
        // MasterPuttySpeed.
        if (Terminal::cleanSpeed(caption) == QLatin1String("9600")) {
            a->setChecked(true);
            PuttyMenu->setDefaultAction(a);
        }
        // A click checks the speed, makes it the menu's default and stores it, which dereferences
        // m_settings.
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
    // In MenuButtonPopup mode the button's body starts the terminal and its arrow opens the
    // speeds.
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
    // The list is rebuilt from the ports present each time the menu opens. Picking one sets the
    // terminal's port and shows it on the putty button.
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

void TargetBar::ApplyTerminalSpeedSetting(const QString &stored)
{
    // Captions are compared with '&' and spaces removed: "9 600" matches "9600". No match leaves
    // the current choice as it is.
    const auto items = PuttyMenu->actions();
    for (QAction *a : items) {
        QString caption = a->text();
        caption.remove(QLatin1Char('&'));
        caption.remove(QLatin1Char(' '));
        if (caption == stored) {
            // The first matching caption wins, and nothing is written back to the settings.
            a->setCheckable(true);
            a->setChecked(true);
            PuttyMenu->setDefaultAction(a);
            return;
        }
    }
}
