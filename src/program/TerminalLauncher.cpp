/*
 * Starts the serial terminal program, finds one already running on a port, ends it and later
 * starts it again with the same program and arguments. findOnPort scans the process folders under
 * procRoot, reading each command line through readProcCmdline, splitCmdline and namesPort.
 * CloseRunningTerminal stores what it found and sets TerminalRestartPending; actionEnded starts
 * the one-shot timer whose restartTick launches it again. Every launch goes through startLending,
 * which first ends the previous watch and gives back its loan, then may borrow the port from a
 * serial monitor, and watches the new process so the loan returns when it exits: through a pidfd
 * notifier, or else a 100 ms poll of its /proc entry.
 */
#include "TerminalLauncher.h"

#include "HardwareArbiter.h"
#include "PortLoan.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Terminal {

const QStringList &speedItems()
{
    // Built once, on the first call, and returned by reference, so a caller may keep the reference
    // for the rest of the run.
    static const QStringList items{QStringLiteral("1 200"),   QStringLiteral("2 400"),     QStringLiteral("4 800"),
                                   QStringLiteral("9 600"),   QStringLiteral("19 200"),    QStringLiteral("28 800"),
                                   QStringLiteral("38 400"),  QStringLiteral("57 600"),    QStringLiteral("76 800"),
                                   QStringLiteral("115 200"), QStringLiteral("230 400"),   QStringLiteral("250 000"),
                                   QStringLiteral("500 000"), QStringLiteral("1 000 000"), QStringLiteral("2 000 000")};
    return items;
}

QString cleanSpeed(const QString &caption)
{
    QString s = caption;
    // Example: "&115 200" loses its "&" and its space and gives "115200"; a caption made only of
    // "&" and spaces gives "9600".
    s.remove(QLatin1Char('&'));
    s.remove(QLatin1Char(' '));
    return s.isEmpty() ? QStringLiteral("9600") : s;
}

Launch command(const QString &puttyPath, const QString &port, const QString &speed)
{
    Launch l;
    l.program = puttyPath;
    // With no port chosen, the program starts bare: no arguments and an empty text.
    if (port == QLatin1String("putty"))
        return l;
    // Example: the caption "57 600" gives the configuration word "57600,8,n,1,N".
    const QString cfg = cleanSpeed(speed) + QStringLiteral(",8,n,1,N");
    l.args << QStringLiteral("-serial") << port << QStringLiteral("-sercfg") << cfg;
    l.text = QStringLiteral(" -serial ") + port + QStringLiteral(" -sercfg ") + cfg;
    return l;
}

QStringList splitCmdline(const QByteArray &cmdline)
{
    QStringList out;
    // The bytes hold one NUL after each word, so "a\0b\0" splits into "a", "b" and a trailing
    // empty word.
    for (const QByteArray &w : cmdline.split('\0'))
        out << QString::fromLocal8Bit(w);
    // An empty input also splits into a single empty word, which is removed here, so the result is
    // an empty list.
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast(); // the terminating zero
    return out;
}

namespace {

QString samePath(const QString &p)
{
    // canonicalFilePath follows symlinks, so two names for one device node compare equal; it is
    // empty for a path that does not exist, and then the path is compared as written.
    const QString canon = QFileInfo(p).canonicalFilePath();
    return canon.isEmpty() ? p : canon;
}

bool ownedByMe(const QString &procDir)
{
    struct stat st;
    // The owner of /proc/<pid> is the owner of the process, so other users' processes are passed
    // over.
    return ::stat(QFile::encodeName(procDir).constData(), &st) == 0 && st.st_uid == ::getuid();
}

} // namespace

QByteArray readProcCmdline(const QString &procDir)
{
    QFile f(procDir + QStringLiteral("/cmdline"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool namesPort(const QStringList &argv, const QString &port)
{
    // The program's file name must contain "putty" in any letter case; a shell whose arguments
    // merely mention the port does not match.
    if (argv.isEmpty() || port.isEmpty() || !QFileInfo(argv.first()).fileName().contains(QLatin1String("putty"), Qt::CaseInsensitive))
        return false;
    // Only the first "-serial" counts, and the port is the word after it; a "-serial" that ends
    // the line matches nothing.
    const int at = argv.indexOf(QStringLiteral("-serial"));
    if (at < 0 || at + 1 >= argv.size())
        return false;
    return argv.at(at + 1) == port || samePath(argv.at(at + 1)) == samePath(port);
}

std::optional<Found> findOnPort(const QString &port, const QString &procRoot)
{
    // QDir sorts the entries by name as text, so "first" is in that order: "1234" comes before
    // "987".
    const QStringList entries = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool isPid = false;
        const qint64 pid = e.toLongLong(&isPid);
        // Entries that are not numbers are skipped, and so is this application's own process.
        if (!isPid || pid == QCoreApplication::applicationPid())
            continue;
        const QString dir = procRoot + QLatin1Char('/') + e;
        if (!ownedByMe(dir))
            continue;
        const QStringList argv = splitCmdline(readProcCmdline(dir));
        if (!namesPort(argv, port))
            continue;
        Found f;
        f.pid = pid;
        // The program as it runs, so a restart does not depend on PATH or the current folder.
        const QString exe = QFileInfo(dir + QStringLiteral("/exe")).symLinkTarget();
        // When the exe link cannot be read, the first word of the command line is used as written.
        f.program = exe.isEmpty() ? argv.first() : exe;
        // All the words after the program, "-serial PORT" among them, so restartTick can find the
        // port again.
        f.args = argv.mid(1);
        return f;
    }
    return std::nullopt;
}

} // namespace Terminal

TerminalLauncher::TerminalLauncher(QObject *parent)
    : QObject(parent), lockFolder(HardwareArbiter::defaultLockFolder()), m_loan(std::make_unique<PortLoan>())
{
    // One second after actionEnded, restartTick runs once.
    tmrPuttyRestart.setInterval(1000);
    tmrPuttyRestart.setSingleShot(true);
    connect(&tmrPuttyRestart, &QTimer::timeout, this, &TerminalLauncher::restartTick);
    // Where the system cannot tell us that a process ended, its /proc entry is looked at.
    m_exitPoll.setInterval(100);
    connect(&m_exitPoll, &QTimer::timeout, this, [this] {
        // An empty command line means the process is gone or a zombie; terminalEnded also stops
        // this poll.
        if (Terminal::readProcCmdline(QStringLiteral("/proc/%1").arg(m_watchedPid)).isEmpty())
            terminalEnded();
    });
}

TerminalLauncher::~TerminalLauncher()
{
    // The notifier has this object as its parent and goes with it; only the descriptor needs
    // closing here.
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool TerminalLauncher::startLending(const QString &program, const QStringList &args, const QString &port, qint64 *pid)
{
    // The terminal replaces the one this launcher watched: that one's loan ends here.
    terminalEnded();
    QString why;
    // Only a real port is borrowed; "putty" or an empty port means no loan, and why stays empty
    // unless borrow fills it.
    const bool lent = !port.isEmpty() && port != QLatin1String("putty")
                      && m_loan->borrow(HardwareArbiter::lockFileIn(lockFolder, port), QStringLiteral("terminal"), &why);
    if (!why.isEmpty())
        emit portNotLent(why);
    // The launch goes ahead even when the port was not lent. If it fails, any loan just taken goes
    // back at once.
    if (!QProcess::startDetached(program, args, QString(), pid)) {
        m_loan->giveBack();
        return false;
    }
    // A terminal without a loan is not watched, because its exit has nothing to give back.
    if (lent)
        watchExit(*pid);
    return true;
}

void TerminalLauncher::watchExit(qint64 pid)
{
    // Kept for the /proc poll, which is the fallback when the kernel refuses a pidfd.
    m_watchedPid = pid;
#ifdef SYS_pidfd_open
    // Readable when the process ends: no polling while the terminal runs for hours.
    m_pidfd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (m_pidfd >= 0) {
        m_exitWatch = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_exitWatch, &QSocketNotifier::activated, this, &TerminalLauncher::terminalEnded);
        return;
    }
#endif
    m_exitPoll.start();
}

void TerminalLauncher::terminalEnded()
{
    // Every step checks its own state first, so this also runs when nothing is being watched.
    m_exitPoll.stop();
    if (m_exitWatch) {
        m_exitWatch->setEnabled(false);
        // This can run inside the notifier's own activated signal, so it is disabled first and
        // deleted later instead of deleted in place.
        m_exitWatch->deleteLater();
        m_exitWatch = nullptr;
    }
    if (m_pidfd >= 0) {
        ::close(m_pidfd);
        m_pidfd = -1;
    }
    m_watchedPid = 0;
    m_loan->giveBack();
}

bool TerminalLauncher::startTerminal(const QString &speedCaption)
{
    const Terminal::Launch l = Terminal::command(puttyPath, TerminalPort, speedCaption);
    qint64 pid = 0;
    return startLending(l.program, l.args, TerminalPort, &pid);
}

void TerminalLauncher::CloseRunningTerminal(const QString &port)
{
    // Cleared first, so a search that finds no terminal leaves no restart behind.
    TerminalRestartPending = false;
    const std::optional<Terminal::Found> found = Terminal::findOnPort(port, procRoot);
    if (!found)
        return;
    const QString dir = procRoot + QLatin1Char('/') + QString::number(found->pid);
    // A snapshot for stillThere; an empty snapshot makes stillThere false at once.
    const QByteArray cmdline = Terminal::readProcCmdline(dir);
    // Still the same process (same command line), not a new one that took over its number.
    auto stillThere = [&] { return !cmdline.isEmpty() && Terminal::readProcCmdline(dir) == cmdline; };
    // Stored, and the restart marked pending, before any signal is sent, so the restart follows
    // whether or not the process ends in time.
    TerminalExePath = found->program;
    TerminalArgs = found->args;
    TerminalRestartPending = true;
    // A terminal that leads a group of its own (as one started here does) is ended with what it
    // started; one that shares its group with a shell is ended alone, so the shell lives on.
    const pid_t pid = pid_t(found->pid);
    // The process leads its own group when its group id equals its pid; the negative pid then
    // signals the whole group.
    const bool leader = ::getpgid(pid) == pid;
    auto signalIt = [&](int sig) { ::kill(leader ? -pid : pid, sig); };
    signalIt(SIGTERM);
    QElapsedTimer t;
    t.start();
    // Up to 500 ms for SIGTERM, in 20 ms steps that let events run; SIGKILL then gets until the
    // same timer reaches 1000 ms.
    while (stillThere() && t.elapsed() < 500)
        WaitWithMessages(20);
    if (stillThere()) {
        signalIt(SIGKILL);
        while (stillThere() && t.elapsed() < 1000)
            WaitWithMessages(20);
    }
    // Emitted whether or not the process has gone.
    emit terminalClosed(found->pid);
}

void TerminalLauncher::restartTick()
{
    tmrPuttyRestart.stop();
    if (!TerminalRestartPending)
        return;
    TerminalRestartPending = false;
    qint64 pid = 0;
    // The port is the word after "-serial". When it is missing, value() returns an empty string,
    // so the restart borrows nothing.
    const int serial = int(TerminalArgs.indexOf(QStringLiteral("-serial")));
    if (startLending(TerminalExePath, TerminalArgs, serial < 0 ? QString() : TerminalArgs.value(serial + 1), &pid))
        emit terminalRestarted(pid);
}
