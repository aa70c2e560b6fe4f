/*
 * Reads, writes and unpacks the single store file that holds the carried tools. readStore splits
 * the file into items and keeps each item's data still packed. SaveStoredItem looks an item up by
 * name, inflates it with unpackItem and writes it through QSaveFile. packItem and writeStore build
 * the same layout. Each public call reads the whole store again from storeFile(), and a path given
 * to setStoreFile takes the place of the default.
 */
#include "ToolsStore.h"

#include "Paths.h"
#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace ToolsStore {
namespace {
// Empty until setStoreFile is called; after that, storeFile() returns it as it is.
QString g_storeFile;
// Eight characters: readStore starts reading at offset 8 and writeStore copies exactly 8 bytes of
// it.
constexpr char Magic[] = "TVSTORE1";
// No tool of ours comes near this; a larger size means a damaged or hostile store.
constexpr quint32 MaxItemBytes = 256u * 1024 * 1024;

void putU32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}
void putText(QByteArray &b, const QString &s)
{
    const QByteArray u = s.toUtf8();
    char c[2];
    qToLittleEndian(quint16(u.size()), c);
    b.append(c, 2);
    b.append(u);
}

// Reads little-endian fields from an array it holds by reference, so the array must outlive the
// Reader. Once ok is false it stays false and later reads return empty values, so callers can
// check ok once after a group of reads.
struct Reader {
    const QByteArray &b;
    int pos = 0;
    bool ok = true;
    quint32 u32()
    {
        if (pos + 4 > b.size()) {
            ok = false;
            return 0;
        }
        const quint32 v = qFromLittleEndian<quint32>(b.constData() + pos);
        pos += 4;
        return v;
    }
    QByteArray bytes(qint64 n)
    {
        // pos + n is computed as qint64, so a huge length from a damaged u32 cannot wrap round and
        // pass the size check.
        if (n < 0 || pos + n > b.size()) {
            ok = false;
            return {};
        }
        const QByteArray r = b.mid(pos, int(n));
        pos += int(n);
        return r;
    }
    QString text()
    {
        if (pos + 2 > b.size()) {
            ok = false;
            return {};
        }
        const quint16 n = qFromLittleEndian<quint16>(b.constData() + pos);
        pos += 2;
        // When bytes() fails it clears ok and returns an empty array, so the text is then empty
        // too.
        return QString::fromUtf8(bytes(n));
    }
};
} // namespace

QString storeFile()
{
    if (!g_storeFile.isEmpty())
        return g_storeFile;
    // Beside the program in a build folder; installed, in the data folder of its prefix.
    const QString dir = QFileInfo(Paths::programPath()).absolutePath();
    const QString beside = dir + QStringLiteral("/torvane-tools.dat");
    const QString installed = QDir::cleanPath(dir + QStringLiteral("/../share/torvane/torvane-tools.dat"));
    // When neither file exists, the path beside the program is returned, so the "missing" message
    // names that path.
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : installed;
}

void setStoreFile(const QString &path)
{
    g_storeFile = path;
}

QByteArray packItem(const QByteArray &fileBytes)
{
    QByteArray plain;
    // The size prefix goes inside the compressed data, so that unpackItem can check the inflated
    // length against it.
    putU32(plain, quint32(fileBytes.size()));
    plain += fileBytes;
    uLongf len = compressBound(uLong(plain.size()));
    QByteArray z(int(len), 0);
    // Level 9 is zlib's strongest compression. For example, a 10-byte file gives 14 plain bytes,
    // and a compressed stream of L bytes becomes an item of 4 + L bytes.
    compress2(reinterpret_cast<Bytef *>(z.data()), &len, reinterpret_cast<const Bytef *>(plain.constData()), uLong(plain.size()), 9);
    z.resize(int(len));
    QByteArray out;
    putU32(out, quint32(z.size()));
    return out + z;
}

bool unpackItem(const QByteArray &itemData, QByteArray *fileBytes, QString *error)
{
    Reader r{itemData};
    // n is the compressed length that packItem wrote in front of the stream.
    const quint32 n = r.u32();
    const QByteArray stream = r.bytes(n);
    if (!r.ok) {
        *error = QStringLiteral("the item is cut short");
        return false;
    }
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        *error = QStringLiteral("zlib cannot start");
        return false;
    }
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream.constData()));
    zs.avail_in = uInt(stream.size());
    QByteArray out;
    char buf[64 * 1024];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buf, int(sizeof buf - zs.avail_out));
        // The limit counts the 4-byte size prefix as well. Inflation stops once the output passes
        // MaxItemBytes of file data plus that prefix, whatever the stream itself claims.
        if (quint32(out.size()) > MaxItemBytes + 4) {
            rc = Z_DATA_ERROR;
            break;
        }
        // Inflate has used all the input and left output space free, yet the stream has not ended:
        // the data stops before the stream does, so the loop ends with an error.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            rc = Z_BUF_ERROR; // the stream ended early
            break;
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        *error = QStringLiteral("the item's compressed data is damaged");
        return false;
    }
    Reader p{out};
    const quint32 size = p.u32();
    // For example, a 10-byte file inflates to 14 bytes, and its prefix must then read 10.
    if (!p.ok || size != quint32(out.size() - 4)) {
        *error = QStringLiteral("the item's size does not match its data");
        return false;
    }
    *fileBytes = out.mid(4);
    return true;
}

bool readStore(const QString &path, QList<Item> *items, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the tools store %1 is missing").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QByteArray all = f.readAll();
    if (!all.startsWith(Magic)) {
        *error = QStringLiteral("%1 is not a tools store").arg(QDir::toNativeSeparators(path));
        return false;
    }
    Reader r{all, 8};
    const quint32 count = r.u32();
    items->clear();
    for (quint32 i = 0; i < count && r.ok; ++i) {
        Item it;
        it.name = r.text();
        it.fileName = r.text();
        // at marks the item's length field, so data keeps the 4-byte N together with the stream.
        // That is the form packItem returns and unpackItem takes.
        const int at = r.pos;
        const quint32 n = r.u32();
        r.bytes(n);
        it.data = all.mid(at, r.pos - at);
        // An item that is cut short is dropped and leaves ok false. That ends the loop and turns
        // the whole read into an error, with items holding only the complete items read before it.
        if (r.ok)
            items->append(it);
    }
    if (!r.ok) {
        *error = QStringLiteral("the tools store %1 is cut short").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

bool writeStore(const QString &path, const QList<Item> &items, QString *error)
{
    QByteArray out(Magic, 8);
    putU32(out, quint32(items.size()));
    for (const Item &it : items) {
        putText(out, it.name);
        putText(out, it.fileName);
        // Each item's data is written as stored, already carrying its N prefix.
        out += it.data;
    }
    QSaveFile f(path);
    // QSaveFile replaces path only on commit, so a failed write leaves any existing store as it
    // was.
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool SaveStoredItem(const QString &name, const QString &target, QString *error)
{
    QString localError;
    // err refers to the caller's string or to a local one, so the code below can assign messages
    // without checking for null.
    QString &err = error ? *error : localError;
    QList<Item> items;
    if (!readStore(storeFile(), &items, &err))
        return false;
    // The first item with a matching name is written; any later item with the same name is
    // ignored.
    for (const Item &it : items) {
        if (it.name != name)
            continue;
        QByteArray bytes;
        if (!unpackItem(it.data, &bytes, &err)) {
            // Puts the item's name in front of unpackItem's reason, for example: stored item
            // "AStyle.exe": the item is cut short.
            err = QStringLiteral("stored item \"%1\": %2").arg(name, err);
            return false;
        }
        QSaveFile f(target);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
            err = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(target), f.errorString());
            return false;
        }
        // Launchers and programs must stay runnable.
        if (name.endsWith(QLatin1String(".exe")))
            QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        return true;
    }
    err = QStringLiteral("stored item \"%1\" is not carried by this build").arg(name);
    return false;
}

bool StoredItemCarried(const QString &name)
{
    QList<Item> items;
    QString error;
    if (!readStore(storeFile(), &items, &error))
        return false;
    // A store that cannot be read counts as carrying nothing.
    return std::any_of(items.cbegin(), items.cend(), [&name](const Item &it) { return it.name == name; });
}

bool ExtractAvrdudePackage(const QString &folder, QString *error)
{
    QString localError;
    QString &err = error ? *error : localError;
    if (!QDir().mkpath(folder)) {
        err = QStringLiteral("cannot create folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // A folder of its own, made atomically and removed afterwards: under a fixed name in the
    // shared temporary folder, another user could hold the name or swap the archive.
    QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("torvane-avrdude-XXXXXX")));
    if (!scratch.isValid()) {
        err = QStringLiteral("cannot make a temporary folder in %1: %2")
                  .arg(QDir::toNativeSeparators(QDir::tempPath()), scratch.errorString());
        return false;
    }
    const QString zip = scratch.filePath(QStringLiteral("avrdude.zip"));
    if (!SaveStoredItem(QStringLiteral("avrdude.zip"), zip, &err))
        return false;
    return ZipArchive::UnpackArchive(zip, folder, {}, &err);
}

QStringList avrdudePackageFiles()
{
    QStringList files{Paths::exeName(QStringLiteral("avrdude")), QStringLiteral("avrdude.conf"),
                      Paths::exeName(QStringLiteral("avrdude_tv"))};
#ifdef Q_OS_WIN
    files << QStringLiteral("ftd2xx.dll");
#endif
    return files;
}

} // namespace ToolsStore
