#pragma once

#include "CodePage.h"
#include "MonitorTypes.h"
#include "OutputLines.h"
#include "PortYield.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QSerialPort>
#include <QSet>

#include <atomic>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class PortLock;
class QTimer;

// The monitor's port, on its own thread: the serial port, the port's lock file, the socket on
// which jobs ask for the port, and the log file. Its entry points are posted by MonitorSession
// and run on this thread; it reports through queued signals only.
class MonitorWorker : public QObject
{
    Q_OBJECT
public:
    explicit MonitorWorker(const QString &lockFolder);
    ~MonitorWorker() override;

    void openPort(const QString &port, qint32 baud);
    // `why` is the line said instead of "closed PORT".
    void closePort(const QString &why = QString());
    void send(const QByteArray &bytes);
    void setCodePage(std::optional<CodePage::Name> page);
    // A viewer that draws what it receives: a delivery waits until the viewer has taken the last
    // one (deliveryTaken, callable from any thread), and of what waits meanwhile only the newest
    // HeldMax bytes are kept for it (the log keeps every byte), so a flood faster than the
    // viewer can draw queues nothing up in front of the user's own events.
    void setPacedByViewer(bool on) { m_paced = on; }
    void deliveryTaken() { m_delivering.store(false); }
    static constexpr int HeldMax = 256 * 1024;
    // What one delivery to such a viewer holds at most: a viewer takes each in one go, and the
    // user's keys wait behind it.
    static constexpr int DeliveryMax = 32 * 1024;
    void startLog(const QString &file);
    void stopLog();
    // Bytes that did not come through the port (a stream standing in for it) go to the log too.
    void logBytes(const QByteArray &bytes);
    // Writes `text` to `file` ("Save"), refused for anything but a regular file; saved() tells.
    void saveText(const QString &file, const QByteArray &text, int lines);
    // A port that goes away (unplugged, its far end closed) is waited for and reopened when the
    // same device is back; without this the monitor closes with the loss.
    void setReconnect(bool on) { m_reconnect = on; }

signals:
    // Bytes as they came (one signal for what arrived within a few milliseconds), their text in
    // the chosen encoding, and when the first of them arrived (milliseconds since the epoch).
    void received(const QByteArray &bytes, const QString &text, qint64 time);
    void stateChanged(Monitor::State state);
    // One line about the port for the user: opened, waiting, paused, reopened, lost.
    void statusLine(const QString &line);
    void sendRefused(const QString &why);
    void logChanged(bool logging, const QString &file, const QString &error);
    void saved(const QString &file, int lines, const QString &error);

private:
    void ensureObjects();
    void setState(Monitor::State state, const QString &line);
    void tryTake();
    bool listenForJobs();
    void releasePort();
    void pause(QLocalSocket *lender, const QString &job, qint64 pid);
    void lenderGone(QLocalSocket *lender);
    // The port is open again: what the jobs handed on is shown first, and they may let go.
    void takeHandedBack();
    void onReadyRead();
    // `always`: hand on what waits even while the viewer has not taken the last delivery (before
    // the port closes, so nothing it held comes after the line that says so).
    void flushPending(bool always = true);
    void onPortError(QSerialPort::SerialPortError error);
    // The port went away: said, closed, and looked for again when reconnecting.
    void portLost(const QString &why);
    void lookForReturn();
    void onNewConnection();
    void onPeerBytes(QLocalSocket *peer);
    // Ends a connection; a job's connection ending gives the port back.
    void hangUp(QLocalSocket *peer);
    // Adds to the log; `now` writes what waits. False when the log failed (and was closed).
    bool logWrite(const QByteArray &bytes, bool now);
    QString lockFile() const;

    QString m_lockFolder;
    QString m_portName;
    qint32 m_baud = 0;
    Monitor::State m_state = Monitor::State::Closed;
    QSerialPort *m_port = nullptr;
    std::unique_ptr<PortLock> m_lock;
    QLocalServer *m_server = nullptr;
    QTimer *m_retry = nullptr;
    QTimer *m_emit = nullptr;
    QTimer *m_logFlush = nullptr;
    QTimer *m_return = nullptr;
    bool m_reconnect = false;
    // Waiting for a lost port: its adapter's identity ("" for a pty or a built-in port, whose
    // path coming back is what counts).
    bool m_returning = false;
    QString m_identity;
    QHash<QLocalSocket *, PortYield::LineReader> m_peers;
    // Connections whose job has the port now: it comes back when the last of them is done.
    QSet<QLocalSocket *> m_lenders;
    // Jobs that said DONE but keep the device open until the port is open here again (BACK),
    // and the bytes they read from the target for us, with when they came.
    QSet<QLocalSocket *> m_givingBack;
    QList<QPair<qint64, QByteArray>> m_handed;
    QString m_pausedFor;
    bool m_resuming = false;
    bool m_waitReported = false;
    QElapsedTimer m_resumeClock;
    QByteArray m_pending;
    qint64 m_pendingTime = 0;
    OutputDecoder m_utf8;
    std::optional<CodePage::Name> m_page;
    bool m_paced = false;
    std::atomic<bool> m_delivering{false};
    qint64 m_notShown = 0;
    QElapsedTimer m_notShownSaid;
    QFile m_log;
    QString m_logName;
    QByteArray m_logBuffer;
};
