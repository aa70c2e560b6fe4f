#pragma once

#include <QByteArray>

class BootTransport;
class UploadJob;

// Erase, pages and end as the plain protocol has them: each step waits for the target's "@",
// and nothing proves what was written.
class PlainTransfer
{
public:
    PlainTransfer(UploadJob &job, BootTransport &t, bool wifi) : m_job(job), m_t(t), m_wifi(wifi) {}
    // `image` is padded to whole pages already.
    void run(const QByteArray &image, int pageSize);

private:
    UploadJob &m_job;
    BootTransport &m_t;
    const bool m_wifi;
};
