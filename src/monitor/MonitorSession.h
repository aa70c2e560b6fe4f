#pragma once

#include "CodePage.h"
#include "MonitorScrollback.h"
#include "MonitorTypes.h"

#include <QObject>

#include <optional>

class MonitorWorker;
class QThread;

// The serial monitor without a window: a port (a device or a pseudo-terminal) read on its own
// thread, its text in UTF-8 or the settings' code page, a bounded scrollback, a log file, and
// lines sent with a chosen line end. The port is lent to every job that asks for it (uploads,
// checks, resets, the terminal, in this program or another) and taken back when the job ends;
// a monitor opened while a job runs waits for it. The window's pane and `torvane-cli monitor`
// both draw what this reports.
class MonitorSession : public QObject
{
    Q_OBJECT
public:
    // lockFolder: where the ports' lock files and job sockets live (HardwareArbiter's folder).
    explicit MonitorSession(const QString &lockFolder, QObject *parent = nullptr);
    ~MonitorSession() override;

    // False (with *error) for a port or speed that cannot be opened; otherwise the port opens,
    // or waits for the job that holds it, as stateChanged and statusLine tell.
    bool open(const QString &port, qint32 baud, QString *error);
    void close();
    Monitor::State state() const { return m_state; }
    QString port() const { return m_port; }

    // nullopt: UTF-8.
    void setCodePage(std::optional<CodePage::Name> page);
    std::optional<CodePage::Name> codePage() const { return m_page; }
    // False (with *error) when the text cannot be written in the chosen code page; nothing sent.
    bool send(const QString &text, Monitor::LineEnd eol, QString *error);
    void sendBytes(const QByteArray &bytes);

    // Everything received from now on goes into the file as it came, written on the port's thread.
    void startLog(const QString &file);
    void stopLog();
    // Bytes of a stream standing in for the port, into the same log.
    void logBytes(const QByteArray &bytes);
    // The text into `file` on the port's thread ("Save"); saved() tells how it went.
    void saveText(const QString &file, const QByteArray &text, int lines);
    // A port that goes away is waited for and reopened when the same device is back (on), or
    // the monitor closes with the loss (off, the default).
    void setReconnect(bool on);

    // For a window that draws what it receives: while it has not taken the last delivery, newer
    // bytes wait, and of those only the newest are kept for it when it falls behind (said in a
    // status line; the log keeps every byte). Off: every byte is delivered (the command line).
    void setPacedByViewer(bool on);

    void setScrollbackLines(int lines) { m_scrollback.setMaxLines(lines); }
    const MonitorScrollback &scrollback() const { return m_scrollback; }
    void clear() { m_scrollback.clear(); }

signals:
    void received(const QByteArray &bytes, const QString &text, qint64 time);
    void stateChanged(Monitor::State state);
    void statusLine(const QString &line);
    void sendRefused(const QString &why);
    void logChanged(bool logging, const QString &file, const QString &error);
    void saved(const QString &file, int lines, const QString &error);

private:
    QThread *m_thread;
    MonitorWorker *m_worker;
    Monitor::State m_state = Monitor::State::Closed;
    QString m_port;
    std::optional<CodePage::Name> m_page;
    MonitorScrollback m_scrollback;
};
