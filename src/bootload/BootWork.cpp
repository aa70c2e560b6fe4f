/*
 * Carries out the owner's stop-and-answer handshake with a running job, the job's status report
 * that turns into a single stop notice after a cancel, and the log text of a received byte.
 */
#include "BootWork.h"

Q_LOGGING_CATEGORY(lcUpload, "torvane.bootload.worker")

void BootWorkControl::answerTarget(bool stop)
{
    {
        std::lock_guard<std::mutex> lock(m_decisionMutex);
        StopBadTarget = stop ? 1 : 0;
    }
    m_decided.notify_all();
}

void BootWorkControl::cancel()
{
    m_cancel = true;
    // Answering stop as well wakes a job blocked in waitForDecision, which would otherwise wait
    // for ever.
    answerTarget(true);
}

bool BootWorkControl::waitForDecision()
{
    std::unique_lock<std::mutex> lock(m_decisionMutex);
    m_decided.wait(lock, [this] { return StopBadTarget >= 0; });
    const bool stop = StopBadTarget == 1;
    // Reset to undecided so that each later question waits for a fresh answer.
    StopBadTarget = -1;
    return stop;
}

BootWork::BootWork(const BootJob &job, BootWorkControl &control, Post post)
    : m_job(job), m_control(control), m_post(std::move(post))
{
}

void BootWork::report(const QString &text, int code)
{
    if (m_control.cancelled()) {
        if (!m_stopReported)
            post(MsgStatus, QStringLiteral("Stopped by the user"), StatusStopped);
        m_stopReported = true;
        return;
    }
    post(MsgStatus, text, code);
}

QString BootWorkText::byteText(int b)
{
    if (b < 0)
        return QStringLiteral("nothing");
    if (b >= 0x20 && b < 0x7F)
        return QStringLiteral("'%1'").arg(QChar(b));
    return QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0'));
}
