#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The compile cache's folders and files are the user's alone: whatever the umask, a folder is
// made 0700 and a file 0600, nothing is entered or opened through a symbolic link, and a folder
// or file that another user owns is refused. Another local user can then neither read what the
// builds keep nor plant an object that a build would link.
namespace CacheFolder {

// Makes `path` (its parent must exist) a private folder of this user, or takes the one that is
// there when it is a real folder owned by this user (its mode is narrowed to 0700). False with
// *why (a sentence naming the folder) otherwise: a link, a file, another user's folder.
bool makePrivate(const QString &path, QString *why = nullptr);

// Whether `path` is a real folder (not a link) owned by this user.
bool isPrivate(const QString &path);

// The content of a regular file owned by this user, opened without following a link and
// without blocking; nullopt for anything else or beyond `limit` bytes.
std::optional<QByteArray> readOwn(const QString &path, qint64 limit);

// Writes `data` to `path` as a 0600 file beside it that is then renamed over it, so a reader
// sees the old or the new content and a link planted at `path` is replaced, not followed.
bool writeOwn(const QString &path, const QByteArray &data);

} // namespace CacheFolder
