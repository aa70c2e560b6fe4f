/*
 * Helpers that every torvane-cli command shares: process-wide stdout/stderr streams, turning a
 * PROJECT argument into a folder and opening it, finding avr-gcc, assembling build options from
 * the registry and torvane.ini, and running a single build to its end. A build command calls these
 * in order: openProject, findCompiler, buildOptions with that compiler, then buildToEnd on a
 * BuildSession over the opened project.
 */
#include "CliProject.h"

#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "Registry.h"
#include "Toolchain.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcessEnvironment>

// Function-local statics, created on first use. Every command writes through these same two
// buffers, which is why callers flush them when the order of output matters.
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}
QTextStream &err()
{
    static QTextStream s(stderr);
    return s;
}

// Examples: "" gives the current folder, and ".../proj/tvproj.tvc" gives ".../proj". An existing
// folder comes back absolute and cleaned. A path that is not a folder, existing or not, yields its
// parent's absolute path.
QString projectFolder(const QString &arg)
{
    const QString given = arg.isEmpty() ? QDir::currentPath() : arg;
    const QFileInfo fi(given);
    return fi.isDir() ? QDir::cleanPath(fi.absoluteFilePath()) : fi.absolutePath();
}

// The checks run in order: the named path exists, it resolves to a folder, that folder holds a
// project file (skipped when create is set), and the session opens it. The first failing check
// writes *error, which must point to a string, and returns false.
bool openProject(ProjectSession &project, const QString &arg, bool create, QString *error)
{
    if (!arg.isEmpty() && !QFileInfo::exists(arg)) {
        *error = QStringLiteral("no such project folder or file: %1").arg(QDir::toNativeSeparators(arg));
        return false;
    }
    const QString folder = projectFolder(arg);
    if (!QFileInfo(folder).isDir()) {
        *error = QStringLiteral("no project folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!create && !ProjectFile::isProject(folder)) {
        *error = QStringLiteral("%1 is not a Torvane project (it holds no tvproj.txt); --create makes it one")
                     .arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!project.open(folder)) {
        *error = project.openError();
        return false;
    }
    return true;
}

Compiler findCompiler(const QString &dataDir)
{
    // Discover fills the whole state, but only the bin folder and the version string are kept.
    ToolchainState state;
    Toolchain::Inputs in;
    in.dataDir = dataDir;
    in.path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    // The stored Tiny10 choice counts only while that toolchain is installed, as in the window.
    in.tiny10Ticked = Toolchain::tiny10Chosen(dataDir, RegReadBool(QStringLiteral("selT10toolchain"), true));
    Toolchain::Discover(in, state);
    return {state.AvrGccBinDir, state.AvrGccVersion};
}

QString compilerText(const Compiler &c)
{
    if (c.binDir.isEmpty())
        return QStringLiteral("no avr-gcc found in the data folder's toolchains or in PATH");
    const QString path = QDir::toNativeSeparators(Toolchain::compilerIn(c.binDir));
    return c.version.isEmpty() ? path : path + QStringLiteral(" (") + c.version.trimmed() + QLatin1Char(')');
}

// compileCache is on only when noCache is false and the ini's compile_cache entry, default true,
// allows it.
BuildOptions buildOptions(const QString &dataDir, const Compiler &compiler, bool noCache)
{
    BuildOptions o;
    o.binDir = compiler.binDir;
    o.warnAsError = RegReadBool(QStringLiteral("warn_as_error"), true);
    o.floatSupport = RegReadBool(QStringLiteral("float_support"), false);
    o.settingsFile = dataDir + QStringLiteral("torvane.ini");
    o.fwPrefixes = IniReadBool(o.settingsFile, QStringLiteral("project"), QStringLiteral("FWprefixes"), false);
    IniReadList(o.settingsFile, QStringLiteral("user_buttons"), QStringLiteral("bt"), o.userButtons);
    // The window's "Compile cache".
    o.compileCache = !noCache && IniReadBool(o.settingsFile, QStringLiteral("Project"), QStringLiteral("compile_cache"), true);
    return o;
}

// The finished handler copies the report and quits the local loop. A refused start returns at
// once, without entering the loop, as a failed report that carries the start's reason.
BuildReport buildToEnd(BuildSession &session, const BuildOptions &options)
{
    BuildReport report;
    QEventLoop loop;
    QObject::connect(&session, &BuildSession::finished, &loop, [&](const BuildReport &r) {
        report = r;
        loop.quit();
    });
    QString refused;
    if (!session.start(options, &refused)) {
        report.failed = true;
        report.error = refused;
        return report;
    }
    loop.exec();
    return report;
}
