#pragma once

#include "BootTypes.h"
#include "BootWork.h"
#include "CheckedProtocol.h"
#include "PortHandOver.h"

#include <QThread>

// The worker behind one bootloader operation: check, upload, or (over WiFi) the module list.
// It runs the job for its transport on its own thread and reports every step with post(), in
// order; the client turns those reports into its events on the main thread.
class TUploadThread : public QThread
{
    Q_OBJECT
public:
    explicit TUploadThread(const BootJob &job, QObject *parent = nullptr);
    ~TUploadThread() override;

    const BootJob &job() const { return m_job; }

    // The owner's answer to the target it was shown (MsgInfo): true stops the upload. An upload
    // waits for it without a time limit, since a person may be deciding; an owner that goes
    // away answers true, so the worker never waits for nobody. Callable from any thread.
    void answerTarget(bool stop) { m_control.answerTarget(stop); }
    // Ends the job at its next wait, from any thread: the one report that follows is "Stopped by
    // the user", and an upload that had begun is not counted as done.
    void cancel() { m_control.cancel(); }
    // The serial port as the job left it, for the monitor that gets it back; taken once, after
    // the thread has finished.
    PortHandOver takeHandOver() { return std::move(m_handOver); }

Q_SIGNALS:
    void post(int message, const QString &text, qint64 param);

protected:
    void run() override;

private:
    const BootJob m_job;
    BootWorkControl m_control;
    PortHandOver m_handOver;
};
