/*
 * Creates cache folders and reads and writes cache files so that they belong to the current user
 * alone. On Unix, raw POSIX calls check the object itself: `lstat`, `O_NOFOLLOW` and `fstat`
 * refuse links, non-regular files and anything owned by another effective user. Writes go to a
 * randomly named `.part` file beside the target and are renamed over it, so readers see whole
 * content. On other platforms Qt's file checks stand in, and privacy rests on the profile folder.
 */
#include "CacheFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace CacheFolder {

#ifdef Q_OS_UNIX

bool makePrivate(const QString &path, QString *why)
{
    const QByteArray p = QFile::encodeName(path);
    auto fail = [&](const QString &text) {
        if (why)
            *why = text.arg(path);
        return false;
    };
    // `EEXIST` is accepted so an existing path falls through to the checks below; the umask may
    // narrow the new folder's mode, and any other mode is corrected further down.
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("cannot create %1: ") + QString::fromLocal8Bit(strerror(errno)));
    struct stat st;
    // `lstat` rather than `stat`, so a link at `path` is seen as a link instead of as its target.
    if (::lstat(p.constData(), &st) != 0)
        return fail(QStringLiteral("cannot read %1: ") + QString::fromLocal8Bit(strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return fail(QStringLiteral("cannot write %1: it is a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("cannot write %1: it is not a folder"));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("cannot write %1: it belongs to another user"));
    // Masking with `07777` includes the setuid, setgid and sticky bits, so a folder at `0755` or
    // at `01700` is narrowed to `0700` alike.
    if ((st.st_mode & 07777) != 0700) {
        // Opened without following a link, so the mode changed is the one just checked.
        const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool ok = fd >= 0 && ::fchmod(fd, 0700) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return fail(QStringLiteral("cannot make %1 private"));
    }
    return true;
}

bool isPrivate(const QString &path)
{
    struct stat st;
    // Only type and owner are checked here, not the mode bits.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<QByteArray> readOwn(const QString &path, qint64 limit)
{
    // `O_NONBLOCK` keeps an open of a FIFO from hanging. The checks below use `fstat` on this
    // descriptor, so they apply to exactly the object being read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    std::optional<QByteArray> result;
    // With `limit` 0 only an empty file passes; with `limit` 4096, a 5000-byte file gives
    // `nullopt`.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= limit) {
        QByteArray data;
        data.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        // A file that shrank during the read leaves `got` short, and the result stays `nullopt`.
        if (got == data.size())
            result = std::move(data);
    }
    ::close(fd);
    return result;
}

bool writeOwn(const QString &path, const QByteArray &data)
{
    // The suffix is 16 zero-padded hex digits from a 64-bit random number. With `O_EXCL`, an
    // existing `.part` or a link planted under that name makes the open fail.
    const QByteArray part = QFile::encodeName(path + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype put = 0;
    while (put < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + put, size_t(data.size() - put));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        put += n;
    }
    // The result of `close` is checked because a write error can first be reported there.
    const bool ok = ::close(fd) == 0 && put == data.size();
    if (!ok || std::rename(part.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(part.constData());
        return false;
    }
    return true;
}

#else

// Windows keeps a user's profile folders to that user; the cache lives there.
bool makePrivate(const QString &path, QString *why)
{
    QDir d;
    if (d.mkpath(path))
        return true;
    if (why)
        *why = QStringLiteral("cannot create %1").arg(path);
    return false;
}

bool isPrivate(const QString &path)
{
    // No owner check exists on this path, only that the path is a real folder.
    return QFileInfo(path).isDir() && !QFileInfo(path).isSymLink();
}

std::optional<QByteArray> readOwn(const QString &path, qint64 limit)
{
    QFile f(path);
    if (QFileInfo(path).isSymLink() || !QFileInfo(path).isFile() || QFileInfo(path).size() > limit || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

bool writeOwn(const QString &path, const QByteArray &data)
{
    const QString part = path + QStringLiteral(".%1.part").arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    {
        QFile out(part);
        // `NewOnly` refuses a `.part` name that already exists.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) || out.write(data) != data.size() || !out.flush()) {
            out.remove();
            return false;
        }
    }
    // The old file is removed first because `QFile::rename` does not overwrite an existing target.
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        return false;
    }
    return true;
}

#endif

} // namespace CacheFolder
