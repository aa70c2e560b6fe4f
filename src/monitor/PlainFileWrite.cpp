/*
 * Opens a path for writing from its start, but only when it is a regular file or a new one. On
 * Windows a plain QFile open with truncation does this. Elsewhere a raw descriptor is opened,
 * checked with fstat, and only then truncated and handed to the QFile.
 */
#include "PlainFileWrite.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PlainFileWrite {

bool open(const QString &path, QFile *file, QString *error)
{
#ifdef Q_OS_WIN
    file->setFileName(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = file->errorString();
        return false;
    }
    return true;
#else
    // No O_TRUNC here: what is there is looked at before anything of it is lost.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int e = errno;
        // O_NOFOLLOW makes the open fail with ELOOP on a symbolic link as the last part of the
        // path. O_NONBLOCK makes a FIFO with no reader fail with ENXIO instead of waiting.
        if (e == ELOOP)
            *error = QStringLiteral("it is a symbolic link");
        else if (e == ENXIO) // a FIFO nobody reads
            *error = QStringLiteral("it is not a regular file");
        else
            *error = QString::fromLocal8Bit(std::strerror(e));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = QStringLiteral("it is not a regular file");
        return false;
    }
    // Truncation waits until fstat has shown a regular file. The descriptor is then made blocking
    // again, so later writes behave as on an ordinary descriptor.
    if (::ftruncate(fd, 0) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->setFileName(path);
    // The QFile takes the descriptor with AutoCloseHandle; when that open fails, the descriptor is
    // closed here instead.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *error = file->errorString();
        ::close(fd);
        return false;
    }
    return true;
#endif
}

} // namespace PlainFileWrite
