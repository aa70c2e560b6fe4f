#pragma once

#include "GdbStub.h"
#include "SimEngine.h"

#include <QByteArray>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// The ports of the chip at one moment of simulated time, for the pins panel.
struct SimPins {
    double seconds = 0;
    QVector<SimPortState> ports;
};
Q_DECLARE_METATYPE(SimPins)

// A simulated chip running the project's program on a thread of its own: the window's
// "Simulator" target and `torvane-cli run --sim`. Reports come as signals, queued to the
// receivers' threads in the order the chip made them.
class SimSession : public QObject
{
    Q_OBJECT
public:
    struct Options {
        SimProgram program;
        bool paced = true;           // real time; false: as fast as this machine runs it
        double stopAfterSeconds = 0; // of simulated time; 0 runs until stopped
        // The chip starts halted and waits for avr-gdb on a Unix socket in a private folder.
        bool debug = false;
        // >= 0: the debugger is reached on 127.0.0.1:gdbPort as well (0 picks a port), which any
        // local user can open; implies debug.
        int gdbPort = -1;
        QString gdbBaseFolder; // where the debugger's private folder is made; empty: see GdbStub
        QString vcdFile;             // a VCD trace of vcdPins for GTKWave
        QStringList vcdPins;
        QStringList watchPins;       // pinChanged for every change of these ("PB5")
        int pinsPerSecond = 30;      // snapshots of the ports (wall time)
    };
    enum class End { Stopped, TimeUp, ProgramEnded, Crashed };
    Q_ENUM(End)

    explicit SimSession(QObject *parent = nullptr);
    ~SimSession() override;

    // Loads the program and starts the chip; false with the reason (a chip simavr lacks, a
    // program that does not fit, a pin that does not exist...) and nothing runs.
    bool start(const Options &options, QString *error);
    // Ends the run and waits for its thread; `ended(Stopped)` follows unless it had ended.
    void stop();
    // The reset button: the program starts again.
    void reset();
    // Text typed for the chip's UART0.
    void sendUart(const QByteArray &bytes);
    bool isRunning() const;
    quint16 gdbPort() const { return m_gdbPort; }
    // The debugger's Unix socket while a debugged run lasts.
    QString gdbSocket() const { return m_gdbSocket; }

    // "Debug in simulator": starts the program halted with the debugger's port and returns the
    // avr-gdb command that attaches to it through the private socket (program first, then its
    // arguments); empty with the reason.
    QStringList debugInSimulator(Options options, const QString &elfFile, QString *error);
    // avr-gdb on the program, attached to `target` (a socket path, or "127.0.0.1:PORT").
    static QStringList gdbCommand(const QString &elfFile, const QString &target);
    // The command as one line a user can paste into a terminal.
    static QString commandLine(const QStringList &command);

signals:
    void uartOutput(const QByteArray &bytes, double seconds);
    void pins(const SimPins &pins);
    void pinChanged(const QString &pin, bool level, double seconds);
    void ended(SimSession::End end, const QString &detail, double seconds);

private:
    void loop();
    SimPins snapshot() const;

    // Counted in the chip's thread by pin hooks, read by the same thread into each snapshot.
    struct PinEdges {
        char port = 0;
        quint32 changes[8] = {};
        quint64 cycle[8] = {};
    };
    std::vector<PinEdges> m_edges;
    std::unique_ptr<SimEngine> m_engine;
    std::unique_ptr<GdbStub> m_gdb;
    QString m_gdbSocket;
    QThread *m_thread = nullptr;
    Options m_options;
    quint16 m_gdbPort = 0;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_resetWanted{false};
    QMutex m_inputLock;
    QByteArray m_input;
};
