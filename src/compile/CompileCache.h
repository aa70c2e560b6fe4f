#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The compile cache: the compiles of a build go through ccache (after Torvane's own lookup,
// DirectCache, which answers most of them), so a source whose command line, compiler and
// headers are unchanged costs a lookup instead of a compile. The build still
// starts from an empty Release; only the compiler's work is reused.
//
// The cache lives in the user's cache folder with a size limit of its own. What decides a hit
// is set for the child alone, so the user's own ccache settings (environment or ccache.conf) can
// neither loosen the checks nor move the cache:
// - the exact command line and the source (ccache's direct mode);
// - every project header the compile read, from the dependency file the build writes anyway
//   (depend mode: no second preprocessor run on a miss, so a cold build costs what it did);
// - the toolchain: the content of the compiler driver, and the size and time of the compiler
//   proper and of every file in its system include folders and device specs, which the
//   dependency file (-MMD) leaves out;
// - no sloppiness: a source or header that uses __TIME__ is compiled every time, __DATE__ once
//   a day.
class CompileCache
{
public:
    // ccache in PATH (never the current folder); empty when it is not installed.
    static QString findLauncher();
    static bool available() { return !findLauncher().isEmpty(); }
    // <user's cache folder>/Torvane/compile-cache
    static QString defaultFolder();
    // The folder holds at most 2 GB: half for ccache, half for Torvane's own lookup in front of
    // it (DirectCache), whose entries hold what ccache's results hold.
    static constexpr const char *MaxSize = "1G";

    // Ready to run the compiler of binDir (empty: the avr-gcc in PATH) through the cache kept in
    // `folder`; nullopt with *why when it cannot be used (no ccache, a folder that cannot be
    // written, a compiler that does not answer). Reads the toolchain once.
    static std::optional<CompileCache> prepare(const QString &binDir, const QString &folder, QString *why);

    const QString &launcher() const { return m_launcher; }
    const QString &compiler() const { return m_compiler; }
    const QString &folder() const { return m_folder; }
    // The toolchain's identity as ccache gets it ("string:" + a digest).
    const QString &compilerCheck() const { return m_check; }

    // The environment of one compile, whose outcome ccache writes to `statsLog`.
    QProcessEnvironment environment(const QString &statsLog) const;
    // The compiles' environment without a stats log.
    const QProcessEnvironment &baseEnvironment() const { return m_base; }

    // Whether Torvane's own lookup (DirectCache) answers before ccache is started; off only to
    // measure ccache alone.
    bool directLookup() const { return m_direct; }
    void setDirectLookup(bool on) { m_direct = on; }

    // Whether the compile that wrote `statsLog` took its products from the cache.
    static bool wasReused(const QString &statsLog);
    // The same, from the log's text: one counter name per line, "#" lines naming the source.
    static bool logSaysReused(const QByteArray &log);

    // What `avr-gcc -v -E` says the compiler reads besides the sources: the programs it runs
    // (compiler proper, assembler when found in its COMPILER_PATH) and the folders of its system
    // headers and device specs.
    struct ToolchainFiles {
        QStringList programs;
        QStringList folders;
    };
    static ToolchainFiles readVerboseOutput(const QString &text);

    // The digest of what the compiler of `compiler` reads besides the sources: its driver's
    // content, its compiler proper and assembler, and its system headers and device specs.
    // Empty when the compiler cannot be run.
    static QString toolchainIdentity(const QString &compiler);

private:
    QString m_launcher, m_compiler, m_folder, m_check;
    QProcessEnvironment m_base;
    bool m_direct = true;
};

// How many compiles of one build came from the cache.
struct CompileCacheReport {
    bool used = false;   // the compiles went through the cache
    int compiles = 0;    // compiles run through it
    int reused = 0;      // of them, taken from the cache
    int direct = 0;      // of those, answered by Torvane's own lookup without starting ccache
    QStringList reusedSources; // the source arguments of those, in the order they finished
    QString note;        // why the cache was not used, when it was asked for

    // "Compile cache: 38 of 40 compiles reused", or the reason it was off; empty when not asked.
    QString consoleLine() const;
};
