// A WiFi serial module on the network, for tests: answers the discovery on its command port,
// speaks the serial bridge's command mode or answers as an ESP module, logs the progress display
// commands it is sent, and bridges its data port to a simulated chip's UART (a pseudo-terminal).
//
//   tvwifisim --ip 127.0.0.9 --port PORT [--data-port N] [--kind bridge|esp] [--name NAME]
//             [--cid ABCDE] [--uart PTY] [--log FILE] [--delay MS]
//             [--loss P] [--dup P] [--seed N]
//
// --delay makes the module answer its command port late (a slow bridge). --loss and --dup make
// its data path lose or repeat datagrams, each with probability P, in both directions, from a
// fixed seed: a real module on a busy radio does both, and the client must not assume it won't.
//
// The identification text is the modules' default unless TVWIFISIM_PASSWORD is set (it is not
// taken on the command line, where other users could read it). Prints "ready N" with the data
// port once it listens.
#include <QCommandLineParser>
#include <QRandomGenerator>
#include <QTimer>
#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QUdpSocket>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

class Module : public QObject
{
public:
    QString ip, kind = QStringLiteral("bridge"), name = QStringLiteral("TvModule"), cid = QStringLiteral("TRVNE");
    quint16 port = 48899;
    QByteArray password = qgetenv("TVWIFISIM_PASSWORD").isEmpty() ? QByteArray("IB-M00NGKLRMPEIZM")
                                                                  : qgetenv("TVWIFISIM_PASSWORD");
    QString logPath;
    int uart = -1;
    int delayMs = 0;
    double loss = 0, dup = 0;
    QRandomGenerator rng{1};

    // How many times a datagram of the data path goes out: 0 lost, 2 repeated.
    int copies()
    {
        if (rng.generateDouble() < loss)
            return 0;
        return rng.generateDouble() < dup ? 2 : 1;
    }
    QUdpSocket listen, own, data;
    QHostAddress dataPeer;
    quint16 dataPeerPort = 0;

    bool start(quint16 dataPort)
    {
        const auto share = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        if (!listen.bind(QHostAddress::AnyIPv4, port, share) || !own.bind(QHostAddress(ip), port, share)
            || !data.bind(QHostAddress(ip), dataPort))
            return false;
        connect(&listen, &QUdpSocket::readyRead, this, [this] {
            while (listen.hasPendingDatagrams()) {
                const QNetworkDatagram d = listen.receiveDatagram();
                if (d.data() == password)
                    own.writeDatagram(identity(), d.senderAddress(), quint16(d.senderPort()));
            }
        });
        connect(&own, &QUdpSocket::readyRead, this, [this] {
            while (own.hasPendingDatagrams())
                command(own.receiveDatagram());
        });
        connect(&data, &QUdpSocket::readyRead, this, [this] {
            while (data.hasPendingDatagrams()) {
                const QNetworkDatagram d = data.receiveDatagram();
                dataPeer = d.senderAddress();
                dataPeerPort = quint16(d.senderPort());
                const QByteArray bytes = d.data();
                for (int n = copies(); n > 0; --n)
                    if (uart >= 0 && ::write(uart, bytes.constData(), size_t(bytes.size())) < 0)
                        std::perror("tvwifisim: uart write");
            }
        });
        if (uart >= 0) {
            auto *n = new QSocketNotifier(uart, QSocketNotifier::Read, this);
            connect(n, &QSocketNotifier::activated, this, [this] {
                char buf[512];
                const ssize_t got = ::read(uart, buf, sizeof buf);
                if (got > 0 && dataPeerPort != 0)
                    for (int n = copies(); n > 0; --n)
                        data.writeDatagram(QByteArray(buf, int(got)), dataPeer, dataPeerPort);
            });
        }
        return true;
    }

    QByteArray identity() const { return (ip + QStringLiteral(",ACCF23000009,") + name).toLatin1(); }

    void log(const QByteArray &line)
    {
        QFile f(logPath);
        if (!logPath.isEmpty() && f.open(QIODevice::Append))
            f.write(line + '\n');
    }

    void command(const QNetworkDatagram &d)
    {
        const QByteArray c = d.data();
        const QHostAddress to = d.senderAddress();
        const quint16 toPort = quint16(d.senderPort());
        auto answer = [this, to, toPort](const QByteArray &text) {
            if (delayMs <= 0)
                own.writeDatagram(text, to, toPort);
            else
                QTimer::singleShot(delayMs, this, [this, text, to, toPort] { own.writeDatagram(text, to, toPort); });
        };
        const QByteArray dataPort = QByteArray::number(data.localPort());
        if (c == password) {
            if (kind == QLatin1String("esp"))
                answer(identity() + ":ext#info:" + dataPort + ",UDP,server,115200,\r\n");
            else
                answer(identity());
            return;
        }
        if (c.startsWith("AT+PROGBAR")) {
            log(c.trimmed());
            return;
        }
        if (kind != QLatin1String("bridge"))
            return;
        if (c == "AT+\r")
            answer("+ok\r\n\r\n");
        else if (c == "AT+CID\r")
            answer("+ok=" + cid.toLatin1() + "\r\n\r\n");
        else if (c == "AT+NETP=?\r")
            answer("+ok=UDP,Server," + dataPort + "," + ip.toLatin1() + "\r\n\r\n");
        else if (c == "AT+UART\r")
            answer("+ok=115200,8,1,None,NFC\r\n\r\n");
    }
};

int openUart(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    const QCommandLineOption ipO("ip", "address", "ip", "127.0.0.9"), portO("port", "command port", "n", "48899"),
        dataO("data-port", "data port", "n", "0"), kindO("kind", "bridge or esp", "k", "bridge"),
        nameO("name", "module name", "s", "TvModule"), cidO("cid", "customer identifier", "s", "TRVNE"),
        uartO("uart", "pseudo-terminal of the chip", "path"), logO("log", "progress command log", "file"),
        delayO("delay", "command answers this late", "ms", "0"), lossO("loss", "data datagrams lost", "p", "0"),
        dupO("dup", "data datagrams repeated", "p", "0"), seedO("seed", "seed of loss and repeats", "n", "1");
    p.addOptions({ipO, portO, dataO, kindO, nameO, cidO, uartO, logO, delayO, lossO, dupO, seedO});
    p.process(app);
    Module m;
    m.ip = p.value(ipO);
    m.port = p.value(portO).toUShort();
    m.kind = p.value(kindO);
    m.name = p.value(nameO);
    m.cid = p.value(cidO);
    m.logPath = p.value(logO);
    m.delayMs = p.value(delayO).toInt();
    m.loss = p.value(lossO).toDouble();
    m.dup = p.value(dupO).toDouble();
    m.rng.seed(p.value(seedO).toUInt());
    if (p.isSet(uartO)) {
        m.uart = openUart(p.value(uartO));
        if (m.uart < 0) {
            std::fprintf(stderr, "tvwifisim: cannot open %s\n", qPrintable(p.value(uartO)));
            return 1;
        }
    }
    if (!m.start(p.value(dataO).toUShort())) {
        std::fprintf(stderr, "tvwifisim: cannot bind on %s\n", qPrintable(m.ip));
        return 1;
    }
    std::printf("ready %u\n", unsigned(m.data.localPort()));
    std::fflush(stdout);
    return app.exec();
}
