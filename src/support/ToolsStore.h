#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The tools Torvane carries, kept in a store file beside the executable and written out by
// name. The store file: "TVSTORE1", a 4-byte little-endian count, then per item its name and
// file name (each a 2-byte little-endian length and UTF-8 text) and its data: a 4-byte
// little-endian length N and N bytes of a zlib stream that inflates to a 4-byte little-endian
// size followed by the file's bytes.
namespace ToolsStore {

struct Item {
    QString name;
    QString fileName;
    QByteArray data; // N + zlib stream, as stored
};

// Where the store is read from: beside the executable unless set (tests set their own).
QString storeFile();
void setStoreFile(const QString &path);

QByteArray packItem(const QByteArray &fileBytes);
bool unpackItem(const QByteArray &itemData, QByteArray *fileBytes, QString *error);
bool readStore(const QString &path, QList<Item> *items, QString *error);
bool writeStore(const QString &path, const QList<Item> &items, QString *error);

// Writes the stored item `name` to `target` as one whole file (replacing one of that name);
// false with *error when the store or the item is missing or damaged, or the file cannot be
// written. A file that was there stays as it was when anything fails.
bool SaveStoredItem(const QString &name, const QString &target, QString *error = nullptr);
// Whether the store holds an item of that name (a build may leave some tools out).
bool StoredItemCarried(const QString &name);
// Writes "avrdude.zip" to the temporary folder and unpacks it into `folder`.
bool ExtractAvrdudePackage(const QString &folder, QString *error = nullptr);
// The files of the avrdude package that start-up checks for.
QStringList avrdudePackageFiles();

} // namespace ToolsStore
