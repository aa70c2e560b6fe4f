#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Installing a downloaded toolchain archive into the data folder.
namespace ToolchainInstall {

enum class Kind { Standard, Tiny10 };

QString folderName(Kind kind);  // "AVR Toolchain" / "AVR ToolchainT10"
QString archiveName(Kind kind); // "avr_toolchain.zip" / "avr_toolchain_t10.zip"
QUrl sourceUrl(const QString &server, Kind kind);

// Unpacks `archive` (which holds the toolchain's top folder) into dataDir. The installed
// toolchain is replaced only when the whole archive unpacked and holds a compiler, so a broken
// archive or a full disk leaves the previous toolchain as it was. Writes avr_custom.txt.
bool Install(Kind kind, const QString &dataDir, const QString &archive, const std::function<void(int)> &progress,
             QString *error);

} // namespace ToolchainInstall
