// AVR programs (ELF) as the simulator loads them: damaged files are refused, never read past.
#include "ElfImage.h"
#include "FuzzCheck.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    const ElfImage::Result r = ElfImage::read(file);
    FUZZ_CHECK(r.error.isEmpty() != r.flash.isEmpty());
    FUZZ_CHECK(r.flash.size() <= ElfImage::MaxFlashBytes);
    FUZZ_CHECK(r.eeprom.size() <= ElfImage::MaxEepromBytes);
    FUZZ_CHECK(r.error.isEmpty() || r.eeprom.isEmpty());
    return 0;
}
