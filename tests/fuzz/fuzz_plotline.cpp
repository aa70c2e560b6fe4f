// A target's line read as plotter values: any bytes, in UTF-8 as the monitor decodes them.
#include "FuzzCheck.h"
#include "PlotLine.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<PlotLine::Value> values = PlotLine::parse(line);
    FUZZ_CHECK(values.size() <= PlotLine::MaxValues);
    for (qsizetype i = 0; i < values.size(); ++i) {
        FUZZ_CHECK(std::isfinite(values[i].value));
        FUZZ_CHECK(!values[i].series.isEmpty());
        for (qsizetype j = 0; j < i; ++j)
            FUZZ_CHECK(values[j].series != values[i].series);
    }
    return 0;
}
