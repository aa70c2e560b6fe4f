#include "SimEngine.h"

#include "ElfImage.h"
#include "HexImage.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>


extern "C" {
#include <simavr/avr_eeprom.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_core.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>
#include <simavr/sim_regbit.h>
#include <simavr/sim_vcd_file.h>

// simavr's table of the cores it was built with, ended by a null entry.
extern avr_kind_t *avr_kind[];
}

namespace {

// simavr logs through one global function; its chatter (and the UART's own echo, logged as
// output) must not reach a program's standard output, where torvane-cli prints what the chip
// sends. Its errors go to stderr.
void logToStderr(avr_t *, const int level, const char *format, va_list ap)
{
    if (level != LOG_ERROR)
        return;
    std::vfprintf(stderr, format, ap);
}

void installLogger()
{
    static std::once_flag once;
    std::call_once(once, [] { avr_global_logger_set(logToStderr); });
}

// The pacing of a run belongs to its owner (real time, or as fast as it goes); simavr's own
// sleep would slow an unpaced run down to real time whenever the chip sleeps.
void noSleep(avr_t *, avr_cycle_count_t) {}

avr_uart_t *uart0(avr_t *avr)
{
    for (avr_io_t *io = avr->io_port; io; io = io->next) {
        if (io->kind && std::strcmp(io->kind, "uart") == 0 && reinterpret_cast<avr_uart_t *>(io)->name == '0')
            return reinterpret_cast<avr_uart_t *>(io);
    }
    return nullptr;
}

} // namespace

struct SimEngine::Private {
    struct Watch {
        SimEngine *engine;
        std::function<void(bool, quint64)> changed;
        int last;
    };
    std::list<Watch> watches; // stable addresses: simavr keeps a pointer to each
    avr_vcd_t *vcd = nullptr;
    avr_uart_t *uart = nullptr;
    avr_irq_t *uartInput = nullptr;
};

bool SimProgram::loadFile(const QString &path, QString *error)
{
    QFile f(path);
    const QString name = QFileInfo(path).fileName();
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // Far above any AVR program (with its debug information), far below what would hurt.
    constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
    if (f.size() > MaxFileBytes) {
        *error = QStringLiteral("%1 is %2 bytes, too large for an AVR program").arg(name).arg(f.size());
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (ElfImage::looksLikeElf(bytes)) {
        const ElfImage::Result r = ElfImage::read(bytes);
        if (!r.error.isEmpty()) {
            *error = QStringLiteral("%1 is damaged or not an AVR program: %2").arg(name, r.error);
            return false;
        }
        flash = r.flash;
        eeprom = r.eeprom;
        startAddress = -1;
        return true;
    }
    const HexImage::Result r = HexImage::decode(bytes);
    if (!r.error.isEmpty()) {
        *error = QStringLiteral("%1 is neither an ELF program nor a good Intel HEX file: %2").arg(name, r.error);
        return false;
    }
    flash = r.bytes;
    eeprom.clear();
    startAddress = r.firstAddress > 0 ? r.firstAddress : -1;
    return true;
}

SimEngine::SimEngine()
    : d(new Private)
{
    installLogger();
}

SimEngine::~SimEngine()
{
    if (d->vcd) {
        avr_vcd_close(d->vcd);
        std::free(d->vcd);
    }
    if (m_avr) {
        avr_terminate(m_avr);
        std::free(m_avr);
    }
}

QStringList SimEngine::cores()
{
    QStringList names;
    for (int i = 0; avr_kind[i]; ++i) {
        for (const char *n : avr_kind[i]->names) {
            if (n && *n)
                names << QString::fromLatin1(n);
        }
    }
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

bool SimEngine::carries(const QString &mcu)
{
    return cores().contains(mcu.toLower());
}

QString SimEngine::refusal(const QString &mcu)
{
    return QStringLiteral("The simulator (simavr) has no %1. It simulates: %2")
        .arg(mcu.isEmpty() ? QStringLiteral("chip without a name") : mcu, cores().join(QStringLiteral(", ")));
}

bool SimEngine::parsePin(const QString &text, char *port, int *bit)
{
    static const QRegularExpression re(QStringLiteral("^P([A-L])([0-7])$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    *port = m.captured(1).toUpper().at(0).toLatin1();
    *bit = m.captured(2).toInt();
    return true;
}

bool SimEngine::load(const SimProgram &program, QString *error)
{
    if (m_avr) {
        *error = QStringLiteral("the simulator already holds a program");
        return false;
    }
    const QString mcu = program.mcu.toLower();
    if (!carries(mcu)) {
        *error = refusal(program.mcu);
        return false;
    }
    if (program.frequency == 0) {
        *error = QStringLiteral("the clock (F_CPU) is not set");
        return false;
    }
    avr_t *avr = avr_make_mcu_by_name(mcu.toLatin1().constData());
    if (!avr || avr_init(avr) != 0) {
        if (avr)
            std::free(avr);
        *error = QStringLiteral("simavr could not make the %1").arg(mcu);
        return false;
    }
    const qint64 flashBytes = qint64(avr->flashend) + 1;
    const qint64 eepromBytes = qint64(avr->e2end) + 1;
    QString why;
    if (program.flash.isEmpty())
        why = QStringLiteral("the program is empty");
    else if (program.flash.size() > flashBytes)
        why = QStringLiteral("the program needs %1 bytes of flash; the %2 has %3").arg(program.flash.size()).arg(mcu).arg(flashBytes);
    else if (program.eeprom.size() > eepromBytes)
        why = QStringLiteral("the program's EEPROM data is %1 bytes; the %2 has %3").arg(program.eeprom.size()).arg(mcu).arg(eepromBytes);
    else if (program.startAddress >= flashBytes)
        why = QStringLiteral("the start address 0x%1 is beyond the flash").arg(program.startAddress, 0, 16);
    if (!why.isEmpty()) {
        avr_terminate(avr);
        std::free(avr);
        *error = why;
        return false;
    }
    m_avr = avr;
    m_mcu = mcu;
    avr->frequency = program.frequency;
    avr->log = LOG_ERROR;
    avr->sleep = noSleep;
    std::memset(avr->flash, 0xFF, size_t(flashBytes));
    std::memcpy(avr->flash, program.flash.constData(), size_t(program.flash.size()));
    // A real chip runs whatever its flash holds; simavr would call a jump past the program a crash.
    avr->codeend = avr->flashend;
    if (!program.eeprom.isEmpty()) {
        QByteArray ee = program.eeprom;
        avr_eeprom_desc_t desc{reinterpret_cast<uint8_t *>(ee.data()), 0, uint32_t(ee.size())};
        avr_ioctl(avr, AVR_IOCTL_EEPROM_SET, &desc);
    }
    avr->reset_pc = program.startAddress >= 0 ? uint32_t(program.startAddress) : 0;
    avr->pc = avr->reset_pc;
    m_externalReset = program.externalReset;

    if (avr_irq_t *out = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT)) {
        d->uartInput = avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
        avr_irq_register_notify(out, uartOutHook, this);
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON), uartXonHook, this);
        avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF), uartXoffHook, this);
    }
    d->uart = uart0(avr);
    if (d->uart && d->uart->txen.reg)
        avr_irq_register_notify(avr_iomem_getirq(avr, d->uart->txen.reg, nullptr, AVR_IOMEM_IRQ_ALL), txEnableHook, this);
    afterReset();
    return true;
}

// simavr clears the "transmit buffer empty" flag when the transmitter is switched off and sets
// it again only when a byte it sends completes, while on the chip the flag stays 1 whenever the
// buffer is empty. A bootloader that switches the UART off before it starts the application
// (as TvBoot does, to hand over clean pins) would leave the application waiting for ever to
// send its first byte. So: switching the transmitter on finds an empty buffer, as on the chip.
void SimEngine::txEnableHook(avr_irq_t *irq, uint32_t value, void *param)
{
    auto *self = static_cast<SimEngine *>(param);
    const avr_regbit_t txen = self->d->uart->txen;
    const uint32_t mask = 1u << txen.bit;
    if ((value & mask) && !(irq->value & mask))
        avr_regbit_set(self->m_avr, self->d->uart->udrc.raised);
}

void SimEngine::uartOutHook(avr_irq_t *, uint32_t value, void *param)
{
    auto *self = static_cast<SimEngine *>(param);
    if (self->m_uartOut)
        self->m_uartOut(quint8(value));
}

void SimEngine::uartXonHook(avr_irq_t *, uint32_t, void *param)
{
    static_cast<SimEngine *>(param)->m_xon = true;
}

void SimEngine::uartXoffHook(avr_irq_t *, uint32_t, void *param)
{
    static_cast<SimEngine *>(param)->m_xon = false;
}

void SimEngine::pinHook(avr_irq_t *, uint32_t value, void *param)
{
    auto *w = static_cast<Private::Watch *>(param);
    const int level = value ? 1 : 0;
    if (level == w->last)
        return;
    w->last = level;
    w->changed(level != 0, w->engine->m_avr->cycle);
}

void SimEngine::afterReset()
{
    m_xon = true; // the receiver's buffer is empty again
    // The UART must neither echo to the console nor sleep while the program polls it.
    uint32_t flags = 0;
    if (avr_ioctl(m_avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags) == 0) {
        flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
        avr_ioctl(m_avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    }
    if (m_externalReset && m_avr->reset_flags.extrf.reg)
        avr_regbit_set(m_avr, m_avr->reset_flags.extrf);
}

bool SimEngine::traceVcd(const QString &file, const QStringList &pins, QString *error)
{
    if (!m_avr) {
        *error = QStringLiteral("no program is loaded");
        return false;
    }
    if (d->vcd) {
        *error = QStringLiteral("a trace is already being written");
        return false;
    }
    if (pins.isEmpty()) {
        *error = QStringLiteral("name the pins to trace (--pins PB5,PD1)");
        return false;
    }
    QList<QPair<QString, avr_irq_t *>> traced;
    for (const QString &p : pins) {
        char port = 0;
        int bit = 0;
        avr_ioport_state_t st{};
        avr_irq_t *irq = nullptr;
        if (parsePin(p, &port, &bit) && avr_ioctl(m_avr, AVR_IOCTL_IOPORT_GETSTATE(port), &st) == 0)
            irq = avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(port), bit);
        if (!irq) {
            *error = QStringLiteral("%1 is not a pin of the %2").arg(p, mcu());
            return false;
        }
        traced.append({QStringLiteral("P%1%2").arg(QLatin1Char(port)).arg(bit), irq});
    }
    // simavr writes the file only when it starts: ask first whether it can be written at all.
    QFile probe(file);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write the trace %1: %2").arg(file, probe.errorString());
        return false;
    }
    probe.close();
    auto *vcd = static_cast<avr_vcd_t *>(std::calloc(1, sizeof(avr_vcd_t)));
    // Written out every millisecond of simulated time, before its queue of changes can fill.
    if (avr_vcd_init(m_avr, QFile::encodeName(file).constData(), vcd, 1000) != 0) {
        std::free(vcd);
        *error = QStringLiteral("cannot start the trace %1").arg(file);
        return false;
    }
    for (const auto &s : traced)
        avr_vcd_add_signal(vcd, s.second, 1, s.first.toLatin1().constData());
    if (avr_vcd_start(vcd) != 0) {
        avr_vcd_close(vcd);
        std::free(vcd);
        *error = QStringLiteral("cannot write the trace %1").arg(file);
        return false;
    }
    d->vcd = vcd;
    return true;
}

SimEngine::State SimEngine::state() const
{
    switch (m_avr->state) {
    case cpu_Done:
        return State::Done;
    case cpu_Crashed:
        return State::Crashed;
    case cpu_Stopped:
        return State::Halted;
    default:
        return State::Running;
    }
}

SimEngine::State SimEngine::step()
{
    if (!m_avr)
        return State::Done;
    avr_run(m_avr);
    // What a step wrote was seen by whoever stepped: no watch reports it later.
    resyncWatches();
    return state();
}

SimEngine::State SimEngine::run(quint64 cycles)
{
    if (!m_avr)
        return State::Done;
    const avr_cycle_count_t until = m_avr->cycle + cycles;
    int n = 0;
    while (m_avr->cycle < until) {
        // The receiver takes new bytes between instructions, as often as a fast line would bring them.
        if ((n++ & 63) == 0)
            feedUart();
        avr_run(m_avr);
        const State s = state();
        if (s != State::Running)
            return s;
        if ((m_breakCount || !m_watchRanges.empty()) && stopsHere())
            return State::Halted;
    }
    feedUart();
    return state();
}

bool SimEngine::stopsHere()
{
    m_watchHit = -1;
    // A write is told before a breakpoint at the same moment: its change would be lost otherwise.
    for (WatchRange &w : m_watchRanges) {
        const char *now = reinterpret_cast<const char *>(m_avr->data) + w.address;
        if (std::memcmp(now, w.seen.constData(), w.length) != 0) {
            std::memcpy(w.seen.data(), now, w.length);
            m_watchHit = 0x800000 + qint64(w.address);
            return true;
        }
    }
    const quint32 word = m_avr->pc >> 1;
    return m_breakCount && word < m_breaks.size() && m_breaks[word];
}

// A write by the debugger itself is no hit.
void SimEngine::resyncWatches()
{
    for (WatchRange &w : m_watchRanges)
        std::memcpy(w.seen.data(), m_avr->data + w.address, w.length);
}

QByteArray SimEngine::registers()
{
    QByteArray r(RegisterBytes, 0);
    if (!m_avr)
        return r;
    std::memcpy(r.data(), m_avr->data, 32);
    // simavr keeps the status flags apart from the data space while it runs.
    quint8 sreg = 0;
    for (int i = 0; i < 8; ++i)
        sreg |= m_avr->sreg[i] ? quint8(1u << i) : 0;
    r[32] = char(sreg);
    r[33] = char(m_avr->data[R_SPL]);
    r[34] = char(m_avr->data[R_SPH]);
    for (int i = 0; i < 4; ++i)
        r[35 + i] = char(m_avr->pc >> (8 * i));
    return r;
}

void SimEngine::setRegisters(const QByteArray &bytes)
{
    if (!m_avr || bytes.size() != RegisterBytes)
        return;
    std::memcpy(m_avr->data, bytes.constData(), 32);
    const quint8 sreg = quint8(bytes[32]);
    SET_SREG_FROM(m_avr, sreg);
    m_avr->data[R_SREG] = sreg;
    m_avr->data[R_SPL] = quint8(bytes[33]);
    m_avr->data[R_SPH] = quint8(bytes[34]);
    quint32 pc = 0;
    for (int i = 3; i >= 0; --i)
        pc = pc << 8 | quint8(bytes[35 + i]);
    // An odd or outside address would make simavr read past its flash.
    if (pc <= m_avr->flashend)
        m_avr->pc = pc & ~1u;
    resyncWatches();
}

namespace {
constexpr quint32 SramBase = 0x800000;
constexpr quint32 EepromBase = 0x810000;
constexpr quint32 MapEnd = 0x820000;

// Where an address of avr-gdb's map lies: which memory, the offset in it and its size.
enum class Space { Flash, Data, Eeprom, None };
Space spaceOf(avr_t *avr, quint32 address, quint32 *offset, quint32 *size)
{
    if (address < SramBase) {
        *offset = address;
        *size = avr->flashend + 1;
        return Space::Flash;
    }
    if (address < EepromBase) {
        *offset = address - SramBase;
        *size = quint32(avr->ramend) + 1;
        return Space::Data;
    }
    if (address < MapEnd) {
        *offset = address - EepromBase;
        *size = avr->e2end + 1;
        return Space::Eeprom;
    }
    return Space::None;
}
} // namespace

bool SimEngine::readMemory(quint32 address, quint32 length, QByteArray *out)
{
    quint32 offset = 0, size = 0;
    const Space space = m_avr ? spaceOf(m_avr, address, &offset, &size) : Space::None;
    if (space == Space::None || offset > size || length > size - offset)
        return false;
    switch (space) {
    case Space::Flash:
        *out = QByteArray(reinterpret_cast<const char *>(m_avr->flash) + offset, int(length));
        break;
    case Space::Data:
        *out = QByteArray(reinterpret_cast<const char *>(m_avr->data) + offset, int(length));
        if (offset <= R_SREG && R_SREG < offset + length)
            (*out)[int(R_SREG - offset)] = registers().at(32);
        break;
    case Space::Eeprom: {
        QByteArray copy(int(length), '\xff');
        avr_eeprom_desc_t desc{reinterpret_cast<uint8_t *>(copy.data()), quint16(offset), length};
        // simavr answers this request with -1 even when it served it: the range is checked above.
        if (length)
            avr_ioctl(m_avr, AVR_IOCTL_EEPROM_GET, &desc);
        *out = copy;
        break;
    }
    case Space::None:
        return false;
    }
    return true;
}

bool SimEngine::writeMemory(quint32 address, const QByteArray &bytes)
{
    quint32 offset = 0, size = 0;
    const quint32 length = quint32(bytes.size());
    const Space space = m_avr ? spaceOf(m_avr, address, &offset, &size) : Space::None;
    if (space == Space::None || offset > size || length > size - offset)
        return false;
    switch (space) {
    case Space::Flash:
        // gdb loading a program, or a user patching one: the chip's flash, as a programmer would.
        std::memcpy(m_avr->flash + offset, bytes.constData(), length);
        break;
    case Space::Data:
        std::memcpy(m_avr->data + offset, bytes.constData(), length);
        if (offset <= R_SREG && R_SREG < offset + length) {
            const quint8 sreg = quint8(bytes[int(R_SREG - offset)]);
            SET_SREG_FROM(m_avr, sreg);
        }
        resyncWatches();
        break;
    case Space::Eeprom: {
        QByteArray copy = bytes;
        avr_eeprom_desc_t desc{reinterpret_cast<uint8_t *>(copy.data()), quint16(offset), length};
        avr_ioctl(m_avr, AVR_IOCTL_EEPROM_SET, &desc); // -1 even when done, as above
        break;
    }
    case Space::None:
        return false;
    }
    return true;
}

bool SimEngine::setBreak(BreakKind kind, quint32 address, quint32 length, bool on)
{
    if (!m_avr)
        return false;
    if (kind == Software || kind == Hardware) {
        if (address > m_avr->flashend)
            return false;
        if (m_breaks.empty())
            m_breaks.assign((size_t(m_avr->flashend) + 1) / 2, 0);
        quint8 &count = m_breaks[address >> 1];
        if (on && count < 255) {
            ++count;
            ++m_breakCount;
        } else if (!on && count > 0) {
            --count;
            --m_breakCount;
        }
        return true;
    }
    if (kind != WriteWatch)
        return false;
    quint32 offset = 0, size = 0;
    // A watch lies in the data space; gdb asks for one to four bytes at a time on a small chip.
    if (spaceOf(m_avr, address, &offset, &size) != Space::Data || length == 0 || length > 8 || offset > size || length > size - offset)
        return false;
    if (on) {
        m_watchRanges.push_back({offset, length, QByteArray(reinterpret_cast<const char *>(m_avr->data) + offset, int(length))});
        return true;
    }
    for (auto it = m_watchRanges.begin(); it != m_watchRanges.end(); ++it) {
        if (it->address == offset && it->length == length) {
            m_watchRanges.erase(it);
            return true;
        }
    }
    return true;
}

void SimEngine::feedUart()
{
    if (!d->uartInput)
        return;
    while (m_xon && m_uartInHead < m_uartIn.size())
        avr_raise_irq(d->uartInput, quint8(m_uartIn[m_uartInHead++]));
    if (m_uartInHead > 4096 && m_uartInHead * 2 > m_uartIn.size()) {
        m_uartIn.remove(0, m_uartInHead);
        m_uartInHead = 0;
    }
}

void SimEngine::uartInput(const QByteArray &bytes)
{
    m_uartIn += bytes;
}

void SimEngine::reset()
{
    if (!m_avr)
        return;
    avr_reset(m_avr);
    m_avr->pc = m_avr->reset_pc;
    m_resetCycle = m_avr->cycle;
    afterReset();
    resyncWatches();
}

quint64 SimEngine::cycle() const
{
    return m_avr ? m_avr->cycle : 0;
}

quint32 SimEngine::frequency() const
{
    return m_avr ? m_avr->frequency : 0;
}

double SimEngine::seconds() const
{
    return m_avr ? double(m_avr->cycle - qMin(m_resetCycle, quint64(m_avr->cycle))) / m_avr->frequency : 0.0;
}

QString SimEngine::mcu() const
{
    return m_mcu;
}

quint32 SimEngine::pc() const
{
    return m_avr ? m_avr->pc : 0;
}

QVector<SimPortState> SimEngine::ports() const
{
    QVector<SimPortState> out;
    if (!m_avr)
        return out;
    for (char p = 'A'; p <= 'L'; ++p) {
        avr_ioport_state_t st{};
        if (avr_ioctl(m_avr, AVR_IOCTL_IOPORT_GETSTATE(p), &st) == 0)
            out.append({p, quint8(st.port), quint8(st.ddr), quint8(st.pin)});
    }
    return out;
}

bool SimEngine::watchPin(const QString &pin, std::function<void(bool, quint64)> changed, QString *error)
{
    char port = 0;
    int bit = 0;
    avr_ioport_state_t st{};
    avr_irq_t *irq = nullptr;
    if (m_avr && parsePin(pin, &port, &bit) && avr_ioctl(m_avr, AVR_IOCTL_IOPORT_GETSTATE(port), &st) == 0)
        irq = avr_io_getirq(m_avr, AVR_IOCTL_IOPORT_GETIRQ(port), bit);
    if (!irq) {
        *error = QStringLiteral("%1 is not a pin of the %2").arg(pin, mcu());
        return false;
    }
    d->watches.push_back({this, std::move(changed), int((st.port >> bit) & 1)});
    avr_irq_register_notify(irq, pinHook, &d->watches.back());
    return true;
}

quint8 *SimEngine::flash()
{
    return m_avr ? m_avr->flash : nullptr;
}

int SimEngine::flashSize() const
{
    return m_avr ? int(m_avr->flashend) + 1 : 0;
}
