/*
 * Serves one gdb connection at a time for the thread that runs the chip. listen opens a Unix
 * socket inside a newly made private folder, a loopback TCP port if one was asked for, and an
 * eventfd that wake can signal from any thread. serve waits on all of them in one ppoll, accepts
 * connections, passes received bytes to GdbPacketReader and answers the events through
 * GdbCommands. Events queue in m_pending and are handled up to the first order, and the rest wait
 * for the next call.
 */
#include "GdbStub.h"

#include "Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Sets the descriptor to -1 after closing it, so the repeated calls in fail and the destructor do
// nothing more.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

GdbStub::GdbStub() = default;

// The socket file is unlinked before the folder, because rmdir only removes an empty folder.
GdbStub::~GdbStub()
{
    closeFd(m_client);
    closeFd(m_unix);
    closeFd(m_tcp);
    closeFd(m_wake);
    if (!m_socketPath.isEmpty())
        ::unlink(QFile::encodeName(m_socketPath).constData());
    if (!m_folder.isEmpty())
        ::rmdir(QFile::encodeName(m_folder).constData());
}

bool GdbStub::isPrivateFolder(const QString &path, QString *error)
{
    return Paths::isPrivateFolder(path, error);
}

bool GdbStub::listen(const Options &options, QString *error)
{
    // m_wake is made last in listen, and only when everything else succeeded, so it marks an open
    // port.
    if (m_wake >= 0) {
        *error = QStringLiteral("the debugger port is already open");
        return false;
    }
    QString base = options.baseFolder;
    if (base.isEmpty()) {
        // The session's own runtime folder when it really is private; a planted or shared one
        // is passed over for the temp folder, where the private folder is made afresh.
        const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
        QString ignored;
        base = !runtime.isEmpty() && isPrivateFolder(runtime, &ignored) ? runtime : QDir::tempPath();
    }
    // mkdtemp replaces the XXXXXX with a unique name and creates the folder with mode 0700; the
    // check below still confirms that it is private.
    QByteArray pattern = QFile::encodeName(QDir(base).absoluteFilePath(QStringLiteral("torvane-gdb-XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot make the debugger's folder in %1: %2").arg(base, systemError());
        return false;
    }
    m_folder = QFile::decodeName(pattern);
    // Undoes whatever this call has opened so far and leaves the stub closed; it always returns
    // false, so each failure is a single return.
    auto fail = [&](const QString &why) {
        *error = why;
        closeFd(m_unix);
        closeFd(m_tcp);
        closeFd(m_wake);
        if (!m_socketPath.isEmpty())
            ::unlink(QFile::encodeName(m_socketPath).constData());
        ::rmdir(QFile::encodeName(m_folder).constData());
        m_socketPath.clear();
        m_folder.clear();
        m_tcpPort = 0;
        return false;
    };
    QString why;
    if (!isPrivateFolder(m_folder, &why))
        return fail(QStringLiteral("the debugger's folder is not private: ") + why);

    const QByteArray path = QFile::encodeName(m_folder + QStringLiteral("/gdb.sock"));
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the zeroed struct supplies after the
    // memcpy.
    if (size_t(path.size()) >= sizeof un.sun_path)
        return fail(QStringLiteral("the debugger's socket path is too long: %1").arg(QFile::decodeName(path)));
    std::memcpy(un.sun_path, path.constData(), size_t(path.size()));
    m_unix = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_unix < 0 || ::bind(m_unix, reinterpret_cast<sockaddr *>(&un), sizeof un) != 0)
        return fail(QStringLiteral("cannot open the debugger's socket %1: %2").arg(QFile::decodeName(path), systemError()));
    // Set only after bind has succeeded, so fail never unlinks a file this call did not create.
    m_socketPath = QFile::decodeName(path);
    if (::listen(m_unix, 1) != 0)
        return fail(QStringLiteral("cannot open the debugger's socket %1: %2").arg(m_socketPath, systemError()));

    if (options.tcpPort >= 0) {
        if (options.tcpPort > 65535)
            return fail(QStringLiteral("%1 is not a port number").arg(options.tcpPort));
        // Bound to loopback before it listens: at no moment does it take connections from
        // another address.
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets a fixed port be bound again soon after an earlier session closed it.
        const int on = 1;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(quint16(options.tcpPort));
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof in;
        if (m_tcp < 0 || ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
            || ::bind(m_tcp, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 || ::listen(m_tcp, 1) != 0
            || ::getsockname(m_tcp, reinterpret_cast<sockaddr *>(&in), &len) != 0)
            return fail(QStringLiteral("the debugger port 127.0.0.1:%1 cannot be opened (is it in use?): %2").arg(options.tcpPort).arg(systemError()));
        // getsockname reports the port actually bound, which is the one the system chose when 0
        // was asked for.
        m_tcpPort = ntohs(in.sin_port);
    }
    // A non-blocking counter: wake adds 1, serve reads it back to 0, and any value above zero
    // makes ppoll return.
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return fail(QStringLiteral("cannot make the debugger's wake-up: %1").arg(systemError()));
    return true;
}

void GdbStub::wake()
{
    const quint64 one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // the counter is already set: the waiter wakes anyway
    }
}

void GdbStub::accept(int listener, bool local)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // While one debugger is connected, any other is closed at once. A local peer must also have
    // our effective user id; TCP peers can only arrive through loopback.
    bool ok = m_client < 0;
    if (ok && local) {
        // The folder keeps others out; the peer's own identity is checked as well.
        ucred cred{};
        socklen_t len = sizeof cred;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
    }
    if (!ok) {
        ::close(fd);
        return;
    }
    // A debugger that stops reading must not hold the chip's thread for ever.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A send that blocks for 5 s fails, and send() then drops the client.
    m_client = fd;
    // A fresh reader, queue and last reply, so nothing from an earlier connection is answered or
    // resent to this one.
    m_reader = GdbPacketReader();
    m_pending.clear();
    m_lastReply.clear();
}

void GdbStub::dropClient()
{
    closeFd(m_client);
    m_pending.clear();
}

// gdb acknowledges the reply to its detach and then hangs up; closing before its '+' arrives
// would greet it with a broken pipe. It gets a moment to hang up first.
void GdbStub::closeGently()
{
    QElapsedTimer t;
    t.start();
    // Reads and discards until gdb hangs up, an error occurs, or 2000 ms have passed in all; each
    // poll waits only for the time that is left.
    while (m_client >= 0 && t.elapsed() < 2000) {
        pollfd p{m_client, POLLIN, 0};
        if (::poll(&p, 1, int(2000 - t.elapsed())) <= 0)
            break;
        char b[256];
        const ssize_t n = ::recv(m_client, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    dropClient();
}

void GdbStub::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (m_client >= 0 && done < bytes.size()) {
        // MSG_NOSIGNAL turns a hung-up peer into an error instead of SIGPIPE. A partial send
        // continues from done and EINTR retries; any other failure, a timeout included, drops the
        // client, which also ends the loop.
        const ssize_t n = ::send(m_client, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            dropClient();
            return;
        }
        done += n;
    }
}

void GdbStub::sendStop(const QByteArray &reply)
{
    // Kept as the last reply so that a '-' from gdb resends it.
    m_lastReply = gdbFrame(reply);
    send(m_lastReply);
}

void GdbStub::sendExit(const QByteArray &reply)
{
    sendStop(reply);
    dropClient();
}

GdbStub::Order GdbStub::serve(GdbTarget &target, qint64 timeoutNs)
{
    if (m_wake < 0)
        return Order::Detach;
    bool waited = false;
    for (;;) {
        // Events left by an earlier call are handled first, in the order they arrived.
        while (!m_pending.isEmpty()) {
            const GdbPacketReader::Event e = m_pending.takeFirst();
            switch (e.kind) {
            case GdbPacketReader::Event::Packet: {
                send(QByteArrayLiteral("+"));
                const GdbCommands::Answer a = m_commands.handle(e.data, target);
                if (a.reply) {
                    m_lastReply = gdbFrame(a.payload);
                    send(m_lastReply);
                }
                if (a.order == GdbCommands::Order::Detach) {
                    closeGently();
                    return Order::Detach;
                }
                if (a.order == GdbCommands::Order::Continue)
                    return Order::Continue;
                if (a.order == GdbCommands::Order::Step)
                    return Order::Step;
                break;
            }
            case GdbPacketReader::Event::Bad:
                send(QByteArrayLiteral("-"));
                break;
            case GdbPacketReader::Event::Nak:
                if (!m_lastReply.isEmpty())
                    send(m_lastReply);
                break;
            case GdbPacketReader::Event::Ack:
                break;
            case GdbPacketReader::Event::Interrupt:
                return Order::Interrupt;
            }
            // A failed send has dropped the client.
            if (m_client < 0)
                return Order::Detach;
        }
        // One ppoll per call: once what it brought has been handled without an order, the call
        // returns None. A client accepted in this round is read on the next call.
        if (waited)
            return Order::None;
        waited = true;

        // Wake is always at index 0 and the Unix listener is always present; client and TCP slots
        // exist only when open, so their indices are recorded.
        pollfd fds[4];
        int n = 0;
        fds[n++] = {m_wake, POLLIN, 0};
        const int clientAt = m_client >= 0 ? n : -1;
        if (m_client >= 0)
            fds[n++] = {m_client, POLLIN, 0};
        const int unixAt = n;
        fds[n++] = {m_unix, POLLIN, 0};
        const int tcpAt = m_tcp >= 0 ? n : -1;
        if (m_tcp >= 0)
            fds[n++] = {m_tcp, POLLIN, 0};
        timespec ts{};
        if (timeoutNs >= 0) {
            ts.tv_sec = time_t(timeoutNs / 1000000000);
            ts.tv_nsec = long(timeoutNs % 1000000000);
        }
        // A null timeout blocks until something happens; zero means the time ran out, and a
        // negative result, such as from a signal, also returns None.
        const int ready = ::ppoll(fds, nfds_t(n), timeoutNs >= 0 ? &ts : nullptr, nullptr);
        if (ready <= 0)
            return Order::None;
        if (fds[0].revents) {
            // Reading the eventfd resets its counter, so the next ppoll blocks again.
            quint64 count = 0;
            if (::read(m_wake, &count, sizeof count) < 0) {
                // nothing was pending: a wake-up raced with this read
            }
        }
        if (fds[unixAt].revents & POLLIN)
            accept(m_unix, true);
        if (tcpAt >= 0 && (fds[tcpAt].revents & POLLIN))
            accept(m_tcp, false);
        // Any event on the client, hang-up or error included, leads to a recv: 0 bytes means gdb
        // hung up, and errors other than EAGAIN and EINTR end the session too.
        if (clientAt >= 0 && fds[clientAt].revents) {
            char buffer[4096];
            const ssize_t got = ::recv(m_client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                dropClient();
                return Order::Detach;
            }
            // Completed events join m_pending, and the loop goes back to handle them.
            if (got > 0)
                m_reader.feed(buffer, got, &m_pending);
        }
    }
}
