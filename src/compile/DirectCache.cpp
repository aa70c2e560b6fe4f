#include "DirectCache.h"

#include "CacheFolder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <cstdio>

#include <algorithm>
#include <utility>

namespace {

QByteArray digestOf(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The variables gcc reads that can change an object, its dependency file or its messages.
const char *const CompilerVariables[] = {
    "CPATH", "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "OBJC_INCLUDE_PATH", "GCC_EXEC_PREFIX", "COMPILER_PATH",
    "LIBRARY_PATH", "GCC_COMPARE_DEBUG", "DEPENDENCIES_OUTPUT", "SUNPRO_DEPENDENCIES", "SOURCE_DATE_EPOCH",
    "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "GCC_COLORS", "TERM",
};

QString absoluteIn(const QString &dir, const QString &path)
{
    return QDir::cleanPath(QDir(dir).absoluteFilePath(path));
}

// Where the compiler finds a value in "-o X" or "-MFX".
QString optionValue(const QStringList &args, const QString &option)
{
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == option)
            return i + 1 < args.size() ? args[i + 1] : QString();
        if (option.size() > 2 && args[i].startsWith(option) && args[i].size() > option.size())
            return args[i].mid(option.size());
    }
    return {};
}

QString dateOf(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs).date().toString(QStringLiteral("yyyyMMdd"));
}

// Never a FIFO or a device, whatever a dependency file or a damaged folder names.
bool readWhole(const QString &path, QByteArray *out, qint64 limit)
{
    FileRead::Result r = FileRead::readWhole(path, limit);
    if (!r.ok())
        return false;
    *out = std::move(r.data);
    return true;
}

bool writeWhole(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

} // namespace

DirectCache::DirectCache(const QString &folder, const QString &identity, const QProcessEnvironment &environment,
                         qint64 maxBytes)
    : m_folder(QDir::cleanPath(folder)), m_identity(identity.toUtf8()), m_maxBytes(maxBytes)
{
    for (const char *name : CompilerVariables) {
        const QString n = QLatin1String(name);
        m_environment += name;
        m_environment += environment.contains(n) ? "=" + environment.value(n).toUtf8() : QByteArray(" unset");
        m_environment += '\0';
    }
    if (!CacheFolder::makePrivate(m_folder, &m_problem))
        return;
    // The key is made once per cache folder; two builds that make it at the same time both use
    // what the folder holds afterwards.
    const QString keyFile = m_folder + QStringLiteral("/key");
    std::optional<QByteArray> key = CacheFolder::readOwn(keyFile, KeySize);
    if (!key || key->size() != KeySize) {
        QByteArray fresh(KeySize, '\0');
        QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(fresh.data()),
                                             reinterpret_cast<quint32 *>(fresh.data() + KeySize));
        CacheFolder::writeOwn(keyFile, fresh);
        key = CacheFolder::readOwn(keyFile, KeySize);
    }
    if (key && key->size() == KeySize)
        m_key = *key;
    else
        m_problem = QStringLiteral("cannot keep a key in %1").arg(QDir::toNativeSeparators(m_folder));
}

bool DirectCache::answers(const QStringList &args)
{
    if (args.size() < 2 || optionValue(args, QStringLiteral("-o")).isEmpty()
        || optionValue(args, QStringLiteral("-MF")).isEmpty() || !args.contains(QStringLiteral("-c")))
        return false;
    // Anything that adds places to look for headers, reads options from a file or runs other
    // programs would need what the lookup does not follow.
    for (const QString &a : args) {
        if (a.startsWith(QLatin1Char('@')) || a.startsWith(QLatin1String("-I")) || a.startsWith(QLatin1String("-i"))
            || a.startsWith(QLatin1String("--include")) || a.startsWith(QLatin1String("-B"))
            || a.startsWith(QLatin1String("--sysroot")) || a.startsWith(QLatin1String("-specs"))
            || a.startsWith(QLatin1String("-nostdinc")) || a.startsWith(QLatin1String("-wrapper"))
            || a.startsWith(QLatin1String("-fplugin")) || a.startsWith(QLatin1String("-save-temps"))
            || a.startsWith(QLatin1String("-Wp,")) || a.startsWith(QLatin1String("-Xpreprocessor")))
            return false;
    }
    return !args.last().startsWith(QLatin1Char('-'));
}

QByteArray DirectCache::key(const QString &compiler, const QStringList &args, const QString &dir) const
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayLiteral("torvane direct 1\n"));
    h.addData(m_identity);
    h.addData(QByteArray(1, '\0'));
    h.addData(QDir::cleanPath(QDir(dir).absolutePath()).toUtf8());
    h.addData(QByteArray(1, '\0'));
    h.addData(compiler.toUtf8());
    h.addData(QByteArray(1, '\0'));
    for (const QString &a : args) {
        h.addData(a.toUtf8());
        h.addData(QByteArray(1, '\0'));
    }
    h.addData(QByteArray(1, '\1'));
    h.addData(m_environment);
    return h.result();
}

QString DirectCache::entryPath(const QByteArray &key) const
{
    const QString hex = QString::fromLatin1(key.toHex());
    return m_folder + QLatin1Char('/') + hex.left(2) + QLatin1Char('/') + hex.mid(2) + QStringLiteral(".tvd");
}

std::optional<DirectCache::Known> DirectCache::known(const QString &absolutePath)
{
    const std::optional<Stamp> before = FileRead::stampOf(absolutePath);
    if (!before)
        return std::nullopt;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_files.constFind(absolutePath);
        if (it != m_files.constEnd() && it->stamp == *before)
            return *it;
    }
    QByteArray text;
    if (!readWhole(absolutePath, &text, qint64(64) * 1024 * 1024))
        return std::nullopt;
    // A file written while it was read gives no digest at all.
    const std::optional<Stamp> after = FileRead::stampOf(absolutePath);
    if (!after || !(*after == *before) || text.size() != before->size)
        return std::nullopt;
    Known k{*before, digestOf(text), scanSource(text)};
    QMutexLocker lock(&m_mutex);
    m_files.insert(absolutePath, k);
    return k;
}

bool DirectCache::isFile(const QString &absolutePath)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_probes.constFind(absolutePath);
        if (it != m_probes.constEnd())
            return *it;
    }
    const bool file = QFileInfo(absolutePath).isFile();
    QMutexLocker lock(&m_mutex);
    m_probes.insert(absolutePath, file);
    return file;
}

bool DirectCache::unseen(const QStringList &args, const QString &dir)
{
    if (!answers(args))
        return true;
    // The files the compile can read, as the preprocessor finds them: a quoted #include in the
    // including file's folder first; what is not there comes from the toolchain, which the
    // cache's key covers.
    QStringList queue{absoluteIn(dir, args.last())};
    QSet<QString> seen{queue.first()};
    while (!queue.isEmpty()) {
        const QString file = queue.takeFirst();
        const std::optional<Known> k = known(file);
        if (!k || k->facts.asmInclude || k->facts.unknownInclude)
            return true;
        const QString folder = QFileInfo(file).path();
        for (const QString &name : k->facts.quoted) {
            const QString path = QDir::isAbsolutePath(name) ? QDir::cleanPath(name) : QDir::cleanPath(folder + QLatin1Char('/') + name);
            if (seen.contains(path))
                continue;
            seen.insert(path);
            if (isFile(path))
                queue << path;
            else if (QFileInfo::exists(path))
                return true; // a FIFO, a device, a folder: nothing to cache
        }
    }
    return false;
}

DirectCache::Lookup DirectCache::restore(const QString &compiler, const QStringList &args, const QString &dir)
{
    Lookup miss;
    if (!usable() || !answers(args))
        return miss;
    const QByteArray k = key(compiler, args, dir);
    const QString path = entryPath(k);
    // Never through a link or into a folder someone else made.
    const QFileInfo sub(QFileInfo(path).path());
    if (!CacheFolder::isPrivate(sub.filePath())) {
        if (!sub.exists() && !sub.isSymLink())
            miss.outcome = Outcome::Absent;
        return miss;
    }
    const std::optional<QByteArray> bytes = CacheFolder::readOwn(path, qint64(256) * 1024 * 1024);
    if (!bytes) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            miss.outcome = Outcome::Absent;
        return miss;
    }
    const std::optional<Entry> e = readEntry(*bytes, m_key);
    if (!e || e->key != k) {
        // Damage is dropped, so the next compile writes the entry anew.
        QFile::remove(path);
        return miss;
    }
    if (!e->date.isEmpty() && e->date != dateOf(QDateTime::currentSecsSinceEpoch()))
        return miss;
    // A file that an #include finds, or no longer finds, first: the compile would read another
    // file than the one recorded, which neither the digests here nor ccache's manifest can see.
    for (const Probe &p : e->probes) {
        if (isFile(absoluteIn(dir, p.path)) != p.isFile) {
            miss.outcome = Outcome::Recompile;
            return miss;
        }
    }
    for (const FileDigest &d : e->files) {
        const std::optional<Known> now = known(absoluteIn(dir, d.path));
        if (!now || now->digest != d.digest)
            return miss;
    }
    // The dependency file first: an object without one would look like a finished compile.
    const QString object = absoluteIn(dir, optionValue(args, QStringLiteral("-o")));
    const QString depend = absoluteIn(dir, optionValue(args, QStringLiteral("-MF")));
    if (!writeWhole(depend, e->depend) || !writeWhole(object, e->object)) {
        QFile::remove(object);
        QFile::remove(depend);
        return miss;
    }
    // A hit makes the entry young again: the oldest go first when the folder is full.
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        f.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    Lookup hit;
    hit.outcome = Outcome::Hit;
    hit.output = e->output;
    return hit;
}

bool DirectCache::record(const QString &compiler, const QStringList &args, const QString &dir, qint64 startedSecs,
                         const QByteArray &output)
{
    if (!usable() || !answers(args))
        return false;
    const QString objectArg = optionValue(args, QStringLiteral("-o"));
    const QString object = absoluteIn(dir, objectArg);
    const QString depend = absoluteIn(dir, optionValue(args, QStringLiteral("-MF")));
    Entry e;
    e.key = key(compiler, args, dir);
    e.output = output;
    if (!readWhole(depend, &e.depend, 16 * 1024 * 1024) || !readWhole(object, &e.object, 64 * 1024 * 1024))
        return false;
    const std::optional<QStringList> files = readDependencies(e.depend, optionValue(args, QStringLiteral("-MT")).isEmpty()
                                                                             ? objectArg
                                                                             : optionValue(args, QStringLiteral("-MT")));
    if (!files || files->isEmpty() || absoluteIn(dir, files->first()) != absoluteIn(dir, args.last()))
        return false;
    // A file changed in the second the compile started (or later) may differ from what the
    // compiler read: such a compile is not kept.
    auto tooNew = [startedSecs](const Stamp &s) {
        return s.mtimeNs / 1000000000 >= startedSecs || s.ctimeNs / 1000000000 >= startedSecs;
    };
    bool dated = false;
    for (const QString &file : *files) {
        const std::optional<Known> k = known(absoluteIn(dir, file));
        if (!k || tooNew(k->stamp) || k->facts.timeMacro || k->facts.unknownInclude || k->facts.asmInclude)
            return false;
        dated = dated || k->facts.dateMacro;
        e.files << FileDigest{file, k->digest};
        const QString folder = QFileInfo(file).path();
        for (const QString &name : k->facts.quoted) {
            const QString probe = QDir::isAbsolutePath(name) ? QDir::cleanPath(name) : QDir::cleanPath(folder + QLatin1Char('/') + name);
            const QString absolute = absoluteIn(dir, probe);
            const bool present = QFileInfo(absolute).isFile();
            if (present) {
                const std::optional<Stamp> s = FileRead::stampOf(absolute);
                if (!s || tooNew(*s))
                    return false;
            }
            const Probe p{probe, present};
            if (!e.probes.contains(p))
                e.probes << p;
        }
    }
    if (dated)
        e.date = dateOf(startedSecs);
    const QString path = entryPath(e.key);
    if (!CacheFolder::makePrivate(QFileInfo(path).path()))
        return false;
    const QByteArray bytes = writeEntry(e, m_key);
    // Written beside its place and renamed over it, but not synced to disk: a sync per compile
    // slows a cold build, and an entry torn by a crash fails its signature and is only a miss.
    if (!CacheFolder::writeOwn(path, bytes))
        return false;
    QMutexLocker lock(&m_mutex);
    m_added += bytes.size();
    return true;
}

void DirectCache::finish()
{
    QMutexLocker lock(&m_mutex);
    if (m_added == 0 || !usable())
        return;
    // The folder's size is kept in a file and counted again only when it says the limit is
    // passed, so a build does not list every entry.
    const QString sizeFile = m_folder + QStringLiteral("/size");
    const std::optional<QByteArray> text = CacheFolder::readOwn(sizeFile, 64);
    bool ok = text.has_value();
    qint64 total = ok ? text->trimmed().toLongLong(&ok) : 0;
    total = ok && total >= 0 ? total + m_added : m_maxBytes + 1;
    m_added = 0;
    if (total > m_maxBytes) {
        struct Item {
            QString path;
            qint64 size;
            QDateTime used;
        };
        QList<Item> items;
        total = 0;
        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (QDirIterator it(m_folder, {QStringLiteral("*.tvd"), QStringLiteral("*.part")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            // A half-written entry that old was left by a build that ended in the middle of it.
            if (fi.suffix() == QLatin1String("part")) {
                if (fi.lastModified() < hourAgo)
                    QFile::remove(fi.filePath());
                continue;
            }
            items.append({fi.filePath(), fi.size(), fi.lastModified()});
            total += fi.size();
        }
        std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.used < b.used; });
        // Down to nine tenths, so the next builds do not count the folder again at once.
        for (const Item &i : std::as_const(items)) {
            if (total <= m_maxBytes / 10 * 9)
                break;
            if (QFile::remove(i.path))
                total -= i.size;
        }
    }
    CacheFolder::writeOwn(sizeFile, QByteArray::number(total) + '\n');
}
