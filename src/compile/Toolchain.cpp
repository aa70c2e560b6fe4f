#include "Toolchain.h"

#include "OutputLines.h"
#include "Paths.h"
#include "RunCaptured.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {
// The compiler answers these in milliseconds; one that hangs (a broken or planted tool) must not
// hold the window, which asks them on its own thread.
RunOptions QueryOptions()
{
    RunOptions o;
    o.timeLimitMs = 10000;
    return o;
}
} // namespace

namespace Toolchain {

QString compilerIn(const QString &binFolder)
{
    QString b = binFolder;
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return b + Paths::exeName(QStringLiteral("avr-gcc"));
}

QString binFolderOf(const QString &dataDir, const char *toolchainFolder)
{
    return dataDir + QString::fromLatin1(toolchainFolder) + QStringLiteral("/bin");
}

bool tiny10Chosen(const QString &dataDir, bool storedChoice)
{
    return storedChoice && QFileInfo(compilerIn(binFolderOf(dataDir, Tiny10Folder))).isFile();
}

bool ReadGccVersion(const QString &chunk, QString *version)
{
    if (chunk.trimmed().isEmpty())
        return false;
    QString text = chunk;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("gcc version")))
            continue;
        *version = line;
        if (line.toUpper().contains(QLatin1String("WINAVR"))) {
            *version = QStringLiteral("winavr");
            continue;
        }
        break;
    }
    return false;
}

Outcome Discover(const Inputs &in, ToolchainState &state)
{
    Outcome out;
    state.AvrGccBinDir.clear();
    QStringList search = in.path.split(QDir::listSeparator());
    const QString t10 = binFolderOf(in.dataDir, Tiny10Folder);
    const QString standard = binFolderOf(in.dataDir, StandardFolder);
    if (in.tiny10Ticked) {
        if (QFileInfo(compilerIn(t10)).isFile())
            search = {t10};
        else
            out.tiny10Unticked = true;
    } else if (QFileInfo(compilerIn(standard)).isFile()) {
        search = {standard};
    }
    for (const QString &entry : std::as_const(search)) {
        const QString folder = entry.trimmed();
        // An empty entry would mean the current folder: tools are never taken from there.
        if (folder.isEmpty() || QDir::isRelativePath(folder))
            continue;
        out.searched << folder;
        const QString gcc = compilerIn(folder);
        if (!QFileInfo(gcc).isFile())
            continue;
        // The reader sees whole lines: a version line cut by a chunk end would not be found.
        LineSplitter lines;
        RunCaptured(gcc, {QStringLiteral("-v")}, [&](const QString &chunk) {
            const QStringList whole = lines.feed(chunk);
            return !whole.isEmpty() && ReadGccVersion(whole.join(QLatin1Char('\n')), &state.AvrGccVersion);
        }, QueryOptions());
        ReadGccVersion(lines.finish(), &state.AvrGccVersion);
        state.AvrGccBinDir = QDir::cleanPath(folder) + QLatin1Char('/');
        if (!state.AvrGccVersion.isEmpty() && state.AvrGccVersion != QLatin1String("winavr"))
            break;
    }
    state.ToolchainRoot = state.AvrGccBinDir.isEmpty() ? QString() : state.AvrGccBinDir.left(state.AvrGccBinDir.size() - 4);
    return out;
}

ToolchainVerdict Verdict(const ToolchainState &state)
{
    if (state.AvrGccVersion == QLatin1String("winavr"))
        return ToolchainVerdict::Old;
    // The version text outlives a run that found nothing; without a folder nothing can build.
    if (state.AvrGccVersion.isEmpty() || state.AvrGccBinDir.isEmpty())
        return ToolchainVerdict::Missing;
    return ToolchainVerdict::Found;
}

QString LibraryHeaderFolder(const QString &binDir)
{
    if (binDir.isEmpty())
        return QString();
    // Below the toolchain's own tree first (a toolchain unpacked into the data folder).
    const QString own = binDir.left(binDir.size() - 4) + QStringLiteral("avr/include");
    if (QFileInfo::exists(own + QStringLiteral("/avr/io.h")))
        return own;
    QString out;
    RunCaptured(compilerIn(binDir), {QStringLiteral("-E"), QStringLiteral("-Wp,-v"), QStringLiteral("-x"), QStringLiteral("c"),
                                     QStringLiteral("-o"), QProcess::nullDevice(), QProcess::nullDevice()},
                [&out](const QString &chunk) {
                    out += chunk;
                    return false;
                },
                QueryOptions());
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QString folder = QDir::cleanPath(line.trimmed());
        if (line.startsWith(QLatin1Char(' ')) && QFileInfo::exists(folder + QStringLiteral("/avr/io.h")))
            return folder;
    }
    return QString();
}

} // namespace Toolchain
