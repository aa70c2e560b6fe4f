#include "MonitorWorker.h"

#include "HardwareArbiter.h"
#include "PlainFileWrite.h"
#include "PortIdentity.h"
#include "PortLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {
// How often a waiting monitor looks at the lock again: well inside the 300 ms in which the
// monitor is back after a job.
constexpr int RetryMs = 50;
// Received bytes are handed on at most this often, so a flood does not flood the window's
// event queue with one signal per read.
constexpr int EmitMs = 8;
constexpr int EmitBytes = 256 * 1024;
// A port that does not open again after a job (a USB adapter that re-enumerates after a reset)
// is tried this long.
constexpr int ResumeLimitMs = 5000;
// A connection that has not asked for anything in this time is not a job: it is closed.
constexpr int PeerSilenceMs = 3000;
constexpr int MaxPeers = 8;
// The log is written as each line ends (in blocks of this size in a flood without line ends),
// and what is left of a line at least every half second.
constexpr int LogBlock = 256 * 1024;
// How often a lost port is looked for: a device back is reopened well within a second.
constexpr int ReturnMs = 250;

#ifdef Q_OS_UNIX
// A terminal whose device went away (an adapter unplugged, a pseudo-terminal's far end closed)
// reads as an end of file with a hang-up: the port then reports a read error over and over,
// costing a core until something else notices.
bool hungUp(qintptr handle)
{
    pollfd p{int(handle), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}
#endif
} // namespace

MonitorWorker::MonitorWorker(const QString &lockFolder) : m_lockFolder(lockFolder) {}

MonitorWorker::~MonitorWorker()
{
    // Runs on the worker's thread (the session deletes it there): the lock and the log close.
    closePort();
    stopLog();
}

void MonitorWorker::ensureObjects()
{
    if (m_port)
        return;
    m_port = new QSerialPort(this);
    connect(m_port, &QSerialPort::readyRead, this, &MonitorWorker::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &MonitorWorker::onPortError);
    m_retry = new QTimer(this);
    m_retry->setInterval(RetryMs);
    connect(m_retry, &QTimer::timeout, this, &MonitorWorker::tryTake);
    m_emit = new QTimer(this);
    m_emit->setSingleShot(true);
    m_emit->setInterval(EmitMs);
    connect(m_emit, &QTimer::timeout, this, [this] { flushPending(false); });
    m_logFlush = new QTimer(this);
    m_logFlush->setInterval(500);
    connect(m_logFlush, &QTimer::timeout, this, [this] { logWrite(QByteArray(), true); });
    m_return = new QTimer(this);
    m_return->setInterval(ReturnMs);
    connect(m_return, &QTimer::timeout, this, &MonitorWorker::lookForReturn);
    m_server = new QLocalServer(this);
    // Only this user's programs may ask for the port.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &MonitorWorker::onNewConnection);
}

QString MonitorWorker::lockFile() const { return HardwareArbiter::lockFileIn(m_lockFolder, m_portName); }

void MonitorWorker::setState(Monitor::State state, const QString &line)
{
    m_state = state;
    // The line first: whoever ends on the state change has the reason by then.
    if (!line.isEmpty())
        emit statusLine(line);
    emit stateChanged(state);
}

void MonitorWorker::openPort(const QString &port, qint32 baud)
{
    ensureObjects();
    closePort();
    m_portName = port;
    m_baud = baud;
    m_resuming = false;
    m_waitReported = false;
    m_utf8 = OutputDecoder();
    tryTake();
}

void MonitorWorker::tryTake()
{
    if (m_lockFolder.isEmpty()) {
        m_retry->stop();
        setState(Monitor::State::Closed,
                 QStringLiteral("cannot open %1: its lock cannot be taken: there is no private folder for it").arg(m_portName));
        return;
    }
    if (!m_lock) {
        QDir().mkpath(m_lockFolder);
        m_lock = std::make_unique<PortLock>(lockFile());
    }
    // Never waits: a FIFO or a link planted under the lock's name is refused, not opened.
    if (!m_lock->tryLock()) {
        if (m_lock->error() != PortLock::Error::Busy) {
            m_retry->stop();
            m_return->stop();
            m_returning = false;
            const QString why = m_lock->errorString();
            m_lock.reset();
            setState(Monitor::State::Closed, QStringLiteral("cannot open %1: its lock cannot be taken: %2").arg(m_portName, why));
            return;
        }
        // A port come back that a job took meanwhile is looked at again by the return timer.
        if (m_returning)
            return;
        // While resuming, the job still holds it: the port is back as soon as the job lets go.
        if (!m_resuming && !m_waitReported) {
            const qint64 pid = m_lock->holderPid();
            m_waitReported = true;
            setState(Monitor::State::Waiting,
                     pid == QCoreApplication::applicationPid()
                         ? QStringLiteral("waiting for %1: a job of this program is using it").arg(m_portName)
                         : QStringLiteral("waiting for %1: in use by another Torvane program%2")
                               .arg(m_portName, pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString()));
        }
        m_retry->start();
        return;
    }
    m_port->setPortName(m_portName);
    m_port->setBaudRate(m_baud);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QString why = m_port->errorString();
        m_port->clearError();
        m_lock->unlock();
        if (m_returning)
            return; // there, but not ready yet: the next look tries again
        if (m_resuming && m_resumeClock.elapsed() < ResumeLimitMs) {
            m_retry->start();
            return;
        }
        m_retry->stop();
        const QString line = m_resuming ? QStringLiteral("could not reopen %1 after the %2: %3").arg(m_portName, m_pausedFor, why)
                                        : QStringLiteral("cannot open %1: %2").arg(m_portName, why);
        m_resuming = false;
        m_lock.reset();
        setState(Monitor::State::Closed, line);
        return;
    }
    m_retry->stop();
    QString note;
    if (!listenForJobs())
        note = QStringLiteral(" (uploads from other programs cannot ask for it: %1)").arg(m_server->errorString());
    if (m_returning) {
        m_returning = false;
        m_return->stop();
        setState(Monitor::State::Open, QStringLiteral("reopened %1: the device is back").arg(m_portName) + note);
    } else if (m_resuming) {
        m_resuming = false;
        setState(Monitor::State::Open,
                 QStringLiteral("reopened %1 after the %2 (%3 ms)").arg(m_portName, m_pausedFor).arg(m_resumeClock.elapsed()) + note);
        takeHandedBack();
    } else {
        m_identity = PortIdentity::toText(PortIdentity::of(m_portName));
        setState(Monitor::State::Open, QStringLiteral("opened %1 at %2 baud").arg(m_portName).arg(m_baud) + note);
    }
}

bool MonitorWorker::listenForJobs()
{
    const QString path = PortYield::socketPathFor(lockFile());
    // We hold the port's lock, so a socket file left there belongs to a holder that died.
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

void MonitorWorker::releasePort()
{
    // What the port already holds is shown and logged before it closes.
    if (m_port && m_port->isOpen()) {
        onReadyRead();
        flushPending();
        m_port->close();
    }
    if (m_server && m_server->isListening())
        m_server->close();
    if (m_lock)
        m_lock->unlock();
}

void MonitorWorker::closePort(const QString &why)
{
    if (!m_port)
        return;
    if (m_retry)
        m_retry->stop();
    if (m_return)
        m_return->stop();
    m_returning = false;
    const bool wasOpen = m_state != Monitor::State::Closed;
    m_resuming = false;
    releasePort();
    m_lock.reset();
    // Set before the connections go, so their going does not bring the port back.
    m_state = Monitor::State::Closed;
    const QList<QLocalSocket *> peers = m_peers.keys();
    m_lenders.clear();
    m_givingBack.clear();
    m_handed.clear();
    m_peers.clear();
    for (QLocalSocket *p : peers) {
        p->disconnect(this);
        p->abort();
        p->deleteLater();
    }
    if (wasOpen)
        setState(Monitor::State::Closed, why.isEmpty() ? QStringLiteral("closed %1").arg(m_portName) : why);
}

void MonitorWorker::pause(QLocalSocket *lender, const QString &job, qint64 pid)
{
    m_lenders.insert(lender);
    if (m_state == Monitor::State::Open) {
        releasePort();
        m_pausedFor = job;
        setState(Monitor::State::Paused, QStringLiteral("paused for upload (%1 of process %2)").arg(job).arg(pid));
    }
    lender->write(PortYield::yielded());
    lender->flush();
}

void MonitorWorker::takeHandedBack()
{
    const QList<QPair<qint64, QByteArray>> handed = std::exchange(m_handed, {});
    for (const auto &[time, bytes] : handed) {
        logWrite(bytes, false);
        flushPending();
        m_pending = bytes;
        m_pendingTime = time;
        flushPending();
    }
    const QSet<QLocalSocket *> peers = std::exchange(m_givingBack, {});
    for (QLocalSocket *peer : peers) {
        peer->write(PortYield::back());
        peer->flush();
        hangUp(peer);
    }
}

void MonitorWorker::lenderGone(QLocalSocket *lender)
{
    if (!m_lenders.remove(lender) || !m_lenders.isEmpty() || m_state != Monitor::State::Paused)
        return;
    m_resuming = true;
    m_resumeClock.start();
    tryTake();
}

void MonitorWorker::onNewConnection()
{
    while (QLocalSocket *peer = m_server->nextPendingConnection()) {
        if (m_peers.size() >= MaxPeers) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        m_peers.insert(peer, PortYield::LineReader());
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { onPeerBytes(peer); });
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] { hangUp(peer); });
        QTimer::singleShot(PeerSilenceMs, peer, [this, peer] {
            if (!m_lenders.contains(peer))
                hangUp(peer);
        });
    }
}

void MonitorWorker::onPeerBytes(QLocalSocket *peer)
{
    auto it = m_peers.find(peer);
    if (it == m_peers.end())
        return;
    const QList<QByteArray> lines = it->feed(peer->readAll());
    bool end = it->overflow();
    for (const QByteArray &line : lines) {
        if (end)
            break;
        const PortYield::Message m = PortYield::parse(line);
        // A first YIELD pauses, a lender's DATA and DONE hand the port back (the job keeping the
        // device open until we say BACK); anything else ends the connection, and a job's
        // connection ending is what brings the port back too.
        if (m.kind == PortYield::Kind::Yield && !m_lenders.contains(peer)) {
            pause(peer, m.text, m.pid);
        } else if (m.kind == PortYield::Kind::Data && m_lenders.contains(peer)) {
            // What one job read before it handed the port back; a flood of it is not ours to keep.
            if (m_handed.size() < 64)
                m_handed.append({m.time, m.bytes});
        } else if (m.kind == PortYield::Kind::Done && m_lenders.contains(peer)) {
            m_givingBack.insert(peer);
            lenderGone(peer);
            // Not paused (closed meanwhile, or open already): nothing to wait for, and bytes for
            // a monitor that is closed are nobody's.
            if (m_state != Monitor::State::Paused) {
                if (m_state != Monitor::State::Open)
                    m_handed.clear();
                takeHandedBack();
            }
            return;
        } else {
            end = true;
        }
    }
    if (end)
        hangUp(peer);
}

void MonitorWorker::hangUp(QLocalSocket *peer)
{
    m_givingBack.remove(peer);
    peer->disconnect(this);
    peer->abort();
    peer->deleteLater();
    m_peers.remove(peer);
    lenderGone(peer);
}

void MonitorWorker::onReadyRead()
{
    const QByteArray bytes = m_port->readAll();
    if (bytes.isEmpty())
        return;
    logWrite(bytes, false);
    if (m_pending.isEmpty())
        m_pendingTime = QDateTime::currentMSecsSinceEpoch();
    m_pending += bytes;
    if (m_pending.size() >= EmitBytes)
        flushPending(false);
    else if (!m_emit->isActive())
        m_emit->start();
}

void MonitorWorker::flushPending(bool always)
{
    if (m_emit)
        m_emit->stop();
    if (m_pending.isEmpty())
        return;
    if (m_paced && !always && m_delivering.load()) {
        if (m_pending.size() > HeldMax) {
            m_notShown += m_pending.size() - HeldMax;
            m_pending.remove(0, m_pending.size() - HeldMax);
        }
        m_emit->start();
        return;
    }
    // Said at most every two seconds: a flood would otherwise fill the view with this line.
    if (m_notShown > 0 && (!m_notShownSaid.isValid() || m_notShownSaid.elapsed() >= 2000)) {
        emit statusLine(QStringLiteral("%1 bytes received faster than they could be shown were skipped%2")
                            .arg(std::exchange(m_notShown, 0))
                            .arg(m_log.isOpen() ? QStringLiteral(" (the log has every byte)") : QString()));
        m_notShownSaid.start();
    }
    QByteArray bytes;
    if (m_paced && !always && m_pending.size() > DeliveryMax) {
        bytes = m_pending.left(DeliveryMax);
        m_pending.remove(0, DeliveryMax);
        m_emit->start(); // the rest follows once this one is taken
    } else {
        bytes = std::exchange(m_pending, QByteArray());
    }
    const QString text = m_page ? CodePage::decode(bytes, *m_page) : m_utf8.decode(bytes);
    if (m_paced)
        m_delivering.store(true);
    emit received(bytes, text, m_pendingTime);
}

void MonitorWorker::onPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError || m_state != Monitor::State::Open)
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError && error != QSerialPort::PermissionError)
        return;
#ifdef Q_OS_UNIX
    // The error's text is whatever errno held before the empty read: the hang-up says more.
    if (hungUp(m_port->handle())) {
        portLost(QStringLiteral("the device hung up"));
        return;
    }
#endif
    if (error != QSerialPort::ReadError)
        portLost(m_port->errorString());
}

void MonitorWorker::portLost(const QString &why)
{
    m_port->clearError();
    flushPending();
    if (!m_reconnect) {
        closePort(QStringLiteral("lost %1: %2").arg(m_portName, why));
        return;
    }
    // The port, its lock and its socket go; the connections of jobs stay, so a job that lent it
    // does not get it back under its feet.
    releasePort();
    m_returning = true;
    m_return->start();
    setState(Monitor::State::Waiting, QStringLiteral("lost %1: %2; it is reopened when it is back").arg(m_portName, why));
}

void MonitorWorker::lookForReturn()
{
    if (!m_returning || !m_lenders.isEmpty())
        return;
    QString port = m_portName;
    if (!m_identity.isEmpty()) {
        // The same adapter, under whatever name it came back with.
        port = PortIdentity::resolve(m_portName, m_identity).port;
        if (PortIdentity::toText(PortIdentity::of(port)) != m_identity)
            return;
    } else if (!QFileInfo::exists(port)) {
        return;
    }
    if (port != m_portName) {
        m_portName = port;
        m_lock.reset(); // its lock file goes by the name
    }
    tryTake();
}

void MonitorWorker::send(const QByteArray &bytes)
{
    if (m_state != Monitor::State::Open) {
        emit sendRefused(m_state == Monitor::State::Paused
                             ? QStringLiteral("not sent: %1 is lent to the %2").arg(m_portName, m_pausedFor)
                             : QStringLiteral("not sent: the monitor has no port open"));
        return;
    }
    if (m_port->write(bytes) != bytes.size())
        emit sendRefused(QStringLiteral("not sent: %1").arg(m_port->errorString()));
}

void MonitorWorker::setCodePage(std::optional<CodePage::Name> page)
{
    // What was held back of a UTF-8 character belongs to the old encoding: it goes out first.
    flushPending();
    if (!m_page && page) {
        const QString rest = m_utf8.finish();
        if (!rest.isEmpty())
            emit received(QByteArray(), rest, QDateTime::currentMSecsSinceEpoch());
    }
    m_page = page;
}

void MonitorWorker::startLog(const QString &file)
{
    ensureObjects();
    stopLog();
    m_logBuffer.clear();
    QString why;
    if (!PlainFileWrite::open(file, &m_log, &why)) {
        emit logChanged(false, file, QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(file), why));
        return;
    }
    m_logName = file;
    m_logFlush->start();
    emit logChanged(true, file, QString());
}

void MonitorWorker::logBytes(const QByteArray &bytes) { logWrite(bytes, false); }

void MonitorWorker::saveText(const QString &file, const QByteArray &text, int lines)
{
    QFile out;
    QString why;
    if (PlainFileWrite::open(file, &out, &why)) {
        if (out.write(text) == text.size()) {
            out.close();
            emit saved(file, lines, QString());
            return;
        }
        why = out.errorString();
    }
    emit saved(file, lines, QStringLiteral("cannot save %1: %2").arg(QDir::toNativeSeparators(file), why));
}

void MonitorWorker::stopLog()
{
    if (!m_log.isOpen())
        return;
    if (m_logFlush)
        m_logFlush->stop();
    const QString file = m_logName;
    if (!logWrite(QByteArray(), true))
        return; // said already
    m_log.close();
    emit logChanged(false, file, QString());
}

bool MonitorWorker::logWrite(const QByteArray &bytes, bool now)
{
    if (!m_log.isOpen())
        return false;
    // Each line goes out as it ends, so the file follows the stream; a flood without line ends
    // is written in large blocks.
    m_logBuffer += bytes;
    if (m_logBuffer.isEmpty() || (!now && m_logBuffer.size() < LogBlock && !bytes.contains('\n')))
        return true;
    if (m_log.write(m_logBuffer) == m_logBuffer.size()) {
        m_logBuffer.clear();
        return true;
    }
    const QString file = m_logName;
    const QString why = m_log.errorString();
    m_logFlush->stop();
    m_log.close();
    m_logBuffer.clear();
    emit logChanged(false, file, QStringLiteral("the log %1 stopped: %2").arg(QDir::toNativeSeparators(file), why));
    return false;
}
