#pragma once

#include <QProcessEnvironment>

#include <optional>
#include <QString>
#include <QStringList>

#include <functional>

// Runs one program with its arguments (never through a shell, so no file or project name can
// change what runs), merges its output channels and hands the output to `callback` in chunks
// of at most 2400 bytes. A chunk may end in the middle of a line. The callback returns true to
// stop reading (the program is then ended, with what it started). The calling thread waits for
// the program without running its event loop, so no event of the caller is handled meanwhile:
// a long run belongs in a worker thread that reports its end (the build runs its flash
// measurement so); the window calls it only for short queries (the compiler's version, its
// include folders).
struct RunResult {
    bool started = false;
    bool crashed = false;
    bool stopped = false; // the callback asked to stop
    bool timedOut = false; // ended at RunOptions::timeLimitMs
    int exitCode = -1;
    QString error;        // why it could not start, or how it ended badly
    bool ok() const { return started && !crashed && !stopped && exitCode == 0; }
};

struct RunOptions {
    QString workingDirectory;
    // Unset: the program's own environment.
    std::optional<QProcessEnvironment> environment;
    // Standard output goes to this file instead of the callback (a shell's "> file").
    QString standardOutputFile;
    // A program still running after this many milliseconds is ended with what it started (0: no
    // limit): a short query from the window must not hold it for long whatever the tool does.
    int timeLimitMs = 0;
};

using OutputCallback = std::function<bool(const QString &chunk)>;

inline constexpr int OutputChunkBytes = 2400;

RunResult RunCaptured(const QString &program, const QStringList &arguments, const OutputCallback &callback,
                      const RunOptions &options = {});

// The command as a user would type it, for the console: the program quoted, then the
// arguments, each quoted when it holds a space.
QString CommandText(const QString &program, const QStringList &arguments);
