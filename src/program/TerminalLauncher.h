#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>

class PortLoan;
class QSocketNotifier;

// The serial terminal (PuTTY) on the target's port: starting it, and closing it before a
// bootloader upload over the same port and starting it again afterwards with the arguments it
// ran with. Only a process of this user whose command line opens exactly that port is touched.
namespace Terminal {

// The speed menu's captions, in order; "9 600" is the default.
const QStringList &speedItems();
// A caption as a speed: every "&" and space removed ("115 200" gives 115200); "9600" for none.
QString cleanSpeed(const QString &caption);

struct Launch {
    QString program;
    QStringList args;
    QString text; // the parameters as the console shows them
};
// " -serial PORT -sercfg SPEED,8,n,1,N"; no parameters while the port is "putty" (none chosen).
Launch command(const QString &puttyPath, const QString &port, const QString &speed);

struct Found {
    qint64 pid = 0;
    QString program;
    QStringList args;
};
// The command line of a process as its argument words (from a /proc/<pid>/cmdline file's bytes).
QStringList splitCmdline(const QByteArray &cmdline);
// The bytes of <procDir>/cmdline; empty when the process is gone (or a zombie).
QByteArray readProcCmdline(const QString &procDir);
// True when `argv` is a terminal program opened on `port` ("-serial PORT").
bool namesPort(const QStringList &argv, const QString &port);
// The first process of this user below `procRoot` that is a terminal on `port`.
std::optional<Found> findOnPort(const QString &port, const QString &procRoot = QStringLiteral("/proc"));

} // namespace Terminal

class TerminalLauncher : public QObject
{
    Q_OBJECT
public:
    explicit TerminalLauncher(QObject *parent = nullptr);
    ~TerminalLauncher() override;

    QString puttyPath;                            // DataDir + "putty"
    QString TerminalPort = QStringLiteral("putty"); // "putty": no port chosen
    QString TerminalExePath;
    QStringList TerminalArgs;
    bool TerminalRestartPending = false;
    QTimer tmrPuttyRestart;
    QString procRoot = QStringLiteral("/proc");
    // Where a serial monitor holding the terminal's port is asked for it (HardwareArbiter's folder).
    QString lockFolder;

    // The terminal button: starts the terminal on TerminalPort at the speed of the ticked caption.
    bool startTerminal(const QString &speedCaption);
    // Before a bootloader upload over `port`: ends the terminal holding it and remembers how it
    // ran. Waits at most about a second.
    void CloseRunningTerminal(const QString &port);
    // The bootloader's check or upload ended: the restart follows on the timer's first tick.
    void actionEnded() { tmrPuttyRestart.start(); }

signals:
    void terminalClosed(qint64 pid);
    void terminalRestarted(qint64 pid);
    // A serial monitor on the port was asked for it and did not give it up (the reason).
    void portNotLent(const QString &why);

private:
    void restartTick();
    // Starts the terminal with the port borrowed from a serial monitor that holds it; the port
    // goes back when this terminal process ends.
    bool startLending(const QString &program, const QStringList &args, const QString &port, qint64 *pid);
    void watchExit(qint64 pid);
    void terminalEnded();

    std::unique_ptr<PortLoan> m_loan;
    QSocketNotifier *m_exitWatch = nullptr;
    QTimer m_exitPoll;
    qint64 m_watchedPid = 0;
    int m_pidfd = -1;
};
