/*
 * tvsim: a simulated AVR chip for Torvane's tests and benchmarks, on Torvane's own simulator
 * engine (src/sim).
 *
 *   tvsim --mcu atmega328p --freq 16000000 --hex boot.hex [--hex app.hex] [--start 0x7800]
 *         [--udp PORT] [--ext-reset] [--flash-out FILE] [--stuck-bit ADDR:MASK]
 *
 * Loads the images into flash, starts at --start (or at the lowest address of the first image),
 * and puts UART0 on a pseudo-terminal, or with --udp on a UDP port of 127.0.0.1 (0 picks one).
 * It prints "UART0 pty: PATH" or "UART0 udp: 127.0.0.1:PORT" and "ready" on standard output.
 * The simulation is paced to real time, so the firmware's own timeouts hold. On SIGTERM or
 * SIGINT it writes the whole flash to --flash-out and exits.
 *
 * --stuck-bit makes a broken flash cell: the bits of MASK at byte ADDR read 0 whatever is
 * written there, as on a worn chip or behind a programmer that garbles a byte. Whoever reads
 * the flash back (a bootloader verifying, avrdude -U ...:v) sees the difference.
 */
#include "HexImage.h"
#include "SimEngine.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// UART0 on a pseudo-terminal. The slave side stays open here too, so a client may close and
// open the port again (as the tests do between steps) without the master reading an error.
struct PtyBridge {
    int master = -1, slave = -1;
    QByteArray out;

    bool open(QString *path)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return false;
        const char *name = ptsname(master);
        if (!name)
            return false;
        slave = ::open(name, O_RDWR | O_NOCTTY);
        if (slave < 0)
            return false;
        termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        *path = QString::fromLocal8Bit(name);
        return true;
    }

    void pump(SimEngine &chip)
    {
        char buf[2048];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            chip.uartInput(QByteArray(buf, int(n)));
        }
        while (!out.isEmpty()) {
            const ssize_t n = write(master, out.constData(), size_t(out.size()));
            if (n <= 0)
                break; // the terminal's buffer is full: the rest waits for the next round
            out.remove(0, int(n));
        }
    }
};

// UART0 on UDP: bytes from the chip are collected and sent as one datagram per round to the
// last peer that wrote to us; bytes from the peer enter the UART as its receiver has room.
struct UdpBridge {
    int sock = -1;
    sockaddr_in peer{};
    bool havePeer = false;
    QByteArray out;

    bool open(int port, quint16 *bound)
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        socklen_t al = sizeof addr;
        getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &al);
        *bound = ntohs(addr.sin_port);
        return true;
    }

    void pump(SimEngine &chip)
    {
        char buf[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0)
                break;
            peer = from;
            havePeer = true;
            chip.uartInput(QByteArray(buf, int(n)));
        }
        if (!out.isEmpty() && havePeer) {
            sendto(sock, out.constData(), size_t(out.size()), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
            out.clear();
        }
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QString mcu = QStringLiteral("atmega328p");
    const char *flashOut = nullptr;
    QStringList hexFiles;
    int udpPort = -1;
    bool extReset = false;
    long start = -1;
    unsigned long freq = 16000000UL;
    long stuckAddr = -1;
    unsigned stuckMask = 0;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--mcu") && v) { mcu = QString::fromLatin1(v); ++i; }
        else if (!std::strcmp(a, "--freq") && v) { freq = std::strtoul(v, nullptr, 0); ++i; }
        else if (!std::strcmp(a, "--hex") && v) { hexFiles << QString::fromLocal8Bit(v); ++i; }
        else if (!std::strcmp(a, "--start") && v) { start = std::strtol(v, nullptr, 0); ++i; }
        else if (!std::strcmp(a, "--udp") && v) { udpPort = std::atoi(v); ++i; }
        else if (!std::strcmp(a, "--flash-out") && v) { flashOut = v; ++i; }
        else if (!std::strcmp(a, "--ext-reset")) { extReset = true; }
        else if (!std::strcmp(a, "--stuck-bit") && v) {
            char *end = nullptr;
            stuckAddr = std::strtol(v, &end, 0);
            stuckMask = end && *end == ':' ? unsigned(std::strtoul(end + 1, nullptr, 0)) : 1u;
            ++i;
        }
        else { std::fprintf(stderr, "tvsim: unknown argument %s\n", a); return 2; }
    }

    SimProgram program;
    program.mcu = mcu;
    program.frequency = quint32(freq);
    program.externalReset = extReset;
    int firstLowest = -1;
    for (const QString &file : hexFiles) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tvsim: cannot read %s\n", qPrintable(file));
            return 2;
        }
        const HexImage::Result r = HexImage::decode(f.readAll());
        if (!r.error.isEmpty()) {
            std::fprintf(stderr, "tvsim: %s: %s\n", qPrintable(file), qPrintable(r.error));
            return 2;
        }
        if (firstLowest < 0)
            firstLowest = qMax(0, r.firstAddress);
        // Erased flash is 0xFF, so laying the images over each other keeps what each one wrote.
        if (program.flash.size() < r.bytes.size())
            program.flash.append(QByteArray(r.bytes.size() - program.flash.size(), char(0xFF)));
        for (int a = 0; a < r.bytes.size(); ++a) {
            if (quint8(r.bytes[a]) != 0xFF)
                program.flash[a] = r.bytes[a];
        }
    }
    if (program.flash.isEmpty())
        program.flash = QByteArray(2, char(0xFF));
    program.startAddress = start >= 0 ? int(start) : qMax(firstLowest, 0);

    SimEngine chip;
    QString error;
    if (!chip.load(program, &error)) {
        std::fprintf(stderr, "tvsim: %s\n", qPrintable(error));
        return 2;
    }
    if (stuckAddr >= chip.flashSize()) {
        std::fprintf(stderr, "tvsim: --stuck-bit 0x%lx is beyond the flash\n", stuckAddr);
        return 2;
    }

    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    PtyBridge pty;
    UdpBridge udp;
    QByteArray &sent = udpPort >= 0 ? udp.out : pty.out;
    chip.setUartOutput([&sent](quint8 b) { sent.append(char(b)); });
    if (udpPort >= 0) {
        quint16 bound = 0;
        if (!udp.open(udpPort, &bound)) {
            std::fprintf(stderr, "tvsim: cannot bind UDP port %d: %s\n", udpPort, std::strerror(errno));
            return 2;
        }
        std::printf("UART0 udp: 127.0.0.1:%d\n", bound);
    } else {
        QString path;
        if (!pty.open(&path)) {
            std::fprintf(stderr, "tvsim: cannot open a pseudo-terminal: %s\n", std::strerror(errno));
            return 2;
        }
        std::printf("UART0 pty: %s\n", qPrintable(path));
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // About 0.2 ms of the chip per round: the bridges are served that often.
    const quint64 round = qMax<quint64>(1000, freq / 5000);
    const double t0 = nowSeconds();
    const quint64 c0 = chip.cycle();
    SimEngine::State state = SimEngine::State::Running;
    while (!g_stop) {
        if (stuckAddr >= 0) {
            // One instruction at a time, so the next one already reads the broken cell.
            const quint64 until = chip.cycle() + round;
            while (chip.cycle() < until && state == SimEngine::State::Running) {
                state = chip.run(1);
                chip.flash()[stuckAddr] &= quint8(~stuckMask);
            }
        } else {
            state = chip.run(round);
        }
        if (state == SimEngine::State::Done || state == SimEngine::State::Crashed) {
            std::fprintf(stderr, "tvsim: the chip stopped (%s) at pc 0x%x\n",
                         state == SimEngine::State::Crashed ? "crashed" : "done", chip.pc());
            break;
        }
        if (udpPort >= 0)
            udp.pump(chip);
        else
            pty.pump(chip);
        // Real time: sleep while the chip is ahead of the wall clock.
        const double ahead = double(chip.cycle() - c0) / freq - (nowSeconds() - t0);
        if (ahead > 0.0005) {
            timespec ts = {0, long(ahead * 1e9)};
            nanosleep(&ts, nullptr);
        }
    }

    if (flashOut) {
        FILE *f = std::fopen(flashOut, "wb");
        if (!f || std::fwrite(chip.flash(), 1, size_t(chip.flashSize()), f) != size_t(chip.flashSize())) {
            std::fprintf(stderr, "tvsim: cannot write %s\n", flashOut);
            return 1;
        }
        std::fclose(f);
    }
    std::fflush(stdout);
    _exit(state == SimEngine::State::Crashed ? 3 : 0);
}
