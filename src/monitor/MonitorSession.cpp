/*
 * Runs a MonitorWorker on a thread of its own and forwards each call to it as a queued lambda, so
 * the calls reach the worker in the order they were made. The worker's signals come back queued.
 * Received text goes into the scrollback before it is emitted again here, and deliveryTaken then
 * tells the paced worker that it may deliver more. State and code page are kept here so that
 * reading them never crosses threads. The destructor deletes the worker on its own thread, waiting
 * for that, before it stops the thread.
 */
#include "MonitorSession.h"

#include "MonitorWorker.h"

#include <QThread>

MonitorSession::MonitorSession(const QString &lockFolder, QObject *parent)
    : QObject(parent), m_thread(new QThread(this)), m_worker(new MonitorWorker(lockFolder))
{
    m_thread->setObjectName(QStringLiteral("serial monitor"));
    m_worker->moveToThread(m_thread);
    connect(m_worker, &MonitorWorker::received, this,
            [this](const QByteArray &bytes, const QString &text, qint64 time) {
                m_scrollback.append(text, time);
                emit received(bytes, text, time);
                // This comes after the emit, so receivers connected directly have handled the
                // bytes before the worker delivers more.
                m_worker->deliveryTaken();
            },
            Qt::QueuedConnection);
    connect(m_worker, &MonitorWorker::stateChanged, this,
            [this](Monitor::State s) {
                m_state = s;
                emit stateChanged(s);
            },
            Qt::QueuedConnection);
    connect(m_worker, &MonitorWorker::statusLine, this,
            [this](const QString &line) {
                // Text that arrives after a status line starts a line of its own in the
                // scrollback.
                m_scrollback.endLine();
                emit statusLine(line);
            },
            Qt::QueuedConnection);
    connect(m_worker, &MonitorWorker::sendRefused, this, &MonitorSession::sendRefused, Qt::QueuedConnection);
    connect(m_worker, &MonitorWorker::logChanged, this, &MonitorSession::logChanged, Qt::QueuedConnection);
    connect(m_worker, &MonitorWorker::saved, this, &MonitorSession::saved, Qt::QueuedConnection);
    m_thread->start();
}

MonitorSession::~MonitorSession()
{
    // The worker's port, lock and log belong to its thread: they close there, then it ends.
    MonitorWorker *worker = m_worker;
    // This blocks until the worker's destructor has closed the port, lock and log on its own
    // thread; only then can the thread be stopped.
    QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

bool MonitorSession::open(const QString &port, qint32 baud, QString *error)
{
    if (port.trimmed().isEmpty()) {
        *error = QStringLiteral("no port given");
        return false;
    }
    // The range is inclusive: 50 and 4000000 pass, 49 is refused. In both checks error must point
    // to a string.
    if (baud < Monitor::MinBaud || baud > Monitor::MaxBaud) {
        *error = QStringLiteral("%1 baud is not a speed a port can be opened at (%2 to %3)")
                     .arg(baud)
                     .arg(Monitor::MinBaud)
                     .arg(Monitor::MaxBaud);
        return false;
    }
    m_port = port;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, port, baud] { w->openPort(port, baud); }, Qt::QueuedConnection);
    // True means only that the request was queued: whether the port opened is reported later by
    // stateChanged and statusLine.
    return true;
}

void MonitorSession::close()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->closePort(); }, Qt::QueuedConnection);
}

void MonitorSession::setPacedByViewer(bool on)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, on] { w->setPacedByViewer(on); }, Qt::QueuedConnection);
}

void MonitorSession::setCodePage(std::optional<CodePage::Name> page)
{
    // The copy kept here lets send encode on the caller's thread; the worker gets its own copy, in
    // order with other calls.
    m_page = page;
    QMetaObject::invokeMethod(m_worker, [w = m_worker, page] { w->setCodePage(page); }, Qt::QueuedConnection);
}

bool MonitorSession::send(const QString &text, Monitor::LineEnd eol, QString *error)
{
    QByteArray bytes;
    if (m_page) {
        // If any character cannot be written, nothing at all is sent, not even part of the text.
        if (!CodePage::encode(text, *m_page, &bytes)) {
            *error = QStringLiteral("not sent: the text holds characters that %1 cannot write").arg(CodePage::nameOf(*m_page));
            return false;
        }
    } else {
        bytes = text.toUtf8();
    }
    // The line end is added after encoding: "hi" with CRLF sends 68 69 0D 0A. If the port is not
    // open, the worker answers with sendRefused even though send returned true.
    sendBytes(bytes + Monitor::lineEndBytes(eol));
    return true;
}

void MonitorSession::sendBytes(const QByteArray &bytes)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, bytes] { w->send(bytes); }, Qt::QueuedConnection);
}

void MonitorSession::startLog(const QString &file)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, file] { w->startLog(file); }, Qt::QueuedConnection);
}

void MonitorSession::stopLog()
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stopLog(); }, Qt::QueuedConnection);
}

void MonitorSession::logBytes(const QByteArray &bytes)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, bytes] { w->logBytes(bytes); }, Qt::QueuedConnection);
}

void MonitorSession::saveText(const QString &file, const QByteArray &text, int lines)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, file, text, lines] { w->saveText(file, text, lines); }, Qt::QueuedConnection);
}

void MonitorSession::setReconnect(bool on)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, on] { w->setReconnect(on); }, Qt::QueuedConnection);
}
