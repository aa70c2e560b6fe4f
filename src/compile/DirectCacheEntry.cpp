/*
 * Turns one lookup entry into bytes and back. write() lays out the magic, version, key, date, the
 * counted file and probe lists and three blobs, then appends an HMAC-SHA256 of everything before
 * it. read() checks size, magic and signature first, then parses the signed body with Reader, a
 * cursor that fails rather than read past the end. Any bad count, length, flag or trailing byte
 * makes the whole entry nullopt.
 */
#include "DirectCacheEntry.h"

#include <QMessageAuthenticationCode>

#include <algorithm>

namespace {

constexpr char Magic[] = "TVDIRECT";
constexpr int MagicSize = 8;
constexpr quint32 Version = 2;
constexpr int DigestSize = 32;
// Bounds no real entry comes near; a count beyond them is damage.
constexpr quint32 MaxItems = 100000;
constexpr quint32 MaxPath = 8192;

QByteArray signatureOf(const QByteArray &data, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Sha256);
}

// Low byte first: 0x01020304 is written as 04 03 02 01, the order Reader::u32 reads back.
void putU32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xff);
}

// A four-byte length, then the bytes; an empty blob is four zero bytes.
void putBlob(QByteArray &out, const QByteArray &b)
{
    putU32(out, quint32(b.size()));
    out += b;
}

class Reader
{
public:
    explicit Reader(const QByteArray &b) : m_b(b) {}
    bool u32(quint32 *v)
    {
        // Written as size minus position, so no sum can wrap past the end.
        if (m_b.size() - m_pos < 4)
            return false;
        *v = 0;
        for (int i = 0; i < 4; ++i)
            *v |= quint32(quint8(m_b[m_pos + i])) << (8 * i);
        m_pos += 4;
        return true;
    }
    bool bytes(qsizetype n, QByteArray *out)
    {
        if (n < 0 || m_b.size() - m_pos < n)
            return false;
        *out = m_b.mid(m_pos, n);
        m_pos += n;
        return true;
    }
    bool blob(QByteArray *out, quint32 max = 0xffffffffu)
    {
        quint32 n = 0;
        // The bound is checked before any copy: date is capped at 8 bytes, paths at MaxPath.
        return u32(&n) && n <= max && bytes(qsizetype(n), out);
    }
    // A path: UTF-8 that reads back as written, never empty, no NUL.
    bool path(QString *out)
    {
        QByteArray b;
        if (!blob(&b, MaxPath) || b.isEmpty() || b.contains('\0'))
            return false;
        *out = QString::fromUtf8(b);
        // The round trip rejects invalid UTF-8, which fromUtf8 would silently replace.
        return out->toUtf8() == b;
    }
    bool atEnd() const { return m_pos == m_b.size(); }

private:
    // Only a reference: the array must outlive the Reader, as body does in read().
    const QByteArray &m_b;
    qsizetype m_pos = 0;
};

} // namespace

QByteArray DirectCacheEntry::write(const Entry &e, const QByteArray &key)
{
    QByteArray out(Magic, MagicSize);
    putU32(out, Version);
    // No length prefix: read() takes back exactly DigestSize bytes here.
    out += e.key;
    putBlob(out, e.date.toUtf8());
    putU32(out, quint32(e.files.size()));
    for (const FileDigest &f : e.files) {
        putBlob(out, f.path.toUtf8());
        out += f.digest;
    }
    putU32(out, quint32(e.probes.size()));
    for (const Probe &p : e.probes) {
        putBlob(out, p.path.toUtf8());
        out += char(p.isFile ? 1 : 0);
    }
    putBlob(out, e.object);
    putBlob(out, e.depend);
    putBlob(out, e.output);
    // The signature covers every byte before it, the magic included.
    out += signatureOf(out, key);
    return out;
}

std::optional<DirectCacheEntry::Entry> DirectCacheEntry::read(const QByteArray &bytes, const QByteArray &key)
{
    // Smallest signed body: magic 8 + version 4 + key 32, plus 32 for the signature, 76 bytes;
    // shorter input is never parsed.
    if (key.isEmpty() || bytes.size() < MagicSize + 4 + DigestSize + DigestSize
        || !bytes.startsWith(QByteArray(Magic, MagicSize)))
        return std::nullopt;
    const QByteArray body = bytes.left(bytes.size() - DigestSize);
    // Compared in constant time: the signature is what keeps another user's entries out.
    const QByteArray want = signatureOf(body, key);
    const QByteArray got = bytes.right(DigestSize);
    // The OR of the XORs is zero only if all 32 bytes match, with no early exit.
    unsigned char diff = 0;
    for (int i = 0; i < DigestSize; ++i)
        diff |= static_cast<unsigned char>(want[i] ^ got[i]);
    if (diff != 0)
        return std::nullopt;
    Reader r(body);
    Entry e;
    QByteArray skip, date, flag;
    quint32 version = 0, files = 0, probes = 0;
    // The magic was checked above, so it is only stepped over.
    if (!r.bytes(MagicSize, &skip) || !r.u32(&version) || version != Version || !r.bytes(DigestSize, &e.key)
        || !r.blob(&date, 8))
        return std::nullopt;
    if (!date.isEmpty()) {
        if (date.size() != 8 || !std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        e.date = QString::fromLatin1(date);
    }
    if (!r.u32(&files) || files > MaxItems)
        return std::nullopt;
    for (quint32 i = 0; i < files; ++i) {
        FileDigest f;
        if (!r.path(&f.path) || !r.bytes(DigestSize, &f.digest))
            return std::nullopt;
        e.files << f;
    }
    if (!r.u32(&probes) || probes > MaxItems)
        return std::nullopt;
    for (quint32 i = 0; i < probes; ++i) {
        Probe p;
        if (!r.path(&p.path) || !r.bytes(1, &flag) || (flag[0] != 0 && flag[0] != 1))
            return std::nullopt;
        p.isFile = flag[0] == 1;
        e.probes << p;
    }
    // atEnd() turns any trailing bytes into a miss.
    if (!r.blob(&e.object) || !r.blob(&e.depend) || !r.blob(&e.output) || !r.atEnd())
        return std::nullopt;
    return e;
}
