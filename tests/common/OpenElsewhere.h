#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

// Whether a process other than this one has `file` open, read from /proc (Linux): a compiler
// waiting on a FIFO, or one left behind after its build ended.
inline bool openElsewhere(const QString &file)
{
    const QString target = QFileInfo(file).canonicalFilePath();
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid == self || pid.toLongLong() <= 0)
            continue;
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFile::symLinkTarget(fds.filePath(fd)) == target)
                return true;
        }
    }
    return false;
}
