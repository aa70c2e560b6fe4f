#include "MonitorWorker.h"

#include "HardwareArbiter.h"
#include "PortLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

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
// The log is written in blocks of this size, and at least every half second.
constexpr int LogBlock = 256 * 1024;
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
            const QString why = m_lock->errorString();
            m_lock.reset();
            setState(Monitor::State::Closed, QStringLiteral("cannot open %1: its lock cannot be taken: %2").arg(m_portName, why));
            return;
        }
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
    if (m_resuming) {
        m_resuming = false;
        setState(Monitor::State::Open,
                 QStringLiteral("reopened %1 after the %2 (%3 ms)").arg(m_portName, m_pausedFor).arg(m_resumeClock.elapsed()) + note);
    } else {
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
    const bool wasOpen = m_state != Monitor::State::Closed;
    m_resuming = false;
    releasePort();
    m_lock.reset();
    // Set before the connections go, so their going does not bring the port back.
    m_state = Monitor::State::Closed;
    const QList<QLocalSocket *> peers = m_peers.keys();
    m_lenders.clear();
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
        // DONE from a job, or anything that is not a first YIELD, ends the connection; a job's
        // connection ending is what brings the port back.
        if (m.kind == PortYield::Kind::Yield && !m_lenders.contains(peer))
            pause(peer, m.text, m.pid);
        else
            end = true;
    }
    if (end)
        hangUp(peer);
}

void MonitorWorker::hangUp(QLocalSocket *peer)
{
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
    if (error != QSerialPort::ResourceError && error != QSerialPort::PermissionError)
        return;
    const QString why = m_port->errorString();
    onReadyRead();
    closePort(QStringLiteral("lost %1: %2").arg(m_portName, why));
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
    m_log.setFileName(file);
    m_logBuffer.clear();
    if (!m_log.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const QString why = m_log.errorString();
        emit logChanged(false, file, QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(file), why));
        return;
    }
    m_logFlush->start();
    emit logChanged(true, file, QString());
}

void MonitorWorker::stopLog()
{
    if (!m_log.isOpen())
        return;
    if (m_logFlush)
        m_logFlush->stop();
    const QString file = m_log.fileName();
    if (!logWrite(QByteArray(), true))
        return; // said already
    m_log.close();
    emit logChanged(false, file, QString());
}

bool MonitorWorker::logWrite(const QByteArray &bytes, bool now)
{
    if (!m_log.isOpen())
        return false;
    // Written in large blocks: a flood read in small pieces costs one system call per block.
    m_logBuffer += bytes;
    if (m_logBuffer.isEmpty() || (!now && m_logBuffer.size() < LogBlock))
        return true;
    if (m_log.write(m_logBuffer) == m_logBuffer.size()) {
        m_logBuffer.clear();
        return true;
    }
    const QString file = m_log.fileName();
    const QString why = m_log.errorString();
    m_logFlush->stop();
    m_log.close();
    m_logBuffer.clear();
    emit logChanged(false, file, QStringLiteral("the log %1 stopped: %2").arg(QDir::toNativeSeparators(file), why));
    return false;
}
