#pragma once

#include "GdbProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

struct avr_t;

// A program for the simulated chip: which chip, its clock, and what its memories hold.
struct SimProgram {
    QString mcu;                 // avr-gcc's name of the chip ("atmega328p")
    quint32 frequency = 16000000;
    QByteArray flash;            // from address 0
    QByteArray eeprom;           // from address 0; empty leaves the EEPROM erased
    int startAddress = -1;       // byte address the chip starts at; -1: the reset vector
    bool externalReset = false;  // MCUSR.EXTRF set at start and after each reset, as after the reset button

    // Reads an ELF program or an Intel HEX file (told apart by their content) into flash and
    // EEPROM. A HEX file starts where its first record lies (a bootloader at its section).
    bool loadFile(const QString &path, QString *error);
};

// The state of one I/O port, as the pins panel shows it.
struct SimPortState {
    char name = 0;  // 'B'
    quint8 port = 0, ddr = 0, pin = 0;
    // Per bit: how often the pin's level changed since the start, and the simulated time of the
    // last change, so a reader between two snapshots misses no change and knows when it came.
    // Filled by SimSession; the engine leaves them 0.
    quint32 changes[8] = {};
    double changedAt[8] = {};
};

// One simulated AVR (simavr), used from one thread at a time. The window's session runs it on
// a thread of its own; the test target (tvsim) runs it in its main loop. The debugger sees it
// as a GdbTarget: registers, memories in avr-gdb's address map, breakpoints and watchpoints.
class SimEngine : public GdbTarget
{
public:
    // Halted: a breakpoint or a watchpoint stopped the chip (watchHit() says which watch).
    enum class State { Running, Halted, Done, Crashed };

    SimEngine();
    ~SimEngine() override;
    SimEngine(const SimEngine &) = delete;
    SimEngine &operator=(const SimEngine &) = delete;

    // The chips simavr carries, as simavr names them (asked at run time, so a newer library
    // brings its new chips along).
    static QStringList cores();
    static bool carries(const QString &mcu);
    // The line that refuses a chip simavr lacks, naming the ones it has.
    static QString refusal(const QString &mcu);
    // "PB5" -> 'B', 5; false for anything else.
    static bool parsePin(const QString &text, char *port, int *bit);

    // Makes the chip and puts the program in it; false with the reason when it cannot run.
    bool load(const SimProgram &program, QString *error);
    bool loaded() const { return m_avr != nullptr; }

    // Writes the levels of the named pins ("PB5", "PD1") to a VCD file while the chip runs.
    bool traceVcd(const QString &file, const QStringList &pins, QString *error);

    // Runs until `cycles` more cycles have passed, the chip ended, or a breakpoint or watchpoint
    // holds it. The instruction it stands on runs first, so a run goes on past the breakpoint
    // it stopped at.
    State run(quint64 cycles);
    // One step of simavr (one instruction, or a sleep up to the next timer event).
    State step();
    // The reset button: the program starts again, memories kept.
    void reset();

    quint64 cycle() const;
    quint32 frequency() const;
    // Simulated time since the start or the last reset (a reset keeps the cycle count, which the
    // chip's timers are scheduled on, so the time is counted from the reset's cycle).
    double seconds() const;
    // The cycle of the last reset (0 before any).
    quint64 resetCycle() const { return m_resetCycle; }
    QString mcu() const;
    quint32 pc() const;

    QVector<SimPortState> ports() const;
    // Calls `changed` with every new level of the pin and the cycle it changed at.
    bool watchPin(const QString &pin, std::function<void(bool level, quint64 cycle)> changed, QString *error);

    // Bytes the chip sends on UART0, one at a time as each leaves the transmitter.
    void setUartOutput(std::function<void(quint8)> out) { m_uartOut = std::move(out); }
    // Bytes for the chip's UART0 receiver; they enter as its buffer has room.
    void uartInput(const QByteArray &bytes);
    int uartPending() const { return m_uartIn.size() - m_uartInHead; }

    // The debugger's view (see GdbTarget).
    QByteArray registers() override;
    void setRegisters(const QByteArray &bytes) override;
    bool readMemory(quint32 address, quint32 length, QByteArray *out) override;
    bool writeMemory(quint32 address, const QByteArray &bytes) override;
    bool setBreak(BreakKind kind, quint32 address, quint32 length, bool on) override;
    // The SRAM address (in avr-gdb's map) of the watch that halted the last run; -1 after a breakpoint.
    qint64 watchHit() const { return m_watchHit; }

    // The flash as the chip holds it now (a bootloader may have written it).
    quint8 *flash();
    int flashSize() const;

private:
    struct Private;
    static void uartOutHook(struct avr_irq_t *irq, uint32_t value, void *param);
    static void uartXonHook(struct avr_irq_t *irq, uint32_t value, void *param);
    static void uartXoffHook(struct avr_irq_t *irq, uint32_t value, void *param);
    static void txEnableHook(struct avr_irq_t *irq, uint32_t value, void *param);
    static void pinHook(struct avr_irq_t *irq, uint32_t value, void *param);
    void feedUart();
    void afterReset();
    State state() const;
    bool stopsHere();
    void resyncWatches();

    avr_t *m_avr = nullptr;
    std::unique_ptr<Private> d;
    std::function<void(quint8)> m_uartOut;
    QByteArray m_uartIn;
    quint64 m_resetCycle = 0;
    int m_uartInHead = 0;
    bool m_xon = true;
    bool m_externalReset = false;
    QString m_mcu;
    // Breakpoints per flash word (a count: gdb may set a software and a hardware one at the
    // same place), looked up after every instruction while any is set.
    std::vector<quint8> m_breaks;
    int m_breakCount = 0;
    struct WatchRange {
        quint32 address; // data space
        quint32 length;
        QByteArray seen;
    };
    std::vector<WatchRange> m_watchRanges;
    qint64 m_watchHit = -1;
};
