#pragma once

#include "CheckedProtocol.h"

#include <QByteArray>

#include <optional>

class BootTransport;
class UploadJob;

// The checked protocol: numbered pages with CRCs, sent again when unanswered, and the CRC of
// the whole flash compared with the image's before the upload counts as done.
class CheckedTransfer
{
public:
    CheckedTransfer(UploadJob &job, BootTransport &t, bool wifi) : m_job(job), m_t(t), m_wifi(wifi) {}
    // `image` is padded to whole pages already.
    void run(const QByteArray &image, int pageSize);

private:
    // Sends a frame and waits for the answer with the same index, sending it again when none
    // comes (`tries` in all); nothing when the target stays silent or the port is gone.
    std::optional<CheckedProtocol::Answer> exchange(const QByteArray &frame, char command, quint16 index, int firstWaitMs,
                                                    int tries);

    UploadJob &m_job;
    BootTransport &m_t;
    const bool m_wifi;
    CheckedProtocol::AnswerScanner m_scanner;
    double m_srttMs = -1;      // smoothed round trip of a frame and its answer
    int m_answerWaitMs = 1000; // how long an answer is waited for before the frame goes again
};
