// Device-query text as read from devices: product names, serial numbers and IDs are whatever a
// USB device reports. First line the port, second the arrived device's name, then the lines.
#include "ComInfoRules.h"
#include "FuzzCheck.h"
#include "SplitStr.h"

#include <QSet>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    QStringList lines = text.split(QLatin1Char('\n'));
    const QString port = lines.isEmpty() ? QString() : lines.takeFirst();
    const QString name = lines.isEmpty() ? QString() : lines.takeFirst();

    QVector<TFT232RLIST> ft;
    try {
        bool complete = false;
        const QVector<TTvComInfo> entries = ComInfoRules::ParseNewComInfo(port, name, lines, ft, complete);
        for (const TTvComInfo &e : entries)
            FUZZ_CHECK(e.sPort == port);
        FUZZ_CHECK(!complete || !entries.isEmpty());
    } catch (const PieceMissing &) {
        // text without a piece a rule needs: reported by the caller as a failed query
    }
    try {
        ComInfoRules::ParseComPortsEx(lines, ft);
    } catch (const PieceMissing &) {
    }
    QSet<QString> serials;
    for (const TFT232RLIST &f : ft) {
        FUZZ_CHECK(!serials.contains(f.Serial));
        serials.insert(f.Serial);
    }

    // A split joined again gives the text back, up to its first NUL.
    QString whole = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
    for (const QString &d : {QStringLiteral("#"), QStringLiteral("\\\\"), QStringLiteral("&")})
        FUZZ_CHECK(SplitStr(text, d).join(d) == whole);

    QString vid, pid, dev;
    try {
        if (ComInfoRules::SplitInterfacePath(text, vid, pid, dev))
            FUZZ_CHECK(text.contains(QLatin1Char('#')));
    } catch (const PieceMissing &) {
    }
    return 0;
}
