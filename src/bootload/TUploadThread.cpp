/*
 * Runs one BootJob on the worker thread with the work object its transport needs, then keeps the
 * serial port hand-over that work left.
 */
#include "TUploadThread.h"

#include "SerialUploadJob.h"
#include "WiFiDiscovery.h"
#include "WiFiUploadJob.h"

#include <memory>

TUploadThread::TUploadThread(const BootJob &job, QObject *parent) : QThread(parent), m_job(job) {}

TUploadThread::~TUploadThread()
{
    // Answering true lets an upload that waits for a target decision end, so wait() can return.
    answerTarget(true);
    wait();
}

void TUploadThread::run()
{
    const BootWork::Post forward = [this](int message, const QString &text, qint64 param) {
        Q_EMIT post(message, text, param);
    };
    std::unique_ptr<BootWork> work;
    // Only a WiFi job is routed by kind; every job without WiFi, a module list included, runs as a
    // serial job.
    if (m_job.FUseVELOR_WIFI && m_job.kind == _wifi_list)
        work = std::make_unique<WiFiDiscovery>(m_job, m_control, forward);
    else if (m_job.FUseVELOR_WIFI)
        work = std::make_unique<WiFiUploadJob>(m_job, m_control, forward);
    else
        work = std::make_unique<SerialUploadJob>(m_job, m_control, forward);
    work->run();
    m_handOver = work->takeHandOver();
}
