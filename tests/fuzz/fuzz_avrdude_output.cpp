// avrdude's output as the runner reads it, cut into chunks where the input says. The first byte
// picks the chunk length; the rest is the output.
#include "AvrDudeOutput.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            std::abort();                                                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int piece = 1 + data[0] % 64;
    const QByteArray out(reinterpret_cast<const char *>(data + 1), int(size - 1));

    AvrDudeOutput r;
    r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA8"));
    bool stopped = false;
    QString text;
    for (int at = 0; at < out.size() && !stopped; at += piece) {
        const AvrDudeOutput::Step s = r.feed(out.mid(at, piece));
        CHECK(s.percent >= -1 && s.percent <= 100);
        stopped = s.stop;
        text += s.text;
    }
    if (!stopped) {
        const AvrDudeOutput::Step s = r.finish();
        stopped = s.stop;
        text += s.text;
        // Where the reads cut the output changes no character of the console text.
        QStringDecoder whole(QStringDecoder::System, QStringDecoder::Flag::Stateless);
        CHECK(text == QString(whole.decode(out)));
    }
    // A stop always comes with a description, and a description only with a stop.
    CHECK(stopped == !r.errorDesc().isEmpty());
    CHECK(r.devSig().size() <= 6);
    return 0;
}
