/*
 * Builds this machine's adapter table. system() reads the kernel's route table through
 * parseRouteTable, which gives one gateway per interface name. It then walks the interfaces Qt
 * reports, skipping loopback, and keeps each one's first IPv4 address, together with the gateway
 * listed under the same name. When the route file cannot be opened, every adapter is still listed,
 * just without a gateway. localAddress picks the first listed adapter that hasGateway accepts.
 */
#include "NetworkAdapters.h"

#include <QFile>
#include <QNetworkInterface>

QList<QPair<QString, QString>> NetworkAdapters::parseRouteTable(const QByteArray &text)
{
    QList<QPair<QString, QString>> out;
    const QList<QByteArray> lines = text.split('\n');
    // Starts at 1 because the first line is the column header; field 0 is the interface and field
    // 2 the gateway in hexadecimal.
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 3)
            continue;
        bool ok = false;
        const quint32 gw = f[2].toUInt(&ok, 16);
        if (!ok || gw == 0)
            continue;
        const QString iface = QString::fromLatin1(f[0]);
        bool seen = false;
        for (const auto &p : out)
            seen = seen || p.first == iface;
        if (seen)
            continue;
        // The kernel writes the address in network order as a host-order number.
        const QString ip = QStringLiteral("%1.%2.%3.%4").arg(gw & 0xFF).arg((gw >> 8) & 0xFF).arg((gw >> 16) & 0xFF).arg(gw >> 24);
        out.append({iface, ip});
    }
    return out;
}

QList<NetworkAdapter> NetworkAdapters::system()
{
    QFile route(QStringLiteral("/proc/net/route"));
    QList<QPair<QString, QString>> gateways;
    if (route.open(QIODevice::ReadOnly))
        gateways = parseRouteTable(route.readAll());
    QList<NetworkAdapter> out;
    const auto ifaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &ni : ifaces) {
        if (ni.type() == QNetworkInterface::Loopback)
            continue;
        for (const QNetworkAddressEntry &e : ni.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            NetworkAdapter a;
            a.name = ni.name();
            a.description = ni.humanReadableName();
            a.mac = ni.hardwareAddress().toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
            a.ip = e.ip().toString();
            a.mask = e.netmask().toString();
            // parseRouteTable keeps at most one pair per interface, so at most one of these
            // matches.
            for (const auto &g : gateways)
                if (g.first == ni.name())
                    a.gateway = g.second;
            out.append(a);
            break; // the adapter's first address, as the adapter table lists it
        }
    }
    return out;
}

bool NetworkAdapters::hasGateway(const NetworkAdapter &a)
{
    return !a.gateway.isEmpty() && a.gateway != QLatin1String("0.0.0.0");
}

QString NetworkAdapters::localAddress(const QList<NetworkAdapter> &adapters)
{
    for (const NetworkAdapter &a : adapters) {
        if (hasGateway(a) && !a.ip.isEmpty() && a.ip != QLatin1String("0.0.0.0"))
            return a.ip;
    }
    return QString();
}
