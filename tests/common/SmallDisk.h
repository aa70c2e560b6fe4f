#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

// A tiny tmpfs mounted for one test, to show what a full disk does. Needs root (as CI runs);
// ok() is false where it cannot be mounted, and the test skips.
class SmallDisk
{
public:
    SmallDisk(const QString &path, int kib) : m_path(path)
    {
        QDir().mkpath(path);
        m_ok = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=%1k").arg(kib), QStringLiteral("tmpfs"), path})
               == 0;
    }
    ~SmallDisk()
    {
        if (m_ok)
            QProcess::execute(QStringLiteral("umount"), {m_path});
    }
    bool ok() const { return m_ok; }
    // Mounts it again read-only, with what was written so far: a project on a read-only medium.
    bool remountReadOnly()
    {
        return m_ok && QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_path}) == 0;
    }

private:
    QString m_path;
    bool m_ok = false;
};
