#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One network adapter of this machine. IPv4 only; an empty gateway means the adapter has none.
struct NetworkAdapter {
    QString name;        // "eth0"
    QString description; // human-readable name
    QString mac;         // "00-1A-2B-3C-4D-5E"
    QString ip;
    QString mask;
    QString gateway;
};

// The machine's adapter table: the interfaces Qt knows, with gateways from the kernel's route
// table, each adapter with its first IPv4 address; loopback left out.
namespace NetworkAdapters {
QList<NetworkAdapter> system();
// Interface name -> first gateway, from the text of /proc/net/route.
QList<QPair<QString, QString>> parseRouteTable(const QByteArray &text);
// Whether an adapter has a gateway ("0.0.0.0" counts as none).
bool hasGateway(const NetworkAdapter &a);
// The machine's own address on the network: the first address of an adapter that has a
// gateway; empty when none has one (the caller then binds to any address).
QString localAddress(const QList<NetworkAdapter> &adapters);
inline QString localAddress() { return localAddress(system()); }
} // namespace NetworkAdapters
