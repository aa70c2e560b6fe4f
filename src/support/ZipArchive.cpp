/*
 * Unpacks ZIP archives into a folder, and packs a folder or a list of named files into a ZIP
 * archive, using libzip. Unpacking makes two passes. The first checks every stored name with
 * safeEntryName, and only then does the second write anything; each file goes through QSaveFile,
 * so it replaces the old one only when complete. Packing builds (stored name, disk path) pairs:
 * ZipFolder collects them by walking a folder and ZipFiles takes them as given. writeArchive adds
 * them with addFiles to a ".part" archive, zip_close writes it and a rename puts it in place. On
 * failure the libzip handle is freed, *error is set and false is returned.
 */
#include "ZipArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSaveFile>

#include <zip.h>

namespace ZipArchive {
namespace {

// Text of the handle's last libzip error, for calls that report failure through the handle.
QString zipError(zip_t *z)
{
    return QString::fromUtf8(zip_strerror(z));
}

// A stored name that stays inside the target: relative, no "..", no root, and no ":" anywhere (a
// drive letter, or a name Qt would take for a resource path and resolve outside the target).
bool safeEntryName(const QString &name)
{
    // Empty names, names starting with either slash and any name holding a colon are refused
    // before the name is split.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || name.contains(QLatin1Char(':')))
        return false;
    // Backslashes count as separators here, as they do in UnpackArchive, which turns them into
    // '/'. So a\..\b splits into a, .., b and is refused, while a part such as "..x" is a plain
    // name and passes.
    const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString &p : parts) {
        if (p == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

// The first pass only checks names, so a refused name leaves the target untouched. The second pass
// creates folders and writes files in stored order.
bool UnpackArchive(const QString &archive, const QString &targetFolder, const Progress &progress, QString *error)
{
    int err = 0;
    // ZIP_CHECKCONS makes the open also check the archive's consistency. On failure err holds a
    // libzip code, which becomes text through a zip_error_t because there is no handle to ask.
    zip_t *z = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        *error = QStringLiteral("%1: %2").arg(archive, QString::fromUtf8(zip_error_strerror(&ze)));
        zip_error_fini(&ze);
        return false;
    }
    // For an empty archive n is 0: both loops are skipped and true is returned with nothing
    // written.
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS));
        if (!safeEntryName(name)) {
            *error = QStringLiteral("%1: the entry \"%2\" would land outside %3; nothing was unpacked").arg(archive, name, targetFolder);
            zip_discard(z);
            return false;
        }
    }
    const QDir target(targetFolder);
    // One 64 KiB buffer, reused for every entry's data.
    QByteArray buf(64 * 1024, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // The name used for writing comes from this stat, so a failed stat or a missing name fails
        // the whole unpack.
        if (zip_stat_index(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st) < 0 || !(st.valid & ZIP_STAT_NAME)) {
            *error = QStringLiteral("%1: %2").arg(archive, zipError(z));
            zip_discard(z);
            return false;
        }
        // Backslash separators become '/', so such names land in subfolders, the same way
        // safeEntryName split them.
        const QString name = QString::fromUtf8(st.name).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString out = target.filePath(name);
        // A name ending in '/' is a folder entry: only the folder is made, and no progress is
        // reported for it.
        if (name.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(out)) {
                *error = QStringLiteral("cannot create folder %1").arg(out);
                zip_discard(z);
                return false;
            }
            continue;
        }
        // Parent folders are made for files whose folder entry is absent or comes later in the
        // archive.
        if (!QDir().mkpath(QFileInfo(out).absolutePath())) {
            *error = QStringLiteral("cannot create folder %1").arg(QFileInfo(out).absolutePath());
            zip_discard(z);
            return false;
        }
        zip_file_t *zf = zip_fopen_index(z, zip_uint64_t(i), 0);
        // QSaveFile writes to a temporary file and replaces out only at commit, so a failed entry
        // leaves any existing file of that name as it was.
        QSaveFile f(out);
        if (!zf || !f.open(QIODevice::WriteOnly)) {
            *error = zf ? QStringLiteral("cannot write %1: %2").arg(out, f.errorString())
                        : QStringLiteral("%1: %2").arg(name, zipError(z));
            if (zf)
                zip_fclose(zf);
            zip_discard(z);
            return false;
        }
        zip_int64_t got;
        bool ok = true;
        // zip_fread returns the bytes read, 0 at the end, and -1 on a read or checksum failure. A
        // short write stops the loop with ok false; it is reported once the entry has been closed.
        while ((got = zip_fread(zf, buf.data(), zip_uint64_t(buf.size()))) > 0) {
            if (f.write(buf.constData(), got) != got) {
                ok = false;
                break;
            }
        }
        // The entry's error text is taken before zip_fclose frees the entry.
        if (got < 0) {
            *error = QStringLiteral("%1: %2 in %3").arg(archive, QString::fromUtf8(zip_file_strerror(zf)), name);
            zip_fclose(zf);
            zip_discard(z);
            return false;
        }
        zip_fclose(zf);
        // Without a commit, QSaveFile throws away its temporary file when f goes out of scope, so
        // out is not touched.
        if (!ok || !f.commit()) {
            *error = QStringLiteral("cannot write %1: %2").arg(out, f.errorString());
            zip_discard(z);
            return false;
        }
        // When the external attributes come from Unix, they carry the file mode in their upper 16
        // bits, and 0100 there is the owner's execute bit. When it is set, all three execute bits
        // are added to the file's current permissions.
        if (st.valid & ZIP_STAT_NAME) {
            zip_uint8_t opsys;
            zip_uint32_t attr;
            // Keep the owner's execute bit, so unpacked programs and launchers can run.
            if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX
                && ((attr >> 16) & 0100))
                QFile::setPermissions(out, QFile::permissions(out) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        }
        // A percentage after each file: with 4 entries that is 25, 50, 75 and 100.
        if (progress)
            progress(int((i + 1) * 100 / n));
    }
    // zip_discard closes the read-only handle without writing anything back.
    zip_discard(z);
    return true;
}

namespace {
// Adds each pair in order. A folder path becomes a folder entry under its name. Anything else
// becomes a file entry read from path, deflated at level 9, with mode 0755 when executable and
// 0644 otherwise (0100000 marks a regular file). The first failure stops with *error set; entries
// already added stay in the handle for the caller to discard.
bool addFiles(zip_t *z, const QList<QPair<QString, QString>> &files, QString *error)
{
    for (const auto &[name, path] : files) {
        const QFileInfo fi(path);
        const QByteArray n = name.toUtf8();
        if (fi.isDir()) {
            if (zip_dir_add(z, n.constData(), ZIP_FL_ENC_UTF_8) < 0) {
                *error = zipError(z);
                return false;
            }
            continue;
        }
        // The file is only named here; libzip reads its data when zip_close writes the archive.
        zip_source_t *src = zip_source_file(z, QFile::encodeName(path).constData(), 0, -1); // -1: to the end of the file
        if (!src) {
            *error = QStringLiteral("%1: %2").arg(path, zipError(z));
            return false;
        }
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry rather than fail.
        const zip_int64_t idx = zip_file_add(z, n.constData(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // The caller still owns a source that zip_file_add refused, so it is freed here.
            zip_source_free(src);
            *error = QStringLiteral("%1: %2").arg(path, zipError(z));
            return false;
        }
        zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_DEFLATE, 9);
        zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t((fi.isExecutable() ? 0100755 : 0100644)) << 16);
    }
    return true;
}

// Shared by ZipFolder and ZipFiles; progress may be empty, as it is when ZipFiles calls.
bool writeArchive(const QList<QPair<QString, QString>> &files, const QString &archive, const Progress &progress, QString *error)
{
    // Written beside the target under another name and renamed at the end, so a failure (a full
    // disk, a vanished file) leaves the previous archive, if any, as it was.
    const QString temp = archive + QStringLiteral(".part");
    // Any .part file left by an earlier run is removed before the new one is opened.
    QFile::remove(temp);
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(temp).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        *error = QStringLiteral("cannot create %1").arg(archive);
        return false;
    }
    if (!addFiles(z, files, error)) {
        zip_discard(z);
        QFile::remove(temp);
        return false;
    }
    if (progress) {
        // libzip calls back as writing moves forward, in steps of about 0.01 of the whole. The
        // fraction is rounded to a percentage, so 0.505 shows as 51. The Progress object is
        // reached through the user-data pointer and lives until writeArchive returns, which covers
        // zip_close.
        zip_register_progress_callback_with_state(
            z, 0.01,
            [](zip_t *, double p, void *ud) { (*static_cast<const Progress *>(ud))(int(p * 100 + 0.5)); }, nullptr,
            const_cast<Progress *>(&progress));
    }
    // zip_close does the actual writing. If it fails the handle stays open, so it is freed with
    // zip_discard.
    if (zip_close(z) < 0) {
        *error = QStringLiteral("%1: %2").arg(archive, zipError(z));
        zip_discard(z);
        QFile::remove(temp);
        return false;
    }
    // QFile::rename does not replace an existing file, so the old archive is removed just before
    // the rename.
    QFile::remove(archive);
    if (!QFile::rename(temp, archive)) {
        *error = QStringLiteral("cannot write %1").arg(archive);
        QFile::remove(temp);
        return false;
    }
    return true;
}
} // namespace

// Walks the folder with hidden and system entries included. Paths are stored relative to folder,
// with a trailing '/' for folders. The pairs are then sorted so the archive's order does not
// depend on the walk; "a/" sorts before "a/b" because it is a prefix.
bool ZipFolder(const QString &folder, const QString &archive, const Progress &progress, QString *error)
{
    const QDir base(folder);
    const QString archiveAbs = QFileInfo(archive).absoluteFilePath();
    QList<QPair<QString, QString>> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo fi = it.fileInfo();
        // The archive itself (or its part file) may be saved inside the project.
        if (fi.absoluteFilePath() == archiveAbs || fi.absoluteFilePath() == archiveAbs + QStringLiteral(".part"))
            continue;
        // Symbolic links to folders are left out.
        if (fi.isSymLink() && fi.isDir())
            continue;
        QString rel = base.relativeFilePath(path);
        if (fi.isDir())
            rel += QLatin1Char('/');
        files.append({rel, path});
    }
    std::sort(files.begin(), files.end());
    return writeArchive(files, archive, progress, error);
}

// No progress callback here: writeArchive gets an empty Progress.
bool ZipFiles(const QList<QPair<QString, QString>> &nameAndPath, const QString &archive, QString *error)
{
    return writeArchive(nameAndPath, archive, {}, error);
}

} // namespace ZipArchive
