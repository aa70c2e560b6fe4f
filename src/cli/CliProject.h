#pragma once

#include "BuildSession.h"

#include <QString>
#include <QTextStream>

class ProjectSession;

// What the commands of torvane-cli share: its output streams, opening the project a command
// names and the build's compiler and options, chosen as the window chooses them.
QTextStream &out();
QTextStream &err();

// The project folder PROJECT names: the folder itself or the folder of a file in it; the
// current folder when empty.
QString projectFolder(const QString &arg);

// Opens the project PROJECT names. A folder that holds no project file is refused, so a command
// run in the wrong folder writes nothing there, unless `create` says to make it a project.
bool openProject(ProjectSession &project, const QString &arg, bool create, QString *error);

// The compiler the build runs, as the window would choose it.
struct Compiler {
    QString binDir;  // ends in a separator; empty when none was found (the build then looks in PATH)
    QString version; // the "gcc version" line
};

Compiler findCompiler(const QString &dataDir);
QString compilerText(const Compiler &c);
BuildOptions buildOptions(const QString &dataDir, const Compiler &compiler, bool noCache = false);

// One build to its end: started, then this program's own loop turns until the session reports
// finished. A refused start is a failed report with the reason.
BuildReport buildToEnd(BuildSession &session, const BuildOptions &options);
