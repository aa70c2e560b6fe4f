#pragma once

#include "BootTypes.h"
#include "CheckedProtocol.h"
#include "PortHandOver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

class BootTransport;

// The worker behind one bootloader operation: check, upload, or (over WiFi) the module list.
// It talks to the target with blocking calls in its own thread and reports every step with
// post(), in order; the client turns those reports into its events on the main thread.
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
    void answerTarget(bool stop);
    // Ends the job at its next wait, from any thread: the one report that follows is "Stopped by
    // the user", and an upload that had begun is not counted as done.
    void cancel();
    // The serial port as the job left it, for the monitor that gets it back; taken once, after
    // the thread has finished.
    PortHandOver takeHandOver() { return std::move(m_handOver); }

Q_SIGNALS:
    void post(int message, const QString &text, qint64 param);

protected:
    void run() override;

private:
    void serialJob();
    void wifiJob();
    // The module search: discovery by broadcast, then one probe per module that answered.
    void listJob();
    // The steps both transports share after the prompt: information, decision, erase, pages.
    void infoAndTransfer(BootTransport &t, bool wifi, const QString &portText);
    bool waitPrompt(BootTransport &t, bool wifi);
    QString requestInfo(BootTransport &t, bool wifi, bool *terminated);
    QString readReply(BootTransport &t, int firstWaitMs, int limitMs, bool *terminated);
    // Erase, pages and end as the plain protocol has them: nothing proves what was written.
    void plainTransfer(BootTransport &t, bool wifi, const QByteArray &image, int pageSize);
    // The checked protocol: numbered pages with CRCs, sent again when unanswered, and the CRC of
    // the whole flash compared with the image's before the upload counts as done.
    void checkedTransfer(BootTransport &t, bool wifi, const QByteArray &image, int pageSize);
    // Sends a frame and waits for the answer with the same index, sending it again when none
    // comes (`tries` in all); nothing when the target stays silent or the port is gone.
    std::optional<CheckedProtocol::Answer> exchange(BootTransport &t, const QByteArray &frame, char command, quint16 index,
                                                    int firstWaitMs, int tries);
    // Blocks until answerTarget(); true means stop.
    bool waitForDecision();
    QByteArray softResetCommand() const;
    void status(int code) { Q_EMIT post(MsgActionStatus, QString(), code); }
    void report(const QString &text, int code);

    const BootJob m_job;

    std::atomic<bool> m_cancel{false};
    bool m_stopReported = false;

    std::mutex m_decisionMutex;
    std::condition_variable m_decided;
    // -1 undecided, 0 go on, 1 stop.
    int StopBadTarget = -1;

    CheckedProtocol::AnswerScanner m_scanner;
    double m_srttMs = -1;     // smoothed round trip of a frame and its answer
    int m_answerWaitMs = 1000; // how long an answer is waited for before the frame goes again

    // The program was started by the bootloader's Go: what follows its answer is the program's.
    bool m_programStarted = false;
    PortHandOver m_handOver;

    TBLSINFO FBLSInfo;
    int FProgress = 0;
    QElapsedTimer FstartTime;
};
