/*
 * Uploads a page-padded image over the plain bootloader protocol. It clears stale input and sends
 * the erase command 'w'. For each page it waits for the target's ready byte, then sends a 0x01
 * byte followed by the page. It waits once more after the last page and sends 0x00 to end.
 * awaitReady shares the miss counter and page number with the page loop, so misses add up over the
 * whole transfer rather than per page. On a serial link DTR and RTS are toggled around the erase
 * and the end; over WiFi they are left alone.
 */
#include "PlainTransfer.h"

#include "BootTransport.h"
#include "UploadJob.h"

#include <QElapsedTimer>
#include <QThread>

namespace {
constexpr char Ready = 0x40;
constexpr int MaxMisses = 50; // the 51st miss ends the transfer
} // namespace

void PlainTransfer::run(const QByteArray &image, int pageSize)
{
    BootTransport &t = m_t;
    const bool wifi = m_wifi;
    UploadJob &job = m_job;
    const int padded = image.size();
    const int pages = padded / pageSize;
    job.post(MsgUploadStart, QString(), padded);
    t.discard(1000);
    t.send(QByteArray("w"));
    job.post(MsgEraseStart, QString(), 0);
    if (!wifi) {
        QThread::msleep(400);
        t.setDtr(true);
    }

    QElapsedTimer startTime;
    startTime.start();
    int misses = 0;
    int sent = 0;
    int pageNo = 0; // pages sent so far
    // The target's "@": after the erase, and after every page, the last one included. A page
    // counts as written only when it is acknowledged.
    auto awaitReady = [&]() {
        for (;;) {
            const int b = t.readByte(200);
            if (b == Ready)
                return true;
            startTime.restart();
            if (t.broken()) {
                job.report(QStringLiteral("Connection lost at page %1 of %2: %3").arg(qMin(pageNo + 1, pages)).arg(pages).arg(t.errorString()),
                           StatusGeneral);
                job.status(-1);
                return false;
            }
            if (++misses > MaxMisses) {
                // pageNo 0 means the erase is still unacknowledged; otherwise the last page sent
                // is named.
                qCWarning(lcUpload) << "no acknowledgement" << (pageNo ? QStringLiteral("of page %1 of %2").arg(pageNo).arg(pages)
                                                                        : QStringLiteral("of the erase"))
                                    << "- expected '@', last got" << BootWorkText::byteText(b);
                // Over WiFi the page is known to have gone out whole: the module fell silent.
                if (wifi)
                    job.report(QStringLiteral("Connection lost at page %1 of %2: the WiFi module stopped answering")
                                   .arg(qMax(pageNo, 1)).arg(qMax(pages, 1)),
                               StatusGeneral);
                else
                    job.report(QStringLiteral("Timeout"), StatusGeneral);
                job.status(-1);
                return false;
            }
        }
    };
    while (pageNo < pages) {
        if (!awaitReady())
            return;
        if (pageNo == 0)
            job.post(MsgEraseEnd, QString(), 0);
        // With 128-byte pages, page 2 goes out as 0x01 followed by image bytes 256 to 383, 129
        // bytes in all.
        if (!t.send(QByteArray(1, char(0x01)) + image.mid(pageNo * pageSize, pageSize))) {
            // A page that did not go out leaves the chip with a partial program: that is a
            // failed upload, not a good one.
            if (t.broken())
                job.report(QStringLiteral("Connection lost at page %1 of %2: %3").arg(pageNo + 1).arg(pages).arg(t.errorString()),
                           StatusGeneral);
            else
                job.report(QStringLiteral("Write error at page %1 of %2: %3").arg(pageNo + 1).arg(pages).arg(t.errorString()),
                           t.errorCode() ? t.errorCode() : int(StatusGeneral));
            job.status(-1);
            return;
        }
        ++pageNo;
        sent += pageSize;
        // Progress counts sent pages: 3 of 10 pages gives 30.
        const int progress = int(qint64(sent) * 100 / padded);
        job.post(MsgProgress, BootReply::timeText(startTime.elapsed()), progress);
    }
    // The ready byte after the last page is the only sign that the final page was taken.
    if (!awaitReady())
        return;
    // With an empty image the loop never ran, so the erase end is posted here instead.
    if (pages == 0)
        job.post(MsgEraseEnd, QString(), 0);

    // A 0x00 byte in place of the 0x01 page lead-in marks the end of the transfer.
    if (!t.send(QByteArray(1, char(0x00)))) {
        job.report(QStringLiteral("Connection lost after the last page, before the end of the transfer: %1").arg(t.errorString()),
                   StatusGeneral);
        job.status(-1);
        return;
    }
    if (!wifi) {
        QThread::msleep(250);
        t.setDtr(false);
        QThread::msleep(25);
        t.setDtr(true);
        t.setRts(false);
        QThread::msleep(25);
        t.setRts(true);
    }
    job.report(QStringLiteral("The bootloader does not say what it wrote: the upload could not be verified"), StatusNote);
    job.post(MsgUploadOK, QString(), 0);
    job.status(0);
}
