// A bad network between a client and a UDP peer, for tests and benchmarks: it forwards every
// datagram both ways and, from a fixed seed, loses, repeats, holds back (so the next one
// overtakes it) or damages some of them.
//
//   tvudpproxy --listen 127.0.0.5 --to 127.0.0.1:PORT [--loss P] [--dup P] [--reorder P]
//              [--corrupt P] [--seed N] [--stats FILE]
//
// The client talks to the proxy's port (printed as "ready PORT"); the peer sees the proxy as
// its client. Only loopback addresses are taken. --stats writes what was done when the proxy
// ends (SIGTERM), for a benchmark to print.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QUdpSocket>

#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

struct Direction {
    QUdpSocket *out = nullptr;
    QHostAddress to;
    quint16 toPort = 0;
    std::optional<QByteArray> held; // a datagram that waits for the next one to pass it
};

class Proxy : public QObject
{
public:
    double loss = 0, dup = 0, reorder = 0, corrupt = 0;
    QRandomGenerator rng{1};
    QUdpSocket front, back; // front: the client's side; back: towards the peer
    QHostAddress peer;
    quint16 peerPort = 0;
    Direction toPeer, toClient;
    qint64 forwarded = 0, lost = 0, repeated = 0, reordered = 0, damaged = 0;

    void pass(Direction &d, QByteArray data)
    {
        if (rng.generateDouble() < loss) {
            ++lost;
            return;
        }
        if (!data.isEmpty() && rng.generateDouble() < corrupt) {
            const int at = int(rng.bounded(data.size()));
            data[at] = char(data[at] ^ char(1 + rng.bounded(255)));
            ++damaged;
        }
        if (!d.held && rng.generateDouble() < reorder) {
            d.held = data;
            ++reordered;
            return;
        }
        const int copies = rng.generateDouble() < dup ? 2 : 1;
        repeated += copies - 1;
        for (int i = 0; i < copies; ++i)
            d.out->writeDatagram(data, d.to, d.toPort);
        ++forwarded;
        if (d.held) {
            d.out->writeDatagram(*d.held, d.to, d.toPort);
            d.held.reset();
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption listenO("listen", "address", "ip", "127.0.0.5"), toO("to", "peer", "ip:port"),
        lossO("loss", "p", "p", "0"), dupO("dup", "p", "p", "0"), reorderO("reorder", "p", "p", "0"),
        corruptO("corrupt", "p", "p", "0"), seedO("seed", "n", "n", "1"), statsO("stats", "file", "file");
    p.addOptions({listenO, toO, lossO, dupO, reorderO, corruptO, seedO, statsO});
    p.process(app);

    Proxy x;
    x.loss = p.value(lossO).toDouble();
    x.dup = p.value(dupO).toDouble();
    x.reorder = p.value(reorderO).toDouble();
    x.corrupt = p.value(corruptO).toDouble();
    x.rng.seed(p.value(seedO).toUInt());
    const QStringList to = p.value(toO).split(QLatin1Char(':'));
    const QHostAddress listen(p.value(listenO));
    x.peer = QHostAddress(to.value(0));
    x.peerPort = to.value(1).toUShort();
    if (!listen.isLoopback() || !x.peer.isLoopback() || x.peerPort == 0) {
        std::fprintf(stderr, "tvudpproxy: only loopback addresses, and --to IP:PORT\n");
        return 2;
    }
    if (!x.front.bind(listen, 0) || !x.back.bind(listen, 0)) {
        std::fprintf(stderr, "tvudpproxy: cannot bind on %s\n", qPrintable(listen.toString()));
        return 1;
    }
    x.toPeer = {&x.back, x.peer, x.peerPort, std::nullopt};
    x.toClient.out = &x.front;
    QObject::connect(&x.front, &QUdpSocket::readyRead, &x, [&x] {
        while (x.front.hasPendingDatagrams()) {
            const QNetworkDatagram d = x.front.receiveDatagram();
            x.toClient.to = d.senderAddress();
            x.toClient.toPort = quint16(d.senderPort());
            x.pass(x.toPeer, d.data());
        }
    });
    QObject::connect(&x.back, &QUdpSocket::readyRead, &x, [&x] {
        while (x.back.hasPendingDatagrams()) {
            const QNetworkDatagram d = x.back.receiveDatagram();
            if (d.senderPort() == x.peerPort && x.toClient.toPort != 0)
                x.pass(x.toClient, d.data());
        }
    });

    if (::pipe(g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier quit(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quit, &QSocketNotifier::activated, &app, [&] {
        if (p.isSet(statsO)) {
            QFile f(p.value(statsO));
            if (f.open(QIODevice::WriteOnly))
                f.write(QStringLiteral("forwarded %1 lost %2 repeated %3 reordered %4 damaged %5\n")
                            .arg(x.forwarded)
                            .arg(x.lost)
                            .arg(x.repeated)
                            .arg(x.reordered)
                            .arg(x.damaged)
                            .toLatin1());
        }
        app.quit();
    });
    std::printf("ready %u\n", unsigned(x.front.localPort()));
    std::fflush(stdout);
    return app.exec();
}
