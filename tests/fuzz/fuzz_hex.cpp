// Intel HEX files as the bootloader client loads them.
#include "FuzzCheck.h"
#include "HexImage.h"

#include <cstddef>
#include <cstdint>

namespace {
QByteArray record(int type, int address, const QByteArray &data)
{
    QByteArray r;
    r.append(char(data.size()));
    r.append(char(address >> 8));
    r.append(char(address & 0xFF));
    r.append(char(type));
    r.append(data);
    int sum = 0;
    for (const char c : r)
        sum += quint8(c);
    r.append(char(-sum & 0xFF));
    return ':' + r.toHex() + "\r\n";
}

// The image written out again: 16-byte records, an extended linear address at each 64 KiB.
// Blank (0xFF) stretches are left out as a linker would; the last record marks the end.
QByteArray encode(const QByteArray &image)
{
    QByteArray out;
    int upper = 0;
    for (int at = 0; at < image.size(); at += 16) {
        const QByteArray chunk = image.mid(at, 16);
        if (at + 16 < image.size() && chunk.count(char(0xFF)) == chunk.size())
            continue;
        if ((at >> 16) != upper) {
            upper = at >> 16;
            out += record(4, 0, QByteArray() + char(upper >> 8) + char(upper & 0xFF));
        }
        out += record(0, at & 0xFFFF, chunk);
    }
    return out + ":00000001FF\r\n";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const HexImage::Result r = HexImage::decode(text);
    FUZZ_CHECK(r.error.isEmpty() != r.bytes.isEmpty());
    FUZZ_CHECK(r.bytes.size() <= HexImage::MaxImageBytes);
    if (r.error.isEmpty()) {
        const HexImage::Result again = HexImage::decode(encode(r.bytes));
        FUZZ_CHECK(again.error.isEmpty());
        FUZZ_CHECK(again.bytes == r.bytes);
        FUZZ_CHECK(HexImage::fromHexText(HexImage::toHexText(r.bytes)) == r.bytes);
    }
    return 0;
}
