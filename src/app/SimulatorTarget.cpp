/*
 * Runs the project's last build on a simulated chip and turns the session's reports into this
 * object's signals. start checks the chip, clock and program file, takes the hardware grant, then
 * creates a SimSession whose reports are tagged with a run number. finish bumps that number,
 * schedules the session's deletion, gives the grant back and announces the end. Both stop and the
 * session's own ended report go through finish, which does nothing once m_session is null, so each
 * run's end is announced once. debug is a start halted, followed by avr-gdb launched in a
 * terminal.
 */
#include "SimulatorTarget.h"

#include "ConsoleOutput.h"
#include "HardwareArbiter.h"
#include "ProjectSession.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

SimulatorTarget::SimulatorTarget(const Parts &parts, QObject *parent)
    : QObject(parent), Project(parts.project), Hardware(parts.hardware), Console(parts.console)
{
    // Looked up on PATH at each debug call; an empty result sends the gdb command to the console
    // instead.
    terminalProgram = [] { return QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator")); };
    // Another project: the chip ran the program of the one before.
    connect(Project, &ProjectSession::opened, this, &SimulatorTarget::stop);
    connect(Project, &ProjectSession::closed, this, &SimulatorTarget::stop);
}

SimulatorTarget::~SimulatorTarget()
{
    // The chip's thread ends here, while what it reports to still exists. The arbiter may be
    // gone already (the window ends), and a run holds no port lock to give back.
    if (m_session)
        m_session->stop();
}

QString SimulatorTarget::programFile() const
{
    // The ELF carries the EEPROM data and the symbols; the HEX will do without them.
    const QString elf = Project->productPath(QStringLiteral("elf"));
    // The HEX path is returned unchecked; start tests whether the returned file exists and names
    // it when both files are missing.
    return QFileInfo::exists(elf) ? elf : Project->productPath(QStringLiteral("hex"));
}

void SimulatorTarget::setTrace(const QString &file, const QStringList &pins)
{
    m_traceFile = file;
    m_tracePins = pins;
}

bool SimulatorTarget::run()
{
    return start(false);
}

bool SimulatorTarget::debug()
{
    if (!start(true))
        return false;
    // m_gdbSocket was filled by the start just above; commandLine only renders the argument list
    // for display.
    const QStringList command = SimSession::gdbCommand(programFile(), m_gdbSocket);
    const QString line = SimSession::commandLine(command);
    const QString terminal = terminalProgram ? terminalProgram() : QString();
    // The terminal runs avr-gdb itself: the command and the program's path are arguments, never
    // a line for a shell.
    if (!terminal.isEmpty() && QProcess::startDetached(terminal, QStringList{QStringLiteral("-e")} + command)) {
        Console->addLine(QStringLiteral("avr-gdb opens in a terminal: ") + line);
        return true;
    }
    Console->addLine(QStringLiteral("No terminal to open avr-gdb in; attach with:"));
    Console->addLine(QStringLiteral("  ") + line);
    // The run brought the pins forward; the command is what the user needs now.
    Q_EMIT consoleWanted();
    // Still true: the chip runs halted, waiting for the user to attach by hand.
    return true;
}

bool SimulatorTarget::chipAndClock(QString *mcu, quint32 *hz) const
{
    *mcu = Project->mcuName();
    if (!SimEngine::carries(*mcu)) {
        Console->addLine(QStringLiteral("# ") + SimEngine::refusal(*mcu));
        return false;
    }
    bool clockOk = false;
    *hz = Project->fCpu().trimmed().toUInt(&clockOk);
    if (!clockOk || *hz == 0) {
        Console->addLine(QStringLiteral("# The project's F_CPU \"%1\" is not a clock in hertz").arg(Project->fCpu()));
        return false;
    }
    return true;
}

void SimulatorTarget::check()
{
    QString mcu;
    quint32 hz = 0;
    // With no project open the check says nothing at all.
    if (Project->folder().isEmpty() || !chipAndClock(&mcu, &hz))
        return;
    Console->addLine(QStringLiteral("Simulated chip: %1 at %2 Hz%3")
                         .arg(mcu, QString::number(hz), isRunning() ? QStringLiteral(", running") : QString()));
}

bool SimulatorTarget::start(bool halted)
{
    if (Project->folder().isEmpty())
        return false;
    // The running chip is stopped before any check, so a restart that fails still leaves the
    // earlier run ended.
    stop();
    SimSession::Options o;
    if (!chipAndClock(&o.program.mcu, &o.program.frequency))
        return false;
    const QString file = programFile();
    QString error;
    if (!QFileInfo::exists(file)) {
        Console->addLine(QStringLiteral("# No program to simulate: %1 is missing, build the project first")
                             .arg(QDir::toNativeSeparators(file)));
        return false;
    }
    if (!o.program.loadFile(file, &error)) {
        Console->addLine(QStringLiteral("# ") + error);
        return false;
    }
    if (!m_traceFile.isEmpty() && !m_tracePins.isEmpty()) {
        o.vcdFile = m_traceFile;
        o.vcdPins = m_tracePins;
    }
    o.paced = true;
    if (halted) {
        o.debug = true;
        // A missing setting counts as 0. Examples: 3333 opens that port; 0 gives -1 silently; -5
        // or 70000 are reported and also give -1.
        const int tcp = gdbTcpPort ? gdbTcpPort() : 0;
        if (tcp < 0 || tcp > 65535)
            Console->addLine(QStringLiteral("# GdbTcpPort=%1 in [Simulator] is not a port number: the debugger is reached through its private socket only").arg(tcp));
        o.gdbPort = tcp > 0 && tcp <= 65535 ? tcp : -1;
    }
    // Taken before the session exists, so a refusal leaves nothing to undo.
    const HardwareArbiter::Grant g = Hardware->acquire(HardwareArbiter::Job::Simulator, QString());
    if (!g) {
        Console->addLine(QStringLiteral("# ") + g.refusal);
        return false;
    }
    auto *session = new SimSession(this);
    // Each handler keeps this number; finish increments m_run, so reports still queued from an
    // ended session compare unequal and are dropped.
    const quint64 run = ++m_run;
    connect(session, &SimSession::uartOutput, this, [this, run](const QByteArray &bytes, double) {
        if (run == m_run)
            Q_EMIT uartBytes(bytes);
    });
    connect(session, &SimSession::pins, this, [this, run](const SimPins &p) {
        if (run != m_run)
            return;
        m_seconds = p.seconds;
        Q_EMIT pins(p);
    });
    // Stopped with an empty detail gives finish an empty reason, which prints the default "stopped
    // after" line.
    connect(session, &SimSession::ended, this, [this, run](SimSession::End end, const QString &detail, double seconds) {
        if (run != m_run)
            return;
        m_seconds = seconds;
        // A debugged run ends when gdb detaches or quits: said as it happened, not as an error.
        if (end == SimSession::End::Stopped)
            finish(detail.isEmpty() ? QString() : QStringLiteral("Simulator: %1 after %2 s").arg(detail).arg(seconds, 0, 'f', 3));
        else
            finish(QStringLiteral("# Simulator: %1 after %2 s").arg(detail).arg(seconds, 0, 'f', 3));
    });
    // The session never ran: it is deleted at once and the grant handed back, leaving m_session
    // null.
    if (!session->start(o, &error)) {
        delete session;
        Hardware->release(g.token);
        Console->addLine(QStringLiteral("# ") + error);
        return false;
    }
    m_session = session;
    m_token = g.token;
    m_seconds = 0;
    // 0 when no TCP port was opened; the warning below depends on that.
    m_gdbPort = session->gdbPort();
    m_gdbSocket = session->gdbSocket();
    const QString caption = QStringLiteral("Simulator: %1 at %2 Hz").arg(o.program.mcu).arg(o.program.frequency);
    Console->addLine(caption + (halted ? QStringLiteral(", halted for the debugger on %1").arg(QDir::toNativeSeparators(m_gdbSocket))
                                       : QStringLiteral(", real time (Stop or Esc ends it, F10 resets it)")));
    if (halted && m_gdbPort)
        Console->addLine(QStringLiteral("# The debugger's port 127.0.0.1:%1 is open as well: any local user can reach it").arg(m_gdbPort));
    if (!o.vcdFile.isEmpty())
        Console->addLine(QStringLiteral("Tracing %1 to %2").arg(o.vcdPins.join(QLatin1Char(',')), QDir::toNativeSeparators(o.vcdFile)));
    Q_EMIT started(o.program.mcu, o.program.frequency);
    Q_EMIT uartStarted(caption);
    return true;
}

void SimulatorTarget::stop()
{
    if (!m_session)
        return;
    m_session->stop();
    finish(QString());
}

void SimulatorTarget::finish(const QString &reason)
{
    if (!m_session)
        return;
    // Clearing m_session right after makes a second finish, from stop or a late ended report,
    // return early.
    ++m_run; // what the ended chip still reports is dropped
    m_session->deleteLater();
    m_session = nullptr;
    // The token is zeroed as it is released, so no stale token remains.
    Hardware->release(std::exchange(m_token, 0));
    m_gdbPort = 0;
    m_gdbSocket.clear();
    // Example: m_seconds 2.5 gives "Simulator stopped after 2.500 s of simulated time".
    const QString line = reason.isEmpty() ? QStringLiteral("Simulator stopped after %1 s of simulated time").arg(m_seconds, 0, 'f', 3) : reason;
    Console->addLine(line);
    Q_EMIT uartEnded(line);
    Q_EMIT ended();
}

void SimulatorTarget::reset()
{
    if (!m_session)
        return;
    m_session->reset();
    Console->addLine(QStringLiteral("RESET: the simulated chip starts its program again"));
}

void SimulatorTarget::sendToUart(const QByteArray &bytes)
{
    // Bytes typed while no run exists are dropped.
    if (m_session)
        m_session->sendUart(bytes);
}
