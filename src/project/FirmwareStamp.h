#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// The firmware version stamp: tv_build.c and tv_build.h in the project folder, and the build
// counter in the project file. Static throughout: the stamp lives in the project's files, so
// there is no state to hold between calls.
class FirmwareStamp
{
public:
    static QStringList sourceLines(); // the 30 lines of tv_build.c
    static QStringList headerLines(const QString &mcuName, const QString &fCpu, const QString &date);

    static QString sourcePath(const QString &projectDir);
    static QString headerPath(const QString &projectDir);

    // Writes lines as 8-bit text with CR LF after each.
    static bool writeLines(const QString &path, const QStringList &lines);

    // Writes tv_build.c and tv_build.h for the project (the "FW" command and a new project). A
    // file the user already has is replaced only when `overwrite` answers its question yes; what
    // was kept or could not be written goes to `notes`. False when a file could not be written.
    static bool generate(const QString &projectDir, const QString &mcuName, const QString &fCpu, const QString &date,
                         const std::function<bool(const QString &question)> &overwrite, QStringList *notes);

    struct Values {
        QString version, number, date, time;
        bool prefixes = false;
    };
    // Rewrites the four stamp lines of tv_build.c; other lines stay as they are. Returns true when
    // the file changed (and was written).
    static bool RefreshStamp(const QString &projectDir, const Values &v);

    // The label "FW ver: 1.0.0 build 7" and its hint, from the project file.
    struct Label {
        QString text;
        QString hint;
    };
    static Label FwLabel(const QString &projectDir);

    // The build counter: +1 at a build's start (returns the new number), back by one after a
    // failed build.
    static int IncrementBuildNumber(const QString &projectDir, QString *version);
    static void DecrementBuildNumber(const QString &projectDir);
};
