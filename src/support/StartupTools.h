#pragma once

#include <QString>

// The data folder and the tools the program carries, made ready at every start.
namespace StartupTools {

// Makes the data folder and its datasheet folder and checks that the data folder takes files;
// the reason when it cannot, empty when all is well.
QString prepareDataFolder(const QString &dataDir);

// Writes out the carried tools that went missing from the data folder (the terminal, AStyle,
// the avrdude package, that one also when `renewAvrdude`), and the UPDI avrdude with its
// configuration into this user's own temporary folder, where they are written at every start.
// A tool this build does not carry is only logged. Empty, or why a folder could not be made.
QString extractTools(const QString &dataDir, const QString &dataDirShort, bool renewAvrdude);

// The scratch project of a "v-usb" start: an empty main.c in this user's own temporary folder
// (a folder or link of another user's under that name in the shared one would be opened, and its
// main.c emptied). The folder, or empty when it cannot be made.
QString scratchProject();

} // namespace StartupTools
