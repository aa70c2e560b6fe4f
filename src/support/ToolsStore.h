#pragma once

#include <QString>

// The tools the program carries with it and writes into the data folder. The store's file and
// its items come with the toolchain work; until then every item is reported as not carried.
namespace ToolsStore {

// Writes the stored item `name` to `target`; false (with *error) when the item is not carried or
// cannot be written.
bool SaveStoredItem(const QString &name, const QString &target, QString *error = nullptr);
// Unpacks the stored avrdude package into `folder`, replacing files of the same name.
bool ExtractAvrdudePackage(const QString &folder, QString *error = nullptr);

} // namespace ToolsStore
