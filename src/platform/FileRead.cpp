/*
 * Reads a whole file into memory under a byte limit, or says why not, refusing anything but a
 * regular file. On Unix, check stats the path, opens it without blocking and stats the descriptor
 * again. readWhole and problem share check, with problem stopping before the open; elsewhere
 * QFileInfo and QFile do the same tests. A missing path returns a default Result rather than a
 * failure. stampOf collects a file's identity, size and times.
 */
#include "FileRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace FileRead {

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString limitText(qint64 maxBytes)
{
    constexpr qint64 MiB = 1024 * 1024;
    // Only exact multiples of a MiB are given in MiB: 2097152 gives "2 MiB", while 1048577 gives
    // "1048577 bytes".
    if (maxBytes >= MiB && maxBytes % MiB == 0)
        return QStringLiteral("%1 MiB").arg(maxBytes / MiB);
    return QStringLiteral("%1 bytes").arg(maxBytes);
}

Result failed(Status status, const QString &error)
{
    Result r;
    r.status = status;
    r.error = error;
    return r;
}

Result tooLarge(const QString &path, qint64 maxBytes)
{
    return failed(Status::TooLarge, QStringLiteral("%1 is larger than %2: it is not read").arg(shown(path), limitText(maxBytes)));
}

#ifdef Q_OS_UNIX
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}

Result notAFile(const QString &path, mode_t mode)
{
    return failed(Status::NotAFile, QStringLiteral("%1 is not a regular file but %2: it is not read").arg(shown(path), kindOf(mode)));
}

Result unreadable(const QString &path, int error)
{
    return failed(Status::Unreadable, QStringLiteral("%1 cannot be read: %2").arg(shown(path), QString::fromLocal8Bit(std::strerror(error))));
}

// The path is looked at before it is opened, so a device is never opened (opening a serial
// port may reset the board on it); the open itself does not wait for a FIFO's writer, and what
// was opened is looked at again, in case the path was swapped in between.
Result check(const QString &path, qint64 maxBytes, int *fdOut)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        const int e = errno;
        // ENOENT and ENOTDIR mean nothing is at the path, which gives a default Result; any other
        // stat error is reported.
        return e == ENOENT || e == ENOTDIR ? Result() : unreadable(path, e);
    }
    if (!S_ISREG(st.st_mode))
        return notAFile(path, st.st_mode);
    // The size from stat is only a first test; readWhole counts again while it reads.
    if (st.st_size > maxBytes)
        return tooLarge(path, maxBytes);
    // Without fdOut the caller wants only the verdict, so nothing is opened.
    if (!fdOut) {
        Result r;
        r.status = Status::Ok;
        return r;
    }
    int fd = -1;
    do {
        // O_NONBLOCK keeps the open from waiting on a FIFO put there after the stat, and O_NOCTTY
        // keeps a terminal from becoming the controlling one. An open interrupted by a signal is
        // retried.
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int e = errno;
        // ENOENT here means the file vanished between the stat and the open, so it is treated as
        // never having been there.
        return e == ENOENT ? Result() : unreadable(path, e);
    }
    // The descriptor is checked again, so a path swapped for something else between the stat and
    // the open is closed unread.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const mode_t mode = st.st_mode;
        ::close(fd);
        return notAFile(path, mode);
    }
    *fdOut = fd;
    Result r;
    r.status = Status::Ok;
    return r;
}
#endif

} // namespace

Result readWhole(const QString &path, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    int fd = -1;
    Result r = check(path, maxBytes, &fd);
    if (!r.ok())
        return r;
    // A file that grows while it is read still ends at the limit.
    char buffer[65536];
    // Reads in 64 KiB pieces until end of file and retries on EINTR; O_NONBLOCK does not change
    // reads of a regular file.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return unreadable(path, e);
        }
        if (n == 0)
            break;
        r.data.append(buffer, n);
        // One byte over is enough: with a limit of 100, a file that grew to 101 bytes since the
        // stat returns TooLarge, not 100 bytes.
        if (r.data.size() > maxBytes) {
            ::close(fd);
            return tooLarge(path, maxBytes);
        }
    }
    ::close(fd);
    return r;
#else
    const QFileInfo fi(path);
    if (!fi.exists())
        return Result();
    if (!fi.isFile())
        return failed(Status::NotAFile, QStringLiteral("%1 is not a regular file: it is not read").arg(shown(path)));
    if (fi.size() > maxBytes)
        return tooLarge(path, maxBytes);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return failed(Status::Unreadable, QStringLiteral("%1 cannot be read: %2").arg(shown(path), f.errorString()));
    Result r;
    r.status = Status::Ok;
    // Asking for one byte more than the limit is how growth shows: a result longer than maxBytes
    // means the file held more.
    r.data = f.read(maxBytes + 1);
    if (f.error() != QFileDevice::NoError)
        return failed(Status::Unreadable, QStringLiteral("%1 cannot be read: %2").arg(shown(path), f.errorString()));
    if (r.data.size() > maxBytes)
        return tooLarge(path, maxBytes);
    return r;
#endif
}

std::optional<Stamp> stampOf(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    Stamp s;
    s.device = qint64(st.st_dev);
    s.inode = qint64(st.st_ino);
    s.size = qint64(st.st_size);
    // The seconds and nanoseconds are combined into nanoseconds since the epoch, so 2 s and 5 ns
    // give 2000000005.
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
#else
    const QFileInfo fi(path);
    if (!fi.isFile())
        return std::nullopt;
    Stamp s;
    s.size = fi.size();
    // Here only milliseconds are available, scaled to nanoseconds, and device and inode are left
    // as Stamp sets them.
    s.mtimeNs = fi.lastModified().toMSecsSinceEpoch() * 1000000;
    s.ctimeNs = fi.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
    return s;
#endif
}

QString problem(const QString &path, qint64 maxBytes)
{
#ifdef Q_OS_UNIX
    // Runs the same tests readWhole makes before its open, and returns only their error text.
    return check(path, maxBytes, nullptr).error;
#else
    const QFileInfo fi(path);
    if (!fi.exists())
        return QString();
    if (!fi.isFile())
        return QStringLiteral("%1 is not a regular file: it is not read").arg(shown(path));
    if (fi.size() > maxBytes)
        return tooLarge(path, maxBytes).error;
    return QString();
#endif
}

} // namespace FileRead
