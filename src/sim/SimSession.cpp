#include "SimSession.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

SimSession::SimSession(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<SimPins>();
    qRegisterMetaType<SimSession::End>();
}

SimSession::~SimSession()
{
    stop();
}

bool SimSession::isRunning() const
{
    return m_thread && m_thread->isRunning();
}

bool SimSession::start(const Options &options, QString *error)
{
    if (isRunning()) {
        *error = QStringLiteral("the simulator is already running");
        return false;
    }
    stop(); // a run that ended on its own still holds its thread
    auto engine = std::make_unique<SimEngine>();
    if (!engine->load(options.program, error))
        return false;
    if (!options.vcdFile.isEmpty() && !engine->traceVcd(options.vcdFile, options.vcdPins, error))
        return false;
    for (const QString &pin : options.watchPins) {
        const QString name = pin.trimmed().toUpper();
        const double hz = engine->frequency();
        if (!engine->watchPin(name, [this, name, hz](bool level, quint64 cycle) { emit pinChanged(name, level, cycle / hz); }, error))
            return false;
    }
    // Every pin's changes are counted for the pins panel; a pin the chip wires to nothing is
    // simply never reported.
    std::vector<PinEdges> edges;
    for (const SimPortState &port : engine->ports())
        edges.push_back(PinEdges{port.name, {}, {}});
    for (size_t i = 0; i < edges.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QString ignored;
            engine->watchPin(QStringLiteral("P%1%2").arg(QLatin1Char(edges[i].port)).arg(bit), [this, i, bit](bool, quint64 cycle) {
                ++m_edges[i].changes[bit];
                m_edges[i].cycle[bit] = cycle;
            }, &ignored);
        }
    }
    m_gdbPort = 0;
    if (options.gdbPort >= 0) {
        if (options.gdbPort > 65535) {
            *error = QStringLiteral("%1 is not a port number").arg(options.gdbPort);
            return false;
        }
        m_gdbPort = engine->startGdb(quint16(options.gdbPort), error);
        if (m_gdbPort == 0)
            return false;
    }
    m_engine = std::move(engine);
    m_edges = std::move(edges);
    m_options = options;
    m_stop = false;
    m_resetWanted = false;
    {
        QMutexLocker lock(&m_inputLock);
        m_input.clear();
    }
    m_thread = QThread::create([this] { loop(); });
    m_thread->start();
    return true;
}

void SimSession::stop()
{
    if (!m_thread)
        return;
    m_stop = true;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_engine.reset();
}

void SimSession::reset()
{
    m_resetWanted = true;
}

void SimSession::sendUart(const QByteArray &bytes)
{
    QMutexLocker lock(&m_inputLock);
    m_input += bytes;
}

void SimSession::loop()
{
    SimEngine &chip = *m_engine;
    const double hz = chip.frequency();
    QByteArray sent;
    chip.setUartOutput([&sent](quint8 b) { sent.append(char(b)); });
    // One millisecond of simulated time per round: the UART, the pins and the pacing are
    // looked after that often.
    const quint64 slice = qMax<quint64>(1000, quint64(hz / 1000));
    const quint64 limit = m_options.stopAfterSeconds > 0 ? quint64(m_options.stopAfterSeconds * hz + 0.5) : 0;
    const qint64 pinsEveryNs = 1000000000LL / qMax(1, m_options.pinsPerSecond);
    QElapsedTimer wall;
    wall.start();
    qint64 nextPins = 0;
    // The pace is measured from an anchor, moved whenever the chip stood (halted, reset), so
    // that it does not rush afterwards to catch up.
    qint64 anchorNs = 0;
    quint64 anchorCycle = chip.cycle();
    End end = End::Stopped;
    QString detail;
    while (!m_stop) {
        if (m_resetWanted.exchange(false)) {
            chip.reset();
            anchorNs = wall.nsecsElapsed();
            anchorCycle = chip.cycle();
        }
        {
            QMutexLocker lock(&m_inputLock);
            if (!m_input.isEmpty()) {
                chip.uartInput(m_input);
                m_input.clear();
            }
        }
        quint64 cycles = slice;
        if (limit)
            cycles = qMin(cycles, limit > chip.cycle() ? limit - chip.cycle() : 0);
        const SimEngine::State state = cycles ? chip.run(cycles) : SimEngine::State::Running;
        if (!sent.isEmpty()) {
            emit uartOutput(sent, chip.seconds());
            sent.clear();
        }
        const qint64 now = wall.nsecsElapsed();
        if (now >= nextPins) {
            emit pins(snapshot());
            nextPins = now + pinsEveryNs;
        }
        if (state == SimEngine::State::Done) {
            end = End::ProgramEnded;
            detail = QStringLiteral("the program stopped the chip (sleep with interrupts off) at 0x%1").arg(chip.pc(), 0, 16);
            break;
        }
        if (state == SimEngine::State::Crashed) {
            end = End::Crashed;
            detail = QStringLiteral("the chip crashed at 0x%1 (a jump outside the flash, or the watchdog)").arg(chip.pc(), 0, 16);
            break;
        }
        if (limit && chip.cycle() >= limit) {
            end = End::TimeUp;
            break;
        }
        if (state == SimEngine::State::Halted) {
            anchorNs = wall.nsecsElapsed();
            anchorCycle = chip.cycle();
            QThread::usleep(500);
            continue;
        }
        if (m_options.paced) {
            const qint64 due = anchorNs + qint64((chip.cycle() - anchorCycle) * 1e9 / hz);
            const qint64 ahead = due - wall.nsecsElapsed();
            if (ahead > 500000)
                QThread::usleep(quint64(ahead / 1000));
        }
    }
    emit pins(snapshot());
    emit ended(end, detail, chip.seconds());
}

SimPins SimSession::snapshot() const
{
    SimPins p{m_engine->seconds(), m_engine->ports()};
    const double hz = m_engine->frequency();
    for (SimPortState &port : p.ports) {
        for (const PinEdges &e : m_edges) {
            if (e.port != port.name)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                port.changes[bit] = e.changes[bit];
                // On the same clock as the time: from the last reset (an older edge before it).
                port.changedAt[bit] = (double(e.cycle[bit]) - double(m_engine->resetCycle())) / hz;
            }
        }
    }
    return p;
}

QStringList SimSession::gdbCommand(const QString &elfFile, quint16 port)
{
    return {QStringLiteral("avr-gdb"), QStringLiteral("-q"), QStringLiteral("-ex"),
            QStringLiteral("target remote 127.0.0.1:%1").arg(port), QFileInfo(elfFile).absoluteFilePath()};
}

QString SimSession::commandLine(const QStringList &command)
{
    QStringList quoted;
    for (const QString &a : command) {
        static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=@%+,");
        bool safe = !a.isEmpty();
        for (const QChar c : a)
            safe = safe && plain.contains(c);
        quoted << (safe ? a : QLatin1Char('\'') + QString(a).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\''));
    }
    return quoted.join(QLatin1Char(' '));
}

QStringList SimSession::debugInSimulator(Options options, const QString &elfFile, QString *error)
{
    if (!QFileInfo(elfFile).isFile()) {
        *error = QStringLiteral("the debugger needs the program with its symbols: %1 is missing").arg(elfFile);
        return {};
    }
    if (options.gdbPort < 0)
        options.gdbPort = 0;
    if (!start(options, error))
        return {};
    return gdbCommand(elfFile, m_gdbPort);
}
