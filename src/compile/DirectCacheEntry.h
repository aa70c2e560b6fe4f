#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One entry of the compile lookup as it lies in its file (format version 2): what a compile read
// and found, and what it made, closed by an HMAC-SHA256 under the folder's key.
namespace DirectCacheEntry {

struct FileDigest {
    QString path; // as the dependency file names it (relative to the compile's folder)
    QByteArray digest;
    bool operator==(const FileDigest &o) const { return path == o.path && digest == o.digest; }
};
struct Probe {
    QString path; // where a quoted #include looks first
    bool isFile = false;
    bool operator==(const Probe &o) const { return path == o.path && isFile == o.isFile; }
};
struct Entry {
    QByteArray key;
    QString date; // yyyyMMdd when a file read __DATE__, else empty
    QList<FileDigest> files;
    QList<Probe> probes;
    QByteArray object, depend, output;
};

// The entry's bytes, authenticated with `key`.
QByteArray write(const Entry &e, const QByteArray &key);
// nullopt for anything write() did not write with `key`: damage, truncation, another version,
// another key or none.
std::optional<Entry> read(const QByteArray &bytes, const QByteArray &key);
inline constexpr int KeySize = 32;

} // namespace DirectCacheEntry
