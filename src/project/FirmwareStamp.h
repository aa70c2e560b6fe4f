#pragma once

#include <QString>
#include <QStringList>

// The firmware version stamp: tv_build.c and tv_build.h in the project folder, and the build
// counter in the project file.
namespace FirmwareStamp {

QStringList sourceLines(); // the 30 lines of tv_build.c
QStringList headerLines(const QString &mcuName, const QString &fCpu, const QString &date);

QString sourcePath(const QString &projectDir);
QString headerPath(const QString &projectDir);

// Writes lines as 8-bit text with CR LF after each.
bool writeLines(const QString &path, const QStringList &lines);

struct Values {
    QString version, number, date, time;
    bool prefixes = false;
};
// Rewrites the four stamp lines of tv_build.c; other lines stay as they are. Returns true when
// the file changed (and was written).
bool RefreshStamp(const QString &projectDir, const Values &v);

// The label "FW ver: 1.0.0 build 7" and its hint, from the project file.
struct Label {
    QString text;
    QString hint;
};
Label FwLabel(const QString &projectDir);

// The build counter: +1 at a build's start (returns the new number), back by one after a
// failed build.
int IncrementBuildNumber(const QString &projectDir, QString *version);
void DecrementBuildNumber(const QString &projectDir);

} // namespace FirmwareStamp
