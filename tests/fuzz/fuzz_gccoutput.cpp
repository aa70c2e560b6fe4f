// Compiler, linker and avr-size output as the build reads it: cut into chunks at arbitrary
// places, decoded, split into lines and parsed; then the gauge and first-message readings and
// the linker's memory usage table.
#include "BuildOutput.h"
#include "FlashOverflow.h"
#include "FuzzCheck.h"
#include "GccOutputParser.h"
#include "OutputLines.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the chunk size, as the pipe would cut the output.
    const int chunk = 1 + data[0] % 64;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), int(size - 1));
    OutputDecoder decoder;
    LineSplitter splitter;
    GccOutputParser parser;
    QList<Diagnostic> diagnostics;
    QString whole;
    auto take = [&](const QStringList &lines) {
        for (const QString &line : lines) {
            const GccOutputParser::Parsed p = parser.parseLine(line);
            diagnostics += p.diagnostics;
            for (const auto &f : {p.program, p.data}) {
                if (f) {
                    const int bar = BuildOutput::barPosition(f->percent);
                    FUZZ_CHECK(bar >= 0 && bar <= 100);
                    BuildOutput::kiloText(f->bytes);
                    BuildOutput::percentText(f->percent);
                }
            }
        }
    };
    for (int at = 0; at < bytes.size(); at += chunk) {
        const QString text = decoder.decode(bytes.mid(at, chunk));
        whole += text;
        take(splitter.feed(text));
    }
    const QString rest = decoder.finish();
    whole += rest;
    take(splitter.feed(rest));
    const QString last = splitter.finish();
    if (!last.isEmpty())
        take({last});
    diagnostics += parser.finish();
    // Cutting the bytes anywhere must give the text of decoding them whole.
    OutputDecoder once;
    FUZZ_CHECK(once.decode(bytes) + once.finish() == whole);
    if (const auto first = BuildOutput::LocateFirstError(diagnostics))
        FUZZ_CHECK(!first->summary.isEmpty());
    BuildOutput::RepairDeviceLine(whole, QStringLiteral("atmega328p"));
    // ld's memory usage table, read after a link that did not fit.
    FlashOverflow::Reported(diagnostics);
    if (const auto f = FlashOverflow::ParseMemoryUsage(whole)) {
        FUZZ_CHECK(f->used >= 0 && f->capacity > 0 && f->capacity <= (qint64(1) << 30) && f->used <= (qint64(1) << 30));
        FUZZ_CHECK(FlashOverflow::Text(*f).startsWith(QStringLiteral("FLASH ")));
    }
    return 0;
}
