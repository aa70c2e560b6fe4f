/*
 * isolate() makes one temporary folder for the process and points HOME, the XDG folders and TMPDIR
 * below it; every other helper works from home(), which needs isolate() to have run first, as
 * TV_TEST_MAIN does. The folder is deleted when the process exits.
 */
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdlib>

namespace TestEnv {
namespace {
QTemporaryDir *g_dir = nullptr;
}

void isolate()
{
    g_dir = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/torvane-test-XXXXXX"));
    const QByteArray h = g_dir->path().toUtf8();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("TMPDIR", (h + "/tmp").constData(), 1);
    // Per-port lock files live here: test programs running side by side must not see each
    // other's locks.
    setenv("XDG_RUNTIME_DIR", (h + "/run").constData(), 1);
    // An inherited value could point the documents folder outside the test home.
    unsetenv("XDG_DOCUMENTS_DIR");
    wipeHome();
    std::atexit([] { delete g_dir; });
}

QString home()
{
    return g_dir->path();
}

void wipeHome()
{
    QDir d(home());
    const auto entries = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        // Symbolic links are removed as links and not followed, so a link out of the test home
        // never empties what it points to.
        if (e.isDir() && !e.isSymLink())
            QDir(e.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(e.absoluteFilePath());
    }
    // These are made again after wiping, because TMPDIR and XDG_RUNTIME_DIR point at tmp and run.
    d.mkpath(QStringLiteral("Documents"));
    d.mkpath(QStringLiteral("tmp"));
    d.mkpath(QStringLiteral("run"));
    // Qt takes a runtime folder only when it is the user's alone.
    QFile::setPermissions(d.filePath(QStringLiteral("run")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString freshDir(const QString &name)
{
    const QString d = home() + QLatin1Char('/') + name;
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    return d;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failure here only returns from writeFile; it marks the test as failed, but the caller goes
    // on running.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}
} // namespace TestEnv

namespace TestEnv {
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray out(size, 0);
    QRandomGenerator rng(seed);
    // bounded(256) gives values from 0 to 255, so every byte value can occur.
    for (char &c : out)
        c = char(rng.bounded(256));
    return out;
}
} // namespace TestEnv
