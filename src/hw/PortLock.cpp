#include "PortLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

PortLock::PortLock(const QString &path) : m_path(path) {}

PortLock::~PortLock() { unlock(); }

#ifndef Q_OS_WIN

namespace {

QString kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    return QStringLiteral("not a regular file");
}

// The number the holder wrote; anything else in the file (garbage, nothing) gives 0.
qint64 readPid(int fd)
{
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const qint64 pid = QByteArray(buf, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

} // namespace

bool PortLock::isLocked() const { return m_fd >= 0; }

bool PortLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    // A holder removes its file as it lets go; a lock taken on the file it just removed would
    // be a lock on nothing, so that case is tried again on the new file.
    for (int round = 0; round < 5; ++round) {
        const Attempt a = attempt();
        if (a != Attempt::Vanished)
            return a == Attempt::Held;
    }
    m_error = Error::Busy;
    m_errorString = QStringLiteral("%1 keeps changing under its holders").arg(QDir::toNativeSeparators(m_path));
    return false;
}

PortLock::Attempt PortLock::attempt()
{
    m_error = Error::None;
    m_errorString.clear();
    m_holderPid = 0;
    const QByteArray name = QFile::encodeName(m_path);
    const QString shown = QDir::toNativeSeparators(m_path);
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer for good.
    const int flags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(name.constData(), O_RDWR | flags, 0600);
    // A lock file left by another user (readable, not writable) still takes a lock: the kernel's
    // lock needs no write access, only the holder's number goes unwritten.
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_RDONLY | flags, 0600);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP) {
            m_error = Error::Refused;
            m_errorString = QStringLiteral("%1 is a symbolic link, not a lock file").arg(shown);
        } else if (e == EISDIR) {
            m_error = Error::Refused;
            m_errorString = QStringLiteral("%1 is a folder, not a lock file").arg(shown);
        } else {
            m_error = Error::Denied;
            m_errorString = QStringLiteral("%1 cannot be opened (%2)").arg(shown, QString::fromLocal8Bit(::strerror(e)));
        }
        return Attempt::Failed;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = Error::Refused;
        m_errorString = QStringLiteral("%1 is %2, not a lock file").arg(shown, kindOf(st.st_mode));
        ::close(fd);
        return Attempt::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        m_holderPid = readPid(fd);
        ::close(fd);
        if (e == EWOULDBLOCK) {
            m_error = Error::Busy;
            m_errorString = QStringLiteral("%1 is held by another program").arg(shown);
        } else {
            m_error = Error::Denied;
            m_errorString = QStringLiteral("%1 cannot be locked (%2)").arg(shown, QString::fromLocal8Bit(::strerror(e)));
        }
        return Attempt::Failed;
    }
    struct stat now = {};
    if (::lstat(name.constData(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        ::close(fd);
        return Attempt::Vanished;
    }
    m_fd = fd;
    // The number is for messages only; a read-only file simply carries none.
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    }
    return Attempt::Held;
}

void PortLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so nobody can lock the old file after it is gone (a newcomer
    // that opened it first sees it vanish and tries the new one).
    ::unlink(QFile::encodeName(m_path).constData());
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

#else

bool PortLock::isLocked() const { return m_file && m_file->isLocked(); }

bool PortLock::tryLock()
{
    if (isLocked())
        return true;
    m_error = Error::None;
    m_errorString.clear();
    m_holderPid = 0;
    m_file = std::make_unique<QLockFile>(m_path);
    m_file->setStaleLockTime(0);
    if (m_file->tryLock(0))
        return true;
    const QString shown = QDir::toNativeSeparators(m_path);
    if (m_file->error() == QLockFile::LockFailedError) {
        QString host, app;
        m_file->getLockInfo(&m_holderPid, &host, &app);
        m_error = Error::Busy;
        m_errorString = QStringLiteral("%1 is held by another program").arg(shown);
    } else {
        m_error = Error::Denied;
        m_errorString = QStringLiteral("%1 cannot be opened").arg(shown);
    }
    m_file.reset();
    return false;
}

void PortLock::unlock()
{
    if (m_file)
        m_file->unlock();
    m_file.reset();
}

#endif
