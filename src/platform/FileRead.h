#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reading a file that comes from outside (a project folder, the settings, a file opened in a tab)
// whole. Only a regular file is read, and only up to a limit: a FIFO would block the open until
// some writer comes, a device such as /dev/zero never ends, and opening a serial device may
// reset the board behind it. A symbolic link is followed; what it points to must be a regular file.
namespace FileRead {

// Settings, project files, the recent list: text a user writes by hand.
inline constexpr qint64 SettingsLimit = 4 * 1024 * 1024;
// Sources and other files shown in an editor tab.
inline constexpr qint64 SourceLimit = 64 * 1024 * 1024;

enum class Status { Ok, Missing, NotAFile, TooLarge, Unreadable };

struct Result {
    Status status = Status::Missing;
    QByteArray data;
    QString error; // a sentence for the user that names the file; empty when Ok or Missing
    bool ok() const { return status == Status::Ok; }
};

// Reads `path` whole when it is a regular file of at most `maxBytes`; never blocks on what is
// not a regular file and never reads more than maxBytes + 1 bytes.
Result readWhole(const QString &path, qint64 maxBytes);

// Why `path` would not be read whole (the same sentence as readWhole's error), without reading
// it; empty when it would be read or does not exist.
QString problem(const QString &path, qint64 maxBytes);

// What tells one version of a regular file from another without reading it: where it lives
// (device and inode), its size and the times of its last change, to the nanosecond where the
// file system keeps them. Two equal stamps of a path taken around a read mean the read saw one
// version.
struct Stamp {
    qint64 device = 0, inode = 0, size = -1, mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
    }
};
// nullopt when `path` (links followed) is no regular file.
std::optional<Stamp> stampOf(const QString &path);

} // namespace FileRead
