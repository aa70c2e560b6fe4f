#include "HexListing.h"

#include "FileRead.h"

#include <QFile>

namespace HexListing {
namespace {
constexpr char Digits[] = "0123456789ABCDEF";
constexpr int FullLine = 16 * 3 + 1 + 2 + 16 + 1 + 2; // hex (with gap) + 3 spaces + chars (with gap) + CR LF

// Writes the listing of `n` bytes at `p` (n <= 16) at `o`; returns the end.
inline char *line(char *o, const unsigned char *p, int n)
{
    for (int i = 0; i < n; ++i) {
        if (i == 8)
            *o++ = ' ';
        *o++ = Digits[p[i] >> 4];
        *o++ = Digits[p[i] & 15];
        *o++ = ' ';
    }
    if (n < 16) {
        --o; // no trailing space on a short line
        return o;
    }
    *o++ = ' ';
    *o++ = ' ';
    for (int i = 0; i < 16; ++i) {
        if (i == 8)
            *o++ = ' ';
        const unsigned char c = p[i];
        *o++ = (c >= 0x21 && c <= 0x7F) ? char(c) : '.';
    }
    return o;
}
} // namespace

QByteArray list(const QByteArray &data)
{
    const int lines = (data.size() + 15) / 16;
    QByteArray out;
    out.resize(qsizetype(lines) * FullLine);
    char *o = out.data();
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData());
    const int n = data.size();
    for (int at = 0; at < n; at += 16) {
        o = line(o, p + at, qMin(16, n - at));
        *o++ = '\r';
        *o++ = '\n';
    }
    out.resize(o - out.data());
    return out;
}

bool listFile(const QString &path, QByteArray *out, QString *error)
{
    // A FIFO or a device is not listed: opening it would wait, or read without end.
    if (const QString why = FileRead::problem(path, FileRead::SourceLimit); !why.isEmpty()) {
        *error = why;
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
    out->clear();
    // Blocks of 256 KiB: a multiple of 16, so lines never straddle two blocks.
    constexpr qint64 Block = 262144;
    out->reserve(int(qMin<qint64>(f.size(), 512LL * 1024 * 1024) / 16 * FullLine + FullLine));
    while (!f.atEnd()) {
        const QByteArray block = f.read(Block);
        if (block.isEmpty() && f.error() != QFileDevice::NoError) {
            *error = f.errorString();
            return false;
        }
        out->append(list(block));
    }
    return true;
}
} // namespace HexListing
