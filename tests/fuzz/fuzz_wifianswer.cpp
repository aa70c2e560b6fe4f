// What a WiFi module (or anyone on the network) can send to the module search and the probe: the
// discovery answer, the ESP information text and the serial bridge's command-mode answers. The
// input is the answer; its first byte picks the sender's loopback address.
#include "WiFiModules.h"

#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QHostAddress sender(QStringLiteral("127.0.0.%1").arg(data[0]));
    const QByteArray in(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QString text = QString::fromLatin1(in);

    if (const auto found = WiFiModules::parseDiscovery(in, sender)) {
        // Only an answer naming its own sender is taken.
        if (!QHostAddress(found->ip.trimmed()).isEqual(sender, QHostAddress::TolerantConversion))
            std::abort();
        const QString merged = WiFiModules::mergeLine(found->line, text);
        (void)WiFiModules::itemFromLine(merged);
        (void)WiFiModules::finishList({merged, found->line, WiFiModules::ProbeError});
    }
    if (const auto esp = WiFiModules::espResult(text))
        if (!esp->endsWith(WiFiModules::EspMarker + QLatin1Char(',')))
            std::abort();
    (void)WiFiModules::netpResult(text);
    if (const auto uart = WiFiModules::uartResult(text))
        if (!uart->endsWith(WiFiModules::BridgeMarker + QLatin1Char(',')))
            std::abort();
    (void)WiFiModules::itemFromLine(text);
    return 0;
}
