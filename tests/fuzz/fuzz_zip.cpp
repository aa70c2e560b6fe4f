// Archives unpacked into a folder (tools, toolchains): whatever the archive holds, nothing may
// land outside the target folder.
#include "FuzzCheck.h"
#include "ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
QTemporaryDir *g_base = nullptr;
QStringList g_currentFolder; // what the current folder held at the start

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_base = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/fuzz_zip-XXXXXX"));
    FUZZ_CHECK(g_base->isValid());
    // A name resolved against the current folder instead of the target would show up there.
    g_currentFolder = entries(QDir::currentPath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString base = g_base->path();
    const QString work = base + QStringLiteral("/work");
    const QString archive = work + QStringLiteral("/a.zip");
    const QString target = work + QStringLiteral("/out");
    QDir(work).removeRecursively();
    FUZZ_CHECK(QDir().mkpath(target));
    QFile f(archive);
    FUZZ_CHECK(f.open(QIODevice::WriteOnly));
    FUZZ_CHECK(f.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    f.close();

    QString error;
    const bool ok = ZipArchive::UnpackArchive(archive, target, {}, &error);
    FUZZ_CHECK(ok || !error.isEmpty());

    FUZZ_CHECK(entries(base) == QStringList{QStringLiteral("work")});
    FUZZ_CHECK(entries(QDir::currentPath()) == g_currentFolder);
    FUZZ_CHECK(entries(work) == (QStringList{QStringLiteral("a.zip"), QStringLiteral("out")}));
    const QString root = QFileInfo(target).canonicalFilePath() + QLatin1Char('/');
    QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        FUZZ_CHECK(!it.fileInfo().isSymLink());
        FUZZ_CHECK(it.fileInfo().canonicalFilePath().startsWith(root));
    }
    return 0;
}
