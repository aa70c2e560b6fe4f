// Raw binary images, and the hexadecimal text the client keeps them in.
#include "FuzzCheck.h"
#include "HexImage.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const HexImage::Result r = HexImage::fromBinary(bytes);
    const bool fits = size >= 1 && size <= size_t(HexImage::MaxImageBytes);
    FUZZ_CHECK(r.error.isEmpty() == fits);
    FUZZ_CHECK(r.bytes == (fits ? bytes : QByteArray()));

    const QByteArray hex = HexImage::toHexText(bytes);
    FUZZ_CHECK(hex.size() == bytes.size() * 2);
    FUZZ_CHECK(HexImage::fromHexText(hex) == bytes);
    // The input taken as hexadecimal text: never more bytes than pairs of characters.
    const QByteArray decoded = HexImage::fromHexText(bytes);
    FUZZ_CHECK(decoded.size() <= bytes.size() / 2);
    FUZZ_CHECK(HexImage::toHexText(decoded) == bytes.left(decoded.size() * 2).toUpper());
    return 0;
}
