/*
 * Starts one TAvrDudeThread per run with settings copied from its own properties and re-emits the
 * worker's reports as its own signals. AVRDUDE_START makes the new worker the current one.
 * workerFinished acts only for that worker: it clears it, marks the runner closable and raises
 * closeNow when queryClose had refused a close. The destructor stops the worker and keeps serving
 * its pending reports until it ends.
 */
#include "TTvAvrDude.h"

#include "TAvrDudeThread.h"

#include <QCoreApplication>

TTvAvrDude::TTvAvrDude(QObject *parent) : QObject(parent) {}

TTvAvrDude::~TTvAvrDude()
{
    // Set first, so reports served during the wait below emit nothing from an object that is being
    // destroyed.
    m_dying = true;
    if (FAvrDudeThread) {
        FAvrDudeThread->requestStop();
        // The worker may be waiting for one of its reports to be handled here.
        while (!FAvrDudeThread->wait(20))
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        delete FAvrDudeThread;
    }
}

void TTvAvrDude::AVRDUDE_START(const QString &avrdude_pathname, const QStringList &avrdude_params)
{
    // A blank argument falls back to the property; the parameters count as blank when their joined
    // text is only spaces, e.g. {" ", ""}.
    const QString path = avrdude_pathname.trimmed().isEmpty() ? AvrDudePathName : avrdude_pathname;
    const QStringList params = avrdude_params.join(QString()).trimmed().isEmpty() ? AvrDudeParams : avrdude_params;
    auto blank = [](const QStringList &l) { return l.join(QString()).trimmed().isEmpty(); };
    // With no program path, or with all three lists blank, no worker starts, no signal is raised
    // and TvAvrDudeCanClose keeps its value.
    if (path.trimmed().isEmpty() || (blank(params) && blank(AvrFuseBits) && blank(AvrLockBits)))
        return;

    FAction = adNone;
    auto *worker = new TAvrDudeThread;
    worker->AvrDudePathName = path;
    worker->AvrDudeParams = params;
    worker->AvrFuseBits = AvrFuseBits;
    worker->AvrLockBits = AvrLockBits;
    worker->TargetMCU = Procesor.toUpper();
    worker->PulseResetLine = PulseResetLine;
    worker->SilenceLimitMs = SilenceLimitMs;
    // Blocking: the worker waits until each report is handled, so the order stays exact.
    connect(worker, &TAvrDudeThread::consoleChunk, this, [this](const QString &t) { if (!m_dying) emit OnConsole(t); },
            Qt::BlockingQueuedConnection);
    connect(worker, &TAvrDudeThread::progress, this, [this](int act, int p) { if (!m_dying) emit OnProgress(act, p); },
            Qt::BlockingQueuedConnection);
    connect(worker, &TAvrDudeThread::needFt232Reset, this, [this] { if (!m_dying) emit OnNeedFT232RESET(); },
            Qt::BlockingQueuedConnection);
    connect(worker, &TAvrDudeThread::actionEnd, this,
            [this](int act, int status, const QString &desc) {
                // These fields are written before OnActionEnd and even while dying, so a handler
                // reads the result of the action it hears about.
                FActionStatus = status;
                FErrorDesc = status < 0 ? desc : QString();
                FAction = status; // the action number on success, -1 on failure
                if (!m_dying)
                    emit OnActionEnd(act, status, desc);
            },
            Qt::BlockingQueuedConnection);
    connect(worker, &QThread::finished, this, [this, worker] { workerFinished(worker); }, Qt::QueuedConnection);

    // When the older worker ends, its queued workerFinished finds it no longer current and
    // returns, so only this connection deletes it.
    if (FAvrDudeThread) {
        // A newer start replaces the reference; the older worker still ends on its own.
        connect(FAvrDudeThread.data(), &QThread::finished, FAvrDudeThread.data(), &QObject::deleteLater);
    }
    FAvrDudeThread = worker;
    // busy() reads this flag; it stays false until the current worker's finished arrives.
    TvAvrDudeCanClose = false;
    worker->start();
}

void TTvAvrDude::avrdude_break()
{
    if (FAvrDudeThread)
        FAvrDudeThread->requestStop();
}

void TTvAvrDude::workerFinished(TAvrDudeThread *worker)
{
    // A replaced worker's end changes neither the flag nor the close state.
    if (worker != FAvrDudeThread)
        return;
    FAvrDudeThread.clear();
    worker->deleteLater();
    TvAvrDudeCanClose = true;
    emit finished();
    // A close that queryClose refused goes ahead once here, unless cancelClose cleared the flag in
    // between.
    if (FWaitOnClose) {
        FWaitOnClose = false;
        emit closeNow();
    }
}

bool TTvAvrDude::queryClose()
{
    if (TvAvrDudeCanClose)
        return true;
    FWaitOnClose = true;
    emit OnWaitThreadEnd();
    return false;
}
