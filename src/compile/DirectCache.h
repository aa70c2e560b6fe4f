#pragma once

#include "DependencyFile.h"
#include "DirectCacheEntry.h"
#include "FileRead.h"
#include "SourceScan.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// Torvane's own lookup in front of ccache. Starting ccache costs about as much as everything it
// does on a hit, and a build after no change starts it for every source; this lookup answers
// inside the build instead. A command line it has never seen runs the compiler alone: ccache's
// hashing and storing would add a fifth to a cold build for nothing it keeps better. A command
// line whose files changed since its entry goes through ccache, which keeps several versions of
// a source's headers, so going back to an earlier one is still a lookup.
//
// One entry per compile, named by a digest of the exact command line, the working folder, the
// toolchain's identity (as ccache gets it) and the environment variables the compiler reads. It
// holds the digest of the source and of every header the dependency file of its compile listed,
// whether each file named by a quoted #include was there in the folder searched first, and what
// the compile produced: the object, the dependency file and the compiler's output. A hit needs
// every one of those files to have the same content and every such #include to find what it
// found, so a header that now shadows another one compiles anew even where ccache would reuse.
//
// What is never recorded: a compile that read a file using __TIME__ or __TIMESTAMP__, a file
// whose #include the lookup cannot follow (a macro, __has_include, a line splice or comment in
// the directive), a file changed in the second its compile started. A compile that read __DATE__
// is reused on the day it was made only.
//
// Entries are read as outside input: a damaged, truncated or foreign file is a miss, never an
// object. The folder is the user's alone (0700, entered without following links) and every entry
// carries an HMAC-SHA256 under a random key kept in it (0600), so an entry written by anyone
// without that key, a checksum recomputed included, is a miss too.
//
// A compile that reads a file the compiler's dependency list does not name (inline assembly's
// .incbin or .include, or an #include whose file cannot be told from the text) is never kept,
// here or in ccache: unseen() tells such a compile before it runs, so it runs without any cache. One object lives for one build: the digests of the files it read are kept for the
// build's duration only (by path, size, times and inode), so a header changed between two builds
// is read again whatever its time stamps say.
class DirectCache
{
public:
    // What this lookup may keep in its folder; the oldest entries go first beyond that.
    static constexpr qint64 MaxBytes = 1000LL * 1000 * 1000;

    // `folder` holds the entries; `identity` is the toolchain's; `environment` the compiles'.
    DirectCache(const QString &folder, const QString &identity, const QProcessEnvironment &environment,
                qint64 maxBytes = MaxBytes);
    // False when the folder or its key could not be made private: nothing is looked up or kept.
    bool usable() const { return !m_key.isEmpty(); }
    // Why it is not usable.
    const QString &problem() const { return m_problem; }

    // Whether the compile of `args` in `dir` may read a file that neither this lookup nor ccache
    // would see: a source or project header (followed through its quoted #include lines) with
    // inline assembly that pulls a file in, an #include that cannot be followed, or a file that
    // cannot be read. Such a compile must run without any cache. Thread-safe.
    bool unseen(const QStringList &args, const QString &dir);

    enum class Outcome {
        Hit,       // the object, dependency file and output are in place; nothing to run
        Absent,    // no entry for this command line: compile, ccache has no better chance
        Miss,      // an entry for other contents, or a damaged one: compile as usual
        Recompile, // an #include would now find another file: compile without any reuse
    };
    struct Lookup {
        Outcome outcome = Outcome::Miss;
        QByteArray output; // on a hit: what the compiler printed, UTF-8
    };

    // `compiler` runs `args` in `dir`. Thread-safe.
    Lookup restore(const QString &compiler, const QStringList &args, const QString &dir);
    // After that compile ended with code 0: keeps what it made. `startedSecs` is the second
    // (since the epoch) in which it started. Thread-safe. False when nothing was kept.
    bool record(const QString &compiler, const QStringList &args, const QString &dir, qint64 startedSecs,
                const QByteArray &output);
    // The end of the build: what was kept is counted and the folder kept within its size.
    void finish();

    // Whether a command line is one this lookup can answer: an object after -o, a dependency
    // file after -MF, the source last, and no option that adds places to look for headers.
    static bool answers(const QStringList &args);

    // The entry file, its format and the two readings of a compile's inputs live in their own
    // files; these names stay for the callers that know them from here.
    using FileDigest = DirectCacheEntry::FileDigest;
    using Probe = DirectCacheEntry::Probe;
    using Entry = DirectCacheEntry::Entry;
    static QByteArray writeEntry(const Entry &e, const QByteArray &key) { return DirectCacheEntry::write(e, key); }
    static std::optional<Entry> readEntry(const QByteArray &bytes, const QByteArray &key)
    {
        return DirectCacheEntry::read(bytes, key);
    }
    static constexpr int KeySize = DirectCacheEntry::KeySize;
    static std::optional<QStringList> readDependencies(const QByteArray &text, const QString &target)
    {
        return DependencyFile::prerequisites(text, target);
    }
    using SourceFacts = SourceScan::Facts;
    static SourceFacts scanSource(const QByteArray &text) { return SourceScan::scan(text); }

    // The entry's file name for a key.
    QString entryPath(const QByteArray &key) const;
    QByteArray key(const QString &compiler, const QStringList &args, const QString &dir) const;

private:
    using Stamp = FileRead::Stamp;
    struct Known {
        Stamp stamp;
        QByteArray digest;
        SourceFacts facts;
    };
    // A regular file's digest and facts, read once per build while its stamp stays.
    std::optional<Known> known(const QString &absolutePath);
    bool isFile(const QString &absolutePath);

    QString m_folder;
    QByteArray m_key;
    QString m_problem;
    QByteArray m_identity;
    QByteArray m_environment;
    qint64 m_maxBytes;
    QMutex m_mutex;
    QHash<QString, Known> m_files;
    QHash<QString, bool> m_probes;
    qint64 m_added = 0;
};
