#pragma once

#include "FileRead.h"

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
// object. One object lives for one build: the digests of the files it read are kept for the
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

    // The entry file.
    struct FileDigest {
        QString path; // as the dependency file names it (relative to the compile's folder)
        QByteArray digest;
        bool operator==(const FileDigest &o) const { return path == o.path && digest == o.digest; }
    };
    struct Probe {
        QString path;   // where a quoted #include looks first
        bool isFile = false;
        bool operator==(const Probe &o) const { return path == o.path && isFile == o.isFile; }
    };
    struct Entry {
        QByteArray key;
        QString date; // yyyyMMdd when a file read __DATE__, else empty
        QList<FileDigest> files;
        QList<Probe> probes;
        QByteArray object, depend, output;
    };
    static QByteArray writeEntry(const Entry &e);
    // nullopt for anything writeEntry() did not write: damage, truncation, another version.
    static std::optional<Entry> readEntry(const QByteArray &bytes);

    // The prerequisites of `target` in the dependency file gcc writes (-MMD -MP), in order, the
    // source first; nullopt when the text is not such a file or uses an escape read otherwise.
    static std::optional<QStringList> readDependencies(const QByteArray &text, const QString &target);

    // What one source or header says that decides whether and how a compile can be reused.
    struct SourceFacts {
        bool timeMacro = false;     // __TIME__ or __TIMESTAMP__
        bool dateMacro = false;     // __DATE__
        bool unknownInclude = false; // an #include whose file cannot be told from the text
        QStringList quoted;         // the names of its #include "..." lines
    };
    static SourceFacts scanSource(const QByteArray &text);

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
    QByteArray m_identity;
    QByteArray m_environment;
    qint64 m_maxBytes;
    QMutex m_mutex;
    QHash<QString, Known> m_files;
    QHash<QString, bool> m_probes;
    qint64 m_added = 0;
};
