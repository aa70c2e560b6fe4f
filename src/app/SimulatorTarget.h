#pragma once

#include "ChipTarget.h"
#include "SimSession.h"

#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QStringList>

#include <functional>

class ConsoleOutput;
class HardwareArbiter;
class ProjectSession;

// The "Simulator" programmer row: the project's last build on a simulated chip of the project's
// type at its F_CPU, paced to real time. It holds the hardware grant while the chip runs, so Stop
// ends it and no upload starts meanwhile. What the chip sends on UART0 leaves by uartBytes, for
// the monitor; its ports by pins, for the pins panel. No widgets.
class SimulatorTarget : public QObject
{
    Q_OBJECT
public:

    struct Parts {
        ProjectSession *project = nullptr;
        HardwareArbiter *hardware = nullptr;
        ConsoleOutput *console = nullptr;
    };
    SimulatorTarget(const Parts &parts, QObject *parent);
    ~SimulatorTarget() override;

    bool isRunning() const { return m_session != nullptr; }
    // Runs the project's built program from its start (a running chip is stopped first); false,
    // with the console line, when it cannot run.
    bool run();
    // Ends the run; nothing when none runs.
    void stop();
    // The reset button of the simulated chip.
    void reset();
    // "Check MCU" on this row: the chip and clock a run takes, or why it cannot run.
    void check();
    // "Debug in simulator": the chip starts halted with its debugger port on a Unix socket only
    // this user can open, and avr-gdb opens on the program in a terminal; without a terminal the
    // command goes to the console.
    bool debug();

    // Pins ("PB5") traced to a VCD file from the next run on; an empty file traces nothing.
    void setTrace(const QString &file, const QStringList &pins);
    QString traceFile() const { return m_traceFile; }
    QStringList tracePins() const { return m_tracePins; }
    // The terminal avr-gdb opens in (a program taking "-e COMMAND ARGS..."); empty: none here.
    std::function<QString()> terminalProgram;
    // The TCP port on 127.0.0.1 a debugged run opens as well (the settings' [Simulator]
    // GdbTcpPort); 0: none, the private socket only; a number no port has is said in the console.
    std::function<int()> gdbTcpPort;
    quint16 gdbPort() const { return m_gdbPort; }
    QString gdbSocket() const { return m_gdbSocket; }

public Q_SLOTS:
    // Text for the chip's UART0 (typed in the monitor).
    void sendToUart(const QByteArray &bytes);

Q_SIGNALS:
    // A run began: the chip (avr-gcc's name) and its clock.
    void started(const QString &mcu, double hz);
    void pins(const SimPins &pins);
    // UART0 as a stream for the monitor: its caption when the chip starts, its bytes, and the
    // line that says how the run ended.
    void uartStarted(const QString &caption);
    void uartBytes(const QByteArray &bytes);
    void uartEnded(const QString &line);
    void ended();
    // There is something in the console the user must act on (the debugger's command when no
    // terminal could run it): the console should come forward.
    void consoleWanted();

private:
    bool start(bool halted);
    // The project's chip and clock, when the simulator can run them; else false, said in the
    // console.
    bool chipAndClock(QString *mcu, quint32 *hz) const;
    void finish(const QString &line);
    QString programFile() const;

    ProjectSession *Project;
    HardwareArbiter *Hardware;
    ConsoleOutput *Console;
    SimSession *m_session = nullptr;
    quint64 m_token = 0;
    quint64 m_run = 0; // reports of an earlier run are dropped
    double m_seconds = 0;
    quint16 m_gdbPort = 0;
    QString m_gdbSocket;
    QString m_traceFile;
    QStringList m_tracePins;
};

// The "Simulator" row as the target bar drives it: F9 runs the program (anew while it runs),
// the check tells the chip and clock a run takes, Reset presses the simulated chip's reset.
class SimulatorRow : public ChipTarget
{
    Q_OBJECT
public:
    SimulatorRow(SimulatorTarget *simulator, QObject *parent) : ChipTarget(parent), m_sim(simulator) {}
    Capabilities capabilities() const override { return CanUpload | CanCheck | CanReset | CanStop | LiveChip; }
    PortNeed portNeed() const override { return PortNeed::None; }
    bool busy() const override { return m_sim->isRunning(); }
    void upload(const Job &) override
    {
        accepted();
        const bool ok = m_sim->run();
        Q_EMIT finished(Action::Upload, ok, QString());
    }
    void check(const Job &) override
    {
        accepted();
        m_sim->check();
        Q_EMIT finished(Action::Check, true, QString());
    }
    void reset(const Job &) override
    {
        if (!m_sim->isRunning())
            return refuse(Action::Reset, Refusal::NotReady, QStringLiteral("RESET: the simulator is not running (F9 starts it)"));
        accepted();
        m_sim->reset();
        Q_EMIT finished(Action::Reset, true, QString());
    }
    void stop() override { m_sim->stop(); }

private:
    SimulatorTarget *m_sim;
};
