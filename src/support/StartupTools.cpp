/*
 * Prepares the data folder and writes the carried tools into it at start-up, taking each tool from
 * ToolsStore only when its file is absent. A folder that cannot be created stops the step, and the
 * reason comes back as the return value. A tool that cannot be written is only logged, so start-up
 * goes on. The UPDI avrdude and the scratch project go under Paths::privateTempPath, and both are
 * skipped when that path is empty.
 */
#include "StartupTools.h"

#include "Paths.h"
#include "ToolsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcStartupTools, "torvane.support.startup")

namespace {
QString cannotCreate(const QString &path)
{
    return QStringLiteral("Cannot create directory %1").arg(QDir::toNativeSeparators(path));
}

// Start-up goes on to the deferred start either way: a tool that cannot be written is logged.
void saveStored(const QString &item, const QString &target)
{
    QString error;
    if (!ToolsStore::SaveStoredItem(item, target, &error))
        qCInfo(lcStartupTools) << error;
}
} // namespace

QString StartupTools::prepareDataFolder(const QString &dataDir)
{
    // dataDir must end with a separator, because the probe's name and "ucPDF/" are appended to it
    // directly.
    if (!QDir().mkpath(dataDir))
        return cannotCreate(dataDir);
    // mkpath also succeeds on a folder that already exists but is read-only, so opening a file for
    // writing is what shows the folder takes files.
    QFile probe(dataDir + QStringLiteral(".write-test"));
    if (!probe.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write to %1").arg(QDir::toNativeSeparators(dataDir));
    probe.close();
    probe.remove();
    const QString pdf = dataDir + QStringLiteral("ucPDF/");
    return QDir().mkpath(pdf) ? QString() : cannotCreate(pdf);
}

QString StartupTools::extractTools(const QString &dataDir, const QString &dataDirShort, bool renewAvrdude)
{
    if (!QFileInfo::exists(dataDir + Paths::exeName(QStringLiteral("putty"))))
        saveStored(QStringLiteral("putty_v071.exe"), dataDirShort + Paths::exeName(QStringLiteral("putty")));
    const QString astyle = dataDir + QStringLiteral("AStyle/");
    if (!QDir().mkpath(astyle))
        return cannotCreate(astyle);
    if (!QFileInfo::exists(astyle + Paths::exeName(QStringLiteral("AStyle"))))
        saveStored(QStringLiteral("AStyle.exe"), astyle + Paths::exeName(QStringLiteral("AStyle")));
    const QString avrdudeDir = dataDir + QStringLiteral("avrdude/");
    if (!QDir().mkpath(avrdudeDir))
        return cannotCreate(avrdudeDir);
    // The temporary tool folder is this user's own: in the shared one, another user could hold
    // the name or swap the tool that is written there.
    if (const QString scratch = Paths::privateTempPath(); !scratch.isEmpty()) {
        if (!QDir().mkpath(scratch + QStringLiteral("avrdude/")))
            return cannotCreate(scratch + QStringLiteral("avrdude/"));
        // These two are written at every start when a private temporary path exists, unlike the
        // data-folder tools, which are written only when absent.
        saveStored(QStringLiteral("avrdude_updi.conf"), scratch + QStringLiteral("avrdude/avrdude.conf"));
        saveStored(QStringLiteral("avrdude_updi.exe"), scratch + QStringLiteral("avrdude/") + Paths::exeName(QStringLiteral("avrdude_updi")));
    }
    // missing becomes true at the first absent package file; from then on the || skips the
    // remaining exists checks.
    bool missing = false;
    for (const QString &f : ToolsStore::avrdudePackageFiles())
        missing = missing || !QFileInfo::exists(avrdudeDir + f);
    if (renewAvrdude || missing) {
        QString error;
        if (!ToolsStore::ExtractAvrdudePackage(avrdudeDir, &error))
            qCInfo(lcStartupTools) << error;
    }
    // Empty even when the package extraction failed, because that failure is only logged.
    return QString();
}

QString StartupTools::scratchProject()
{
    const QString base = Paths::privateTempPath();
    if (base.isEmpty())
        return QString();
    const QString scratch = base + QStringLiteral("tvcp_tmp");
    QDir().mkpath(scratch);
    // mkpath's result alone is not enough: the path must be a real folder and not a link before
    // main.c is opened inside it.
    if (!QFileInfo(scratch).isDir() || QFileInfo(scratch).isSymLink())
        return QString();
    QFile main(scratch + QStringLiteral("/main.c"));
    // Truncate empties a main.c left from an earlier run; the file is closed when main goes out of
    // scope, which leaves it zero bytes long.
    if (!main.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    return scratch;
}
