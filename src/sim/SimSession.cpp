/*
 * Runs one SimEngine on a thread of its own and reports what the chip does back to the owning
 * object through signals. start() builds the engine, its pin watches and an optional GdbStub,
 * moves them into members and only then launches loop(). stop() sets a flag, wakes the stub and
 * joins the thread before freeing engine and stub. The caller's thread and the loop share m_stop,
 * m_resetWanted (taken with an atomic exchange) and the UART input buffer under m_inputLock. Each
 * round runs about one millisecond of simulated time, paced to the wall clock when asked, and lets
 * the debugger hold the chip between rounds.
 */
#include "SimSession.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

SimSession::SimSession(QObject *parent)
    : QObject(parent)
{
    // Registered so SimPins and End can travel through queued connections, since loop() emits from
    // the worker thread.
    qRegisterMetaType<SimPins>();
    qRegisterMetaType<SimSession::End>();
}

SimSession::~SimSession()
{
    // Joins the worker before the engine and stub members are destroyed under it.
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
    // Frees the thread, engine and stub of a run that ended by itself, so a new run starts from
    // nothing.
    stop(); // a run that ended on its own still holds its thread
    auto engine = std::make_unique<SimEngine>();
    if (!engine->load(options.program, error))
        return false;
    if (!options.vcdFile.isEmpty() && !engine->traceVcd(options.vcdFile, options.vcdPins, error))
        return false;
    for (const QString &pin : options.watchPins) {
        const QString name = pin.trimmed().toUpper();
        const double hz = engine->frequency();
        // The cycle counts from the start, not from a reset: at 16 MHz, cycle 8,000,000 is
        // reported as 0.5 s.
        if (!engine->watchPin(name, [this, name, hz](bool level, quint64 cycle) { emit pinChanged(name, level, cycle / hz); }, error))
            return false;
    }
    // Every pin's changes are counted for the pins panel; a pin the chip wires to nothing is
    // simply never reported.
    std::vector<PinEdges> edges;
    for (const SimPortState &port : engine->ports())
        edges.push_back(PinEdges{port.name, {}, {}});
    // The hook keeps the index, not a pointer, and writes m_edges[i], which holds these entries
    // only after the move further down; hooks fire only while loop() runs the chip.
    for (size_t i = 0; i < edges.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            QString ignored;
            engine->watchPin(QStringLiteral("P%1%2").arg(QLatin1Char(edges[i].port)).arg(bit), [this, i, bit](bool, quint64 cycle) {
                ++m_edges[i].changes[bit];
                m_edges[i].cycle[bit] = cycle;
            }, &ignored);
        }
    }
    // Cleared first so a start without a debugger does not report the previous session's port or
    // socket.
    m_gdbPort = 0;
    m_gdbSocket.clear();
    std::unique_ptr<GdbStub> gdb;
    if (options.debug || options.gdbPort >= 0) {
        gdb = std::make_unique<GdbStub>();
        GdbStub::Options g;
        g.tcpPort = options.gdbPort;
        g.baseFolder = options.gdbBaseFolder;
        if (!gdb->listen(g, error))
            return false;
        m_gdbPort = gdb->tcpPort();
        m_gdbSocket = gdb->socketPath();
    }
    // Members are replaced only after every step that can fail has passed, and before the thread
    // starts, so loop() sees them set.
    m_engine = std::move(engine);
    m_gdb = std::move(gdb);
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
    // The loop checks the flag once per round; wake() ends a serve() that would otherwise block
    // forever while the chip is halted.
    m_stop = true;
    if (m_gdb)
        m_gdb->wake();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_gdb.reset();
    m_engine.reset();
}

void SimSession::reset()
{
    // Taken once by the next round of loop(), which resets the chip and moves the pacing anchor.
    m_resetWanted = true;
    if (m_gdb)
        m_gdb->wake(); // a chip held by the debugger starts again from its reset vector too
}

void SimSession::sendUart(const QByteArray &bytes)
{
    QMutexLocker lock(&m_inputLock);
    m_input += bytes;
}

void SimSession::loop()
{
    SimEngine &chip = *m_engine;
    GdbStub *gdb = m_gdb.get();
    const double hz = chip.frequency();
    QByteArray sent;
    chip.setUartOutput([&sent](quint8 b) { sent.append(char(b)); });
    // One millisecond of simulated time per round: the UART, the pins, the debugger and the
    // pacing are looked after that often.
    const quint64 slice = qMax<quint64>(1000, quint64(hz / 1000));
    // Zero means no limit; 2.5 s at 16 MHz gives 40,000,000 cycles, with +0.5 rounding to the
    // nearest cycle.
    const quint64 limit = m_options.stopAfterSeconds > 0 ? quint64(m_options.stopAfterSeconds * hz + 0.5) : 0;
    // With 25 per second, a snapshot goes out at most every 40,000,000 ns; qMax keeps zero or a
    // negative value from dividing by zero.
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
    // A debugged chip waits for the debugger's first word.
    bool halted = gdb != nullptr;
    auto flushUart = [&] {
        if (!sent.isEmpty()) {
            emit uartOutput(sent, chip.seconds());
            sent.clear();
        }
    };
    // The chip ended on its own: the debugger hears of it and its session is over.
    auto chipEnded = [&](SimEngine::State state) {
        if (state == SimEngine::State::Done) {
            end = End::ProgramEnded;
            detail = QStringLiteral("the program stopped the chip (sleep with interrupts off) at 0x%1").arg(chip.pc(), 0, 16);
            if (gdb)
                gdb->sendExit(QByteArrayLiteral("W00"));
            return true;
        }
        if (state == SimEngine::State::Crashed) {
            end = End::Crashed;
            detail = QStringLiteral("the chip crashed at 0x%1 (a jump outside the flash, or the watchdog)").arg(chip.pc(), 0, 16);
            if (gdb)
                gdb->sendExit(QByteArrayLiteral("X0b"));
            return true;
        }
        return false;
    };
    auto detached = [&] {
        detail = QStringLiteral("the debugger detached");
    };
    while (!m_stop) {
        // The exchange clears the request as it takes it, so one reset() call resets the chip
        // once.
        if (m_resetWanted.exchange(false)) {
            chip.reset();
            anchorNs = wall.nsecsElapsed();
            anchorCycle = chip.cycle();
        }
        {
            // Input is handed to the engine's own queue and cleared under the lock, so bytes sent
            // meanwhile wait for the next round.
            QMutexLocker lock(&m_inputLock);
            if (!m_input.isEmpty()) {
                chip.uartInput(m_input);
                m_input.clear();
            }
        }
        if (halted) {
            // Blocks until the debugger or stop()/reset() says something: no CPU while it stands.
            const GdbStub::Order order = gdb->serve(chip, -1);
            if (order == GdbStub::Order::Detach) {
                detached();
                break;
            }
            if (order == GdbStub::Order::Step) {
                const SimEngine::State state = chip.step();
                flushUart();
                if (chipEnded(state))
                    break;
                // Signal 5 (trap) tells gdb the single step has finished.
                gdb->sendStop(GdbCommands::stopReply(5));
            } else if (order == GdbStub::Order::Continue) {
                halted = false;
                anchorNs = wall.nsecsElapsed();
                anchorCycle = chip.cycle();
            }
            continue;
        }
        quint64 cycles = slice;
        if (limit)
            cycles = qMin(cycles, limit > chip.cycle() ? limit - chip.cycle() : 0);
        const SimEngine::State state = cycles ? chip.run(cycles) : SimEngine::State::Running;
        flushUart();
        const qint64 now = wall.nsecsElapsed();
        // Snapshots are throttled to pinsPerSecond, but a halt always sends one so the panel shows
        // where the chip stopped.
        if (now >= nextPins || state == SimEngine::State::Halted) {
            emit pins(snapshot());
            nextPins = now + pinsEveryNs;
        }
        if (chipEnded(state))
            break;
        if (limit && chip.cycle() >= limit) {
            end = End::TimeUp;
            if (gdb)
                gdb->sendExit(QByteArrayLiteral("W00"));
            break;
        }
        // Without a debugger a halt is ignored and the next run starts past the breakpoint it
        // stopped at.
        if (state == SimEngine::State::Halted && gdb) {
            halted = true;
            gdb->sendStop(GdbCommands::stopReply(5, chip.watchHit()));
            continue;
        }
        qint64 ahead = 0;
        if (m_options.paced) {
            // Anchor at cycle 0, now at 16,000,000 cycles and 16 MHz: due is anchor + 1e9 ns; with
            // 0.9 s passed on the wall clock the chip is 100 ms ahead.
            const qint64 due = anchorNs + qint64((chip.cycle() - anchorCycle) * 1e9 / hz);
            ahead = due - wall.nsecsElapsed();
        }
        if (gdb) {
            // The pause of the pace is spent listening, so Ctrl-C in gdb stops the chip at once.
            const GdbStub::Order order = gdb->serve(chip, ahead > 500000 ? ahead : 0);
            if (order == GdbStub::Order::Detach) {
                detached();
                break;
            }
            if (order == GdbStub::Order::Interrupt) {
                halted = true;
                // Signal 2 (interrupt) answers gdb's Ctrl-C.
                gdb->sendStop(GdbCommands::stopReply(2));
                emit pins(snapshot());
            }
        } else if (ahead > 500000) {
            // ahead is in nanoseconds; usleep takes microseconds.
            QThread::usleep(quint64(ahead / 1000));
        }
    }
    // A final snapshot and the end reason go out on every exit from the loop: stop, detach,
    // program end, crash or time up.
    emit pins(snapshot());
    emit ended(end, detail, chip.seconds());
}

SimPins SimSession::snapshot() const
{
    // changedAt is measured from the last reset like the time, so an edge from before it comes out
    // negative.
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

QStringList SimSession::gdbCommand(const QString &elfFile, const QString &target)
{
    // avr-gdb connects to the stub through target and loads the symbols from the ELF file given by
    // its absolute path.
    return {QStringLiteral("avr-gdb"), QStringLiteral("-q"), QStringLiteral("-ex"), QStringLiteral("target remote ") + target,
            QFileInfo(elfFile).absoluteFilePath()};
}

QString SimSession::commandLine(const QStringList &command)
{
    QStringList quoted;
    for (const QString &a : command) {
        static const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=@%+,");
        bool safe = !a.isEmpty();
        for (const QChar c : a)
            safe = safe && plain.contains(c);
        // Anything with a character outside the plain set is single-quoted for a POSIX shell, an
        // inner quote written as '\'' (it's becomes 'it'\''s'); an empty argument becomes ''.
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
    // Forcing debug makes start() create the stub, so the chip waits halted for gdb's first
    // command.
    options.debug = true;
    if (!start(options, error))
        return {};
    return gdbCommand(elfFile, m_gdbSocket);
}
