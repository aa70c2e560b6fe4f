#pragma once

#include <QString>
#include <QStringList>

// Finding the AVR GCC toolchain: the folders below the data folder first, then PATH.
struct ToolchainState {
    QString AvrGccBinDir;  // ends in a separator; empty when none was found
    QString AvrGccVersion; // the "gcc version" line, "winavr", or empty
    QString ToolchainRoot; // AvrGccBinDir without its last folder ("bin/")
};

enum class ToolchainVerdict { Found, Old, Missing };

namespace Toolchain {

inline constexpr const char *StandardFolder = "AVR Toolchain";
inline constexpr const char *Tiny10Folder = "AVR ToolchainT10";

QString compilerIn(const QString &binFolder); // binFolder + "avr-gcc" (+ suffix)
QString binFolderOf(const QString &dataDir, const char *toolchainFolder);

// The version reader: looks at one chunk of `avr-gcc -v` output; returns false (never stops).
bool ReadGccVersion(const QString &chunk, QString *version);

struct Inputs {
    QString dataDir;   // ends in a separator
    QString path;      // the PATH variable
    bool tiny10Ticked = false;
};
struct Outcome {
    bool tiny10Unticked = false; // the Tiny10 toolchain is gone: untick and hide the box
    QStringList searched;
};

// Whether the Tiny10 toolchain is the one to use: the stored choice counts only while that
// toolchain is installed (the window hides and clears its box otherwise). The window and the
// command line both ask this, so they build with the same compiler.
bool tiny10Chosen(const QString &dataDir, bool storedChoice);

// Runs discovery into `state` (AvrGccVersion keeps its last value when no compiler answers).
Outcome Discover(const Inputs &in, ToolchainState &state);
ToolchainVerdict Verdict(const ToolchainState &state);

// The folder that holds the C library's headers (avr/io.h) for the compiler in binDir, as the
// compiler itself reports its include search list; empty when it cannot tell.
QString LibraryHeaderFolder(const QString &binDir);

} // namespace Toolchain
