/*
 * Names the two toolchain kinds, their archives and the URL to fetch them from. Install unpacks an
 * archive into a temporary folder inside the data folder and checks that it holds the compiler. It
 * then swaps the old installation out by renaming and the new one in. Last, it writes the new bin
 * folder to avr_custom.txt.
 */
#include "ToolchainInstall.h"

#include "Paths.h"
#include "Toolchain.h"
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace ToolchainInstall {

QString folderName(Kind kind)
{
    return QString::fromLatin1(kind == Kind::Standard ? Toolchain::StandardFolder : Toolchain::Tiny10Folder);
}

QString archiveName(Kind kind)
{
    return kind == Kind::Standard ? QStringLiteral("avr_toolchain.zip") : QStringLiteral("avr_toolchain_t10.zip");
}

QUrl sourceUrl(const QString &server, Kind kind)
{
    // Trailing slashes are trimmed, so "server/" and "server" give the same URL.
    QString s = server.trimmed();
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return QUrl(s + QStringLiteral("/download/velor_updates/torvane/") + archiveName(kind));
}

bool Install(Kind kind, const QString &dataDir, const QString &archive, const std::function<void(int)> &progress,
             QString *error)
{
    const QString folder = folderName(kind);
    // Unpacked beside its final place (same file system, so the swap is a rename).
    QTemporaryDir staging(dataDir + QStringLiteral(".unpack-XXXXXX"));
    if (!staging.isValid()) {
        *error = QStringLiteral("cannot create a folder in %1").arg(QDir::toNativeSeparators(dataDir));
        return false;
    }
    if (!ZipArchive::UnpackArchive(archive, staging.path(), progress, error))
        return false;
    const QString unpacked = staging.path() + QLatin1Char('/') + folder;
    // The archive is checked before the installed folder is touched, so a wrong archive leaves the
    // current toolchain in place.
    if (!QFileInfo(Toolchain::compilerIn(unpacked + QStringLiteral("/bin"))).isFile()) {
        *error = QStringLiteral("%1 holds no %2/bin/%3").arg(QFileInfo(archive).fileName(), folder, Paths::exeName(QStringLiteral("avr-gcc")));
        return false;
    }
    const QString installed = dataDir + folder;
    // The old installation is moved into the staging folder, and QTemporaryDir deletes it together
    // with the staging folder on return.
    const QString old = staging.path() + QStringLiteral("/.previous");
    if (QFileInfo::exists(installed) && !QDir().rename(installed, old)) {
        *error = QStringLiteral("cannot replace %1").arg(QDir::toNativeSeparators(installed));
        return false;
    }
    if (!QDir().rename(unpacked, installed)) {
        // Puts the previous installation back when the new one cannot take its place.
        QDir().rename(old, installed);
        *error = QStringLiteral("cannot move the toolchain to %1").arg(QDir::toNativeSeparators(installed));
        return false;
    }
    // QSaveFile replaces the file only on commit. If the file cannot be opened, the install still
    // reports success.
    QSaveFile custom(dataDir + QStringLiteral("avr_custom.txt"));
    if (custom.open(QIODevice::WriteOnly)) {
        custom.write(QDir::toNativeSeparators(installed + QStringLiteral("/bin")).toLocal8Bit() + "\r\n");
        custom.commit();
    }
    return true;
}

} // namespace ToolchainInstall
