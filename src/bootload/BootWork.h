#pragma once

#include "BootTypes.h"
#include "PortHandOver.h"

#include <QLoggingCategory>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcUpload)

// What the owner of a running job may do to it from any thread: stop it, and answer the target
// it was shown. Outlives the job, so an answer given before the job asks is not lost.
class BootWorkControl
{
public:
    // true stops the upload; an owner that goes away answers true, so nobody waits for nobody.
    void answerTarget(bool stop);
    // Ends the job at its next wait: its one report that follows is "Stopped by the user".
    void cancel();
    // Blocks until answerTarget(); true means stop. No time limit: a person may be deciding.
    bool waitForDecision();
    bool cancelled() const { return m_cancel; }
    const std::atomic<bool> *cancelFlag() const { return &m_cancel; }

private:
    std::atomic<bool> m_cancel{false};
    std::mutex m_decisionMutex;
    std::condition_variable m_decided;
    int StopBadTarget = -1; // -1 undecided, 0 go on, 1 stop
};

// One bootloader operation, run with blocking calls on the worker's thread; every step is
// reported in order through `post`, which the worker hands on to its client.
class BootWork
{
public:
    using Post = std::function<void(int message, const QString &text, qint64 param)>;
    BootWork(const BootJob &job, BootWorkControl &control, Post post);
    virtual ~BootWork() = default;
    virtual void run() = 0;

    const BootJob &job() const { return m_job; }
    BootWorkControl &control() { return m_control; }
    void post(int message, const QString &text, qint64 param) const { m_post(message, text, param); }
    void status(int code) const { post(MsgActionStatus, QString(), code); }
    // Once the user stopped the job, whatever failure the stop caused is said as the stop.
    void report(const QString &text, int code);
    // The serial port as the job left it, for the monitor that gets it back (PortHandOver.h).
    PortHandOver takeHandOver() { return std::move(m_handOver); }

protected:
    void keepHandOver(PortHandOver handOver) { m_handOver = std::move(handOver); }

private:
    PortHandOver m_handOver;
    const BootJob &m_job;
    BootWorkControl &m_control;
    Post m_post;
    bool m_stopReported = false;
};

namespace BootWorkText {
// A received byte as a log line shows it: 'c', 0x1b, or nothing (-1).
QString byteText(int b);
} // namespace BootWorkText
