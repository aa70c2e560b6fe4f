#include "CompileCache.h"

#include "CacheFolder.h"
#include "Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {

// The cache's own configuration file, which ccache then reads instead of the user's and the
// system's. The environment of every compile sets what decides a hit; the file holds the limit
// so that "ccache -d <folder> -s" shows the one the builds keep.
QByteArray configText()
{
    return QByteArray("# Torvane's compile cache. Torvane sets its own settings for every build.\nmax_size = ")
           + CompileCache::MaxSize + "\n";
}

void addFileStamp(QCryptographicHash &h, const QFileInfo &fi, const QString &name)
{
    h.addData(name.toUtf8());
    h.addData(QByteArray(1, '\0'));
    h.addData(QByteArray::number(fi.exists() ? fi.size() : -1));
    h.addData(QByteArray(1, ' '));
    h.addData(QByteArray::number(fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : 0));
    h.addData(QByteArray(1, '\n'));
}

// Every file below `folder`, by its path inside it, in a fixed order.
void addFolderStamps(QCryptographicHash &h, const QString &folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    std::sort(files.begin(), files.end());
    const QDir base(folder);
    h.addData(QDir::cleanPath(folder).toUtf8());
    h.addData(QByteArray(1, '\n'));
    for (const QString &f : std::as_const(files))
        addFileStamp(h, QFileInfo(f), base.relativeFilePath(f));
}

// Marks a cache folder that was made private by this version: a folder without it comes from
// a version that followed the umask, when another user may have written into it.
const char *const PrivateMark = ".private";

// Empties a folder of what the cache puts there (ccache's folders, the lookup's entries and
// their files), never following a link; anything else a user keeps there stays.
void dropCacheContents(const QString &folder)
{
    const QDir dir(folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        const QString name = e.fileName();
        const bool cacheFolder = (name.size() == 1 && QStringLiteral("0123456789abcdef").contains(name))
                                 || name == QLatin1String("tmp") || name == QLatin1String("direct");
        const bool cacheFile = name == QLatin1String("ccache.conf") || name == QLatin1String("stats")
                               || name == QLatin1String("CACHEDIR.TAG");
        if (e.isSymLink() || (cacheFile && !e.isDir()))
            QFile::remove(e.filePath());
        else if (cacheFolder && e.isDir())
            QDir(e.filePath()).removeRecursively();
    }
}

// Makes the cache folder private; a folder from before, or one that others could write into,
// is emptied first, since what is in it may have been planted.
bool makeCacheFolderPrivate(const QString &folder, QString *why)
{
    const QFileInfo before(folder);
    const bool existed = before.exists() || before.isSymLink();
    const bool loose = existed && (before.permissions() & (QFile::WriteGroup | QFile::WriteOther));
    if (!CacheFolder::makePrivate(folder, why))
        return false;
    const QString mark = folder + QLatin1Char('/') + QLatin1String(PrivateMark);
    if (existed && (loose || !CacheFolder::readOwn(mark, 0))) {
        dropCacheContents(folder);
        if (!CacheFolder::writeOwn(mark, QByteArray())) {
            *why = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(mark));
            return false;
        }
    } else if (!existed && !CacheFolder::writeOwn(mark, QByteArray())) {
        *why = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(mark));
        return false;
    }
    return true;
}

} // namespace

QString CompileCache::findLauncher()
{
    return QStandardPaths::findExecutable(Paths::exeName(QStringLiteral("ccache")));
}

QString CompileCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Torvane/compile-cache");
}

QString CompileCache::toolchainIdentity(const QString &compiler)
{
    QFile driver(compiler);
    if (!driver.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!h.addData(&driver))
        return {};
    driver.close();

    // The compiler says where its compiler proper, assembler, system headers and device specs
    // are: the version text and those paths go into the identity too.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(compiler, {QStringLiteral("-x"), QStringLiteral("c"), QStringLiteral("-E"), QStringLiteral("-v"), QStringLiteral("-")});
    if (!p.waitForStarted(10000))
        return {};
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString text = QString::fromLocal8Bit(p.readAll());
    h.addData(text.toUtf8());

    const ToolchainFiles files = readVerboseOutput(text);
    for (const QString &program : files.programs)
        addFileStamp(h, QFileInfo(program), QDir::cleanPath(program));
    for (const QString &folder : files.folders) {
        if (QFileInfo(folder).isDir())
            addFolderStamps(h, folder);
    }
    return QString::fromLatin1(h.result().toHex());
}

CompileCache::ToolchainFiles CompileCache::readVerboseOutput(const QString &text)
{
    ToolchainFiles files;
    QStringList toolFolders;
    bool inSearchList = false;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("#include")) && line.endsWith(QLatin1String("search starts here:"))) {
            inSearchList = true;
        } else if (line == QLatin1String("End of search list.")) {
            inSearchList = false;
        } else if (inSearchList) {
            if (!line.isEmpty())
                files.folders << line;
        } else if (line.startsWith(QLatin1String("Reading specs from "))) {
            files.folders << QFileInfo(line.mid(19)).absolutePath();
        } else if (line.startsWith(QLatin1String("COMPILER_PATH="))) {
            toolFolders = line.mid(14).split(QDir::listSeparator(), Qt::SkipEmptyParts);
        } else if (raw.startsWith(QLatin1Char(' ')) && !line.isEmpty()) {
            // The compiler proper, as the driver runs it (" /usr/lib/gcc/avr/5.4.0/cc1 -E ...").
            const QString program = line.section(QLatin1Char(' '), 0, 0);
            if (QFileInfo(program).isAbsolute())
                files.programs << program;
        }
    }
    // The assembler the driver runs after the compiler proper, found as the driver finds it.
    for (const QString &f : std::as_const(toolFolders)) {
        const QString as = QDir(f).filePath(Paths::exeName(QStringLiteral("as")));
        if (QFileInfo(as).isFile()) {
            files.programs << as;
            break;
        }
    }
    files.folders.removeDuplicates();
    return files;
}

std::optional<CompileCache> CompileCache::prepare(const QString &binDir, const QString &folder, QString *why)
{
    CompileCache c;
    c.m_launcher = findLauncher();
    if (c.m_launcher.isEmpty()) {
        *why = QStringLiteral("no ccache found in PATH");
        return std::nullopt;
    }
    const QString gcc = Paths::exeName(QStringLiteral("avr-gcc"));
    c.m_compiler = binDir.isEmpty() ? QStandardPaths::findExecutable(gcc) : binDir + gcc;
    if (c.m_compiler.isEmpty() || !QFileInfo(c.m_compiler).isExecutable()) {
        *why = QStringLiteral("no compiler to run through it");
        return std::nullopt;
    }
    c.m_folder = QDir::cleanPath(folder);
    const QString config = c.m_folder + QStringLiteral("/ccache.conf");
    // The folders above are the user's own cache folders; the cache's folder itself is private.
    if (!QDir().mkpath(QFileInfo(c.m_folder).path()) || !makeCacheFolderPrivate(c.m_folder, why))
        return std::nullopt;
    if (CacheFolder::readOwn(config, 4096) != configText() && !CacheFolder::writeOwn(config, configText())) {
        *why = QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(config));
        return std::nullopt;
    }
    const QString identity = toolchainIdentity(c.m_compiler);
    if (identity.isEmpty()) {
        *why = QStringLiteral("%1 did not say what it reads").arg(QDir::toNativeSeparators(c.m_compiler));
        return std::nullopt;
    }
    c.m_check = QStringLiteral("string:") + identity;

    // Nothing of the user's own ccache settings reaches these compiles: CCACHE_DEBUG would
    // write files into Release, CCACHE_SLOPPINESS or CCACHE_RECACHE would change what counts
    // as the same compile, CCACHE_DIR would move the cache.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("CCACHE_"), Qt::CaseInsensitive))
            env.remove(key);
    }
    env.insert(QStringLiteral("CCACHE_DIR"), c.m_folder);
    env.insert(QStringLiteral("CCACHE_CONFIGPATH"), config);
    env.insert(QStringLiteral("CCACHE_MAXSIZE"), QString::fromLatin1(MaxSize));
    env.insert(QStringLiteral("CCACHE_COMPILERCHECK"), c.m_check);
    env.insert(QStringLiteral("CCACHE_DIRECT"), QStringLiteral("1"));
    env.insert(QStringLiteral("CCACHE_DEPEND"), QStringLiteral("1"));
    env.insert(QStringLiteral("CCACHE_CPP2"), QStringLiteral("1"));
    env.insert(QStringLiteral("CCACHE_STATS"), QStringLiteral("1"));
    env.insert(QStringLiteral("CCACHE_NOHARDLINK"), QStringLiteral("1"));
    // What ccache writes in the cache folder is the user's alone as well.
    env.insert(QStringLiteral("CCACHE_UMASK"), QStringLiteral("077"));
    // AVR objects are a few kilobytes: compressing them costs a hit more time than it saves.
    env.insert(QStringLiteral("CCACHE_NOCOMPRESS"), QStringLiteral("1"));
    c.m_base = env;
    return c;
}

QProcessEnvironment CompileCache::environment(const QString &statsLog) const
{
    QProcessEnvironment env = m_base;
    env.insert(QStringLiteral("CCACHE_STATSLOG"), statsLog);
    return env;
}

bool CompileCache::wasReused(const QString &statsLog)
{
    QFile f(statsLog);
    return f.open(QIODevice::ReadOnly) && logSaysReused(f.read(64 * 1024));
}

bool CompileCache::logSaysReused(const QByteArray &log)
{
    // A hit is one of the two hit counters, whatever else is counted beside it.
    for (const QByteArray &line : log.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l == "direct_cache_hit" || l == "preprocessed_cache_hit")
            return true;
    }
    return false;
}

QString CompileCacheReport::consoleLine() const
{
    if (used)
        return QStringLiteral("Compile cache: %1 of %2 compiles reused").arg(reused).arg(compiles)
               + (note.isEmpty() ? QString() : QStringLiteral(" (") + note + QLatin1Char(')'));
    if (!note.isEmpty())
        return QStringLiteral("Compile cache: off, ") + note;
    return {};
}
