#pragma once

#include <QString>

#include <functional>

// ZIP archives (libzip): packing a folder at the highest compression with UTF-8 names, and
// unpacking one into a folder. Progress goes to the callback as a percentage.
namespace ZipArchive {

using Progress = std::function<void(int percent)>;

// Unpacks every entry into targetFolder, keeping the stored folders and replacing files of the
// same name. An entry whose path would land outside the target (a "../", an absolute path, or a
// ":" anywhere in it) refuses the whole archive before anything is written. False with *error on any failure.
bool UnpackArchive(const QString &archive, const QString &targetFolder, const Progress &progress, QString *error);

// Packs every file and folder below `folder` (paths relative to it) into `archive`, replacing a
// file of that name. Written to a temporary name first, so a failure leaves no half archive.
bool ZipFolder(const QString &folder, const QString &archive, const Progress &progress, QString *error);

// Packs the given files under the given names (for the tools store's packages).
bool ZipFiles(const QList<QPair<QString, QString>> &nameAndPath, const QString &archive, QString *error);

} // namespace ZipArchive
