#include "CheckedTransfer.h"

#include "BootTransport.h"
#include "UploadJob.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QRandomGenerator>

namespace {
// Checked frames that get no answer are sent again, this often in all.
constexpr int FrameTries = 6;
// The index of the "go" frame: no page's, so its answer is never taken for a page's.
constexpr quint16 GoIndex = 0xFFFF;
} // namespace

std::optional<CheckedProtocol::Answer> CheckedTransfer::exchange(const QByteArray &frame, char command, quint16 index,
                                                                 int firstWaitMs, int tries)
{
    using namespace CheckedProtocol;
    BootTransport &t = m_t;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!t.send(frame))
            return std::nullopt;
        QElapsedTimer sentAt;
        sentAt.start();
        // The first answer may take its time (an erase); once the link is known, a lost frame
        // is noticed after a few round trips instead.
        const int waitMs = attempt == 0 ? firstWaitMs : qMax(firstWaitMs, m_answerWaitMs);
        QDeadlineTimer deadline(waitMs);
        bool resend = false;
        while (!resend && !deadline.hasExpired()) {
            m_scanner.add(t.readSome(int(qMax<qint64>(1, deadline.remainingTime()))));
            if (t.broken())
                return std::nullopt;
            while (const auto a = m_scanner.next()) {
                if (a->index != index)
                    continue; // an answer to an earlier frame that a link repeated or delayed
                if (a->code == AnsDamaged) {
                    resend = true; // the target saw our frame damaged: send it again at once
                    break;
                }
                const bool expected = (command == CmdVerify) == (a->code == AnsCrc) || a->code == AnsRefused;
                if (!expected)
                    continue;
                const qint64 rtt = sentAt.elapsed();
                m_srttMs = m_srttMs < 0 ? double(rtt) : 0.875 * m_srttMs + 0.125 * double(rtt);
                m_answerWaitMs = int(qBound(150.0, 4 * m_srttMs + 100, 3000.0));
                return a;
            }
        }
        qCInfo(lcUpload) << "no answer to" << BootWorkText::byteText(quint8(command)) << index << "- sending it again";
    }
    return std::nullopt;
}

void CheckedTransfer::run(const QByteArray &image, int pageSize)
{
    using namespace CheckedProtocol;
    BootTransport &t = m_t;
    const bool wifi = m_wifi;
    UploadJob &job = m_job;
    const int padded = image.size();
    const int pages = padded / pageSize;
    m_scanner.clear();
    m_srttMs = -1;
    m_answerWaitMs = 1000;
    const QString silent = wifi ? QStringLiteral("the WiFi module stopped answering") : QStringLiteral("the bootloader stopped answering");
    auto lost = [&](const QString &where) {
        job.report(QStringLiteral("Connection lost %1: %2").arg(where, t.broken() ? t.errorString() : silent), StatusGeneral);
        job.status(-1);
    };

    job.post(MsgUploadStart, QString(), padded);
    // No fixed pauses here: every step waits for the target's own answer.
    t.drain();
    // A new number for every upload, so a repeated erase of this upload is told from a new one.
    const quint16 session = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
    job.post(MsgEraseStart, QString(), 0);
    // An erase takes up to about 5 ms a page on the chip.
    quint32 bootStart = 0;
    BootReply::parseAddress(job.blsInfo().BLSAddress, &bootStart);
    const int eraseWaitMs = 1500 + int(qMin<quint32>(bootStart, 512 * 1024) / quint32(pageSize)) * 5;
    const auto erased = exchange(frame(CmdErase, session), CmdErase, session, eraseWaitMs, 3);
    if (!erased) {
        lost(QStringLiteral("at the erase"));
        return;
    }
    if (erased->code != AnsDone) {
        job.report(QStringLiteral("The bootloader refused the erase (answer %1)").arg(erased->value), StatusGeneral);
        job.status(-1);
        return;
    }
    // The erase's round trip says nothing about a page's.
    m_srttMs = -1;
    m_answerWaitMs = 1000;
    if (!wifi)
        t.setDtr(true);
    job.post(MsgEraseEnd, QString(), 0);

    // Page 0 holds the reset vector: written last, so that a transfer that breaks off leaves no
    // half program that would start; TvBoot stays until a whole one is in.
    QList<int> order;
    for (int p = 1; p < pages; ++p)
        order.append(p);
    if (pages > 0)
        order.append(0);
    QElapsedTimer startTime;
    startTime.start();
    int done = 0;
    for (const int p : order) {
        const QByteArray f = frame(CmdPage, quint16(p), image.mid(p * pageSize, pageSize));
        const auto a = exchange(f, CmdPage, quint16(p), m_answerWaitMs, FrameTries);
        const QString where = QStringLiteral("page %1 of %2").arg(p + 1).arg(pages);
        if (!a) {
            lost(QStringLiteral("at ") + where);
            return;
        }
        if (a->code == AnsRefused) {
            if (a->value == RefusedReadBack)
                job.report(QStringLiteral("Verify failed: the flash does not hold what was written at ") + where, StatusVerifyFailed);
            else if (a->value == RefusedOutside)
                job.report(QStringLiteral("The bootloader refused ") + where + QStringLiteral(": it would reach the boot section"),
                           StatusGeneral);
            else
                job.report(QStringLiteral("The bootloader lost the upload at ") + where
                               + QStringLiteral(" (it was restarted); the program is not complete"),
                           StatusGeneral);
            job.status(-1);
            return;
        }
        ++done;
        const int progress = int(qint64(done) * pageSize * 100 / padded);
        job.post(MsgProgress, BootReply::timeText(startTime.elapsed()), progress);
    }

    // The proof: the target's CRC of everything written against the image's.
    const quint16 want = crc16(image);
    const auto sum = exchange(frame(CmdVerify, quint16(pages)), CmdVerify, quint16(pages), 3000, 3);
    if (!sum || sum->code != AnsCrc) {
        lost(QStringLiteral("at the verification"));
        return;
    }
    if (sum->value != want) {
        // The first page whose prefix no longer matches is the first page that differs.
        int lo = 0, hi = pages; // the prefix of lo pages matches, that of hi does not
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            const auto part = exchange(frame(CmdVerify, quint16(mid)), CmdVerify, quint16(mid), 3000, 3);
            if (!part || part->code != AnsCrc)
                break;
            (part->value == crc16(image.left(mid * pageSize)) ? lo : hi) = mid;
        }
        job.report(QStringLiteral("Verify failed: flash differs from the image at page %1 of %2").arg(hi).arg(pages),
                   StatusVerifyFailed);
        job.status(-1);
        return;
    }
    job.report(QStringLiteral("Verified: the flash holds the image (%1 bytes, CRC %2)")
                   .arg(BootReply::grouped(padded))
                   .arg(want, 4, 16, QLatin1Char('0')),
               StatusNote);

    // The program is in and proven; whether TvBoot confirms that it started it is no failure.
    // The frame goes once: sent again it would reach the program, not TvBoot. Without it TvBoot
    // starts the program by itself after three idle seconds.
    const auto go = exchange(frame(CmdGo, GoIndex), CmdGo, GoIndex, 300, 1);
    if (go)
        job.programStarted(m_scanner.take());
    else
        job.report(QStringLiteral("The bootloader did not confirm that it started the program; it starts it by itself within 3 s"),
                   StatusNote);
    job.post(MsgUploadOK, QString(), 0);
    job.status(0);
}
