#pragma once

#include <QProcess>
#include <QStringList>

// A simulated peer as its own program that prints "ready PORT" once it listens; stops with its
// owner. SimModule is a WiFi module (tvwifisim) on a loopback address: its arguments pick the
// address, the command port, the kind and, with --uart, the simulated chip it bridges to.
struct SimPeerProcess {
    QProcess proc;
    quint16 dataPort = 0; // from its "ready <port>" line
    // False when the program did not start or did not say where it listens.
    bool run(const QString &program, const QStringList &args);
    ~SimPeerProcess();
};

struct SimModule : SimPeerProcess {
    bool start(const QStringList &args) { return run(QStringLiteral(TVWIFISIM_PATH), args); }
};

// A bad network (tvudpproxy) in front of a UDP peer: --to IP:PORT, and --loss, --dup, --reorder,
// --corrupt, --seed. Clients send to 127.0.0.5:port().
struct LossyProxy : SimPeerProcess {
    bool start(const QStringList &args) { return run(QStringLiteral(TVUDPPROXY_PATH), args); }
    quint16 port() const { return dataPort; }
};
