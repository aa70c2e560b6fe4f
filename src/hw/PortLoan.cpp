/*
 * Borrows a serial port from the monitor that holds it, over the holder's local socket. borrow
 * connects, sends the yield request and reads lines under a deadline until the holder yields,
 * refuses, hangs up, overflows the line reader or runs out of time; only a yield keeps the link.
 * giveBack sends the job's unused bytes and DONE; when the hand-over still holds an open device
 * and the link is alive, both pass to a PortReturn, which keeps the device open until the holder
 * says BACK, hangs up or HandOverLimitMs passes. Live PortReturn objects sit in a mutex-guarded
 * list so settleHandOvers can finish this thread's ones synchronously before the program exits.
 */
#include "PortLoan.h"

#include "PortYield.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QMutex>
#include <QThread>
#include <QTimer>

namespace {
// A device kept open for the holder that gets the port back, until the holder says BACK, hangs
// up or takes too long.
class PortReturn : public QObject
{
public:
    PortReturn(std::unique_ptr<QLocalSocket> link, PortHandOver handOver) : m_link(std::move(link)), m_handOver(std::move(handOver))
    {
        {
            const QMutexLocker hold(&s_mutex);
            s_live.append(this);
        }
        connect(m_link.get(), &QLocalSocket::readyRead, this, [this] { onBytes(); });
        connect(m_link.get(), &QLocalSocket::disconnected, this, [this] { finish(); });
        // With this as context the timer never fires after the object is gone.
        QTimer::singleShot(PortYield::HandOverLimitMs, this, [this] { finish(); });
    }
    ~PortReturn() override
    {
        const QMutexLocker hold(&s_mutex);
        s_live.removeAll(this);
    }

    static void settle(int ms)
    {
        // The list is copied and the mutex released before any deletion: the destructor locks the
        // same non-recursive mutex, so deleting under the lock would deadlock.
        QList<PortReturn *> mine;
        {
            const QMutexLocker hold(&s_mutex);
            for (PortReturn *r : std::as_const(s_live))
                if (r->thread() == QThread::currentThread())
                    mine.append(r);
        }
        const QDeadlineTimer deadline(ms);
        for (PortReturn *r : mine) {
            while (!r->m_done && !deadline.hasExpired()) {
                // Stops waiting when nothing arrived in time and the link is no longer connected;
                // a live but silent link keeps waiting until the deadline.
                if (r->m_link->bytesAvailable() == 0
                    && !r->m_link->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                    && r->m_link->state() != QLocalSocket::ConnectedState)
                    break;
                r->onBytes();
            }
            // Runs even after the deadline, so the device is closed and the link aborted before
            // the object is deleted here.
            r->finish();
            delete r;
        }
    }

private:
    void onBytes()
    {
        if (m_finished)
            return;
        // Any BACK line among those read marks the port taken back; other lines are ignored.
        for (const QByteArray &line : m_reader.feed(m_link->readAll()))
            if (PortYield::parse(line).kind == PortYield::Kind::Back)
                m_done = true;
        if (m_done || m_reader.overflow())
            finish();
    }
    void finish()
    {
        if (m_finished)
            return;
        // m_done is set too, so the loop in settle stops for an ended return whatever ended it.
        m_finished = m_done = true;
        m_handOver.close();
        // Disconnected first so the disconnected signal that abort may raise does not call back
        // into this object.
        m_link->disconnect(this);
        m_link->abort();
        // Deferred because finish can run inside one of the socket's own signals; deleting the
        // socket mid-emit would pull it from under its sender.
        deleteLater();
    }

    static inline QMutex s_mutex;
    static inline QList<PortReturn *> s_live;
    std::unique_ptr<QLocalSocket> m_link;
    PortHandOver m_handOver;
    PortYield::LineReader m_reader;
    bool m_done = false;
    bool m_finished = false;
};
} // namespace

PortLoan::PortLoan() = default;

PortLoan::~PortLoan() { giveBack(); }

bool PortLoan::borrow(const QString &lockFile, const QString &job, QString *why)
{
    // Any earlier loan ends first, so one PortLoan holds at most one link.
    giveBack();
    why->clear();
    auto link = std::make_unique<QLocalSocket>();
    link->connectToServer(PortYield::socketPathFor(lockFile));
    // No listener within 500 ms leaves why empty: no monitor holds the port.
    if (!link->waitForConnected(500))
        return false;
    link->write(PortYield::yield(QCoreApplication::applicationPid(), job));
    link->waitForBytesWritten(500);
    // Waits with a deadline whatever the holder does: silent, slow, or talking nonsense.
    const QDeadlineTimer deadline(PortYield::AnswerTimeoutMs);
    PortYield::LineReader reader;
    while (!deadline.hasExpired()) {
        // At least 1 ms, since a remaining time of 0 must not reach waitForReadyRead, where -1
        // means wait forever.
        if (link->bytesAvailable() == 0 && !link->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            if (link->state() != QLocalSocket::ConnectedState) {
                *why = QStringLiteral("hung up instead of giving it up");
                return false;
            }
            continue;
        }
        const QList<QByteArray> lines = reader.feed(link->readAll());
        if (reader.overflow()) {
            *why = QStringLiteral("answered something that is not a Torvane reply");
            return false;
        }
        // Only part of a line so far: keep reading until it is complete.
        if (lines.isEmpty())
            continue;
        // Only the first complete line decides the answer.
        const PortYield::Message m = PortYield::parse(lines.first());
        if (m.kind == PortYield::Kind::Yielded) {
            // Keeping the link is what active reports and what giveBack later answers on.
            m_link = std::move(link);
            return true;
        }
        *why = m.kind == PortYield::Kind::Refused ? QStringLiteral("refused to give it up (%1)").arg(m.text)
                                                  : QStringLiteral("answered something that is not a Torvane reply");
        return false;
    }
    *why = QStringLiteral("did not give it up within %1 s").arg(PortYield::AnswerTimeoutMs / 1000);
    return false;
}

void PortLoan::giveBack(PortHandOver handOver)
{
    if (!m_link)
        return;
    // One write, so the unused bytes reach the holder before DONE.
    m_link->write(PortYield::data(handOver.bytes(), handOver.time()) + PortYield::done());
    m_link->waitForBytesWritten(200);
    if (handOver.fd() >= 0 && m_link->state() == QLocalSocket::ConnectedState) {
        // Owns itself from here: freed by its own deleteLater or by settle.
        new PortReturn(std::move(m_link), std::move(handOver));
        return;
    }
    m_link->disconnectFromServer();
    m_link.reset();
}

void PortLoan::settleHandOvers(int ms) { PortReturn::settle(ms); }
