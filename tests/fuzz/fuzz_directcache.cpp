// What Torvane's own compile lookup reads from the disk: its entry files (which may be damaged,
// truncated or from another version), the dependency files gcc writes, and the sources and
// headers it scans for #include lines, time macros and the assembler's includes. The first byte
// picks which (and whether the entry gets a sound signature appended).
#include "DirectCache.h"
#include "FuzzCheck.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    switch (data[0] % 4) {
    case 0:
    case 3: {
        // Damage behind a sound signature too, or the fuzzer would never get past it.
        const QByteArray key(DirectCache::KeySize, 'k');
        const QByteArray input =
            data[0] % 4 == 3 ? bytes + QMessageAuthenticationCode::hash(bytes, key, QCryptographicHash::Sha256) : bytes;
        const std::optional<DirectCache::Entry> e = DirectCache::readEntry(input, key);
        // A plain checksum in the signature's place is never taken, nor any entry without a key.
        FUZZ_CHECK(!DirectCache::readEntry(bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), key));
        FUZZ_CHECK(!DirectCache::readEntry(input, QByteArray()));
        if (e) {
            // Only what the writer writes is read, and it reads back as it was written.
            FUZZ_CHECK(DirectCache::writeEntry(*e, key) == input);
            FUZZ_CHECK(e->key.size() == 32);
            for (const DirectCache::FileDigest &f : e->files)
                FUZZ_CHECK(!f.path.isEmpty() && f.digest.size() == 32);
            for (const DirectCache::Probe &p : e->probes)
                FUZZ_CHECK(!p.path.isEmpty());
        }
        break;
    }
    case 1: {
        const std::optional<QStringList> files = DirectCache::readDependencies(bytes, QStringLiteral("Release/a.o"));
        if (files) {
            FUZZ_CHECK(!files->isEmpty());
            for (const QString &f : *files)
                FUZZ_CHECK(!f.isEmpty() && !f.contains(QLatin1Char('\n')));
        }
        break;
    }
    default: {
        const DirectCache::SourceFacts facts = DirectCache::scanSource(bytes);
        for (const QString &name : facts.quoted)
            FUZZ_CHECK(!name.isEmpty() && !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('\n')));
        // A time macro anywhere is seen, whatever surrounds it.
        FUZZ_CHECK(facts.timeMacro == (bytes.contains("__TIME__") || bytes.contains("__TIMESTAMP__")));
        // So is an assembler include, in any case.
        if (bytes.toLower().contains(".incbin"))
            FUZZ_CHECK(facts.asmInclude);
        break;
    }
    }
    return 0;
}
