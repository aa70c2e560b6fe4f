// What the compile cache reads from its tools: ccache's stats log of one compile and the
// compiler's "-v -E" report of the programs and folders it uses. The first byte picks which.
#include "CompileCache.h"
#include "FuzzCheck.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 1, int(size - 1));
    if (data[0] & 1) {
        const bool reused = CompileCache::logSaysReused(bytes);
        // A hit is a whole line of its own: text without one is no hit.
        FUZZ_CHECK(!reused || bytes.contains("direct_cache_hit") || bytes.contains("preprocessed_cache_hit"));
        return 0;
    }
    const CompileCache::ToolchainFiles files = CompileCache::readVerboseOutput(QString::fromLocal8Bit(bytes));
    for (const QString &p : files.programs)
        FUZZ_CHECK(!p.isEmpty());
    for (const QString &f : files.folders)
        FUZZ_CHECK(!f.isEmpty() && !f.contains(QLatin1Char('\n')));
    return 0;
}
