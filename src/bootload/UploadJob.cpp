#include "UploadJob.h"

#include "BootSection.h"
#include "BootTransport.h"
#include "CheckedProtocol.h"
#include "CheckedTransfer.h"
#include "PlainTransfer.h"

#include <QDeadlineTimer>
#include <QThread>

namespace {
constexpr char Prompt = 0x3F;
// An information reply that a link cut or shifted is asked for again, this often in all; over
// UDP, where a reply without TvBoot's check must also come twice the same, a little more often.
constexpr int InfoAttempts = 3;
constexpr int InfoAttemptsUdp = 5;
} // namespace

QByteArray UploadJob::softResetCommand() const
{
    QByteArray cmd = job().FSoftResetCmd.trimmed().toLatin1();
    if (job().FUseCRinRSTcommand)
        cmd += '\r';
    return cmd;
}

bool UploadJob::waitPrompt(BootTransport &t, bool wifi)
{
    int silence = 0;
    int allowance = wifi ? 100 : 10;
    const int maxRounds = wifi ? 202 : 102;
    for (int round = 1;; ++round) {
        if (t.waitForData(100)) {
            const int b = t.readByte(100);
            if (b == Prompt)
                return true;
            if (b > 0)
                silence = 0;
        } else {
            allowance = 35;
        }
        ++silence;
        if (silence > allowance || round >= maxRounds)
            return false;
        if (t.broken())
            return false;
    }
}

QString UploadJob::readReply(BootTransport &t, int firstWaitMs, int limitMs, bool *terminated)
{
    *terminated = false;
    if (!t.waitForData(firstWaitMs))
        return QString();
    const QByteArray stop = job().framing.hstop.toLatin1();
    QByteArray got;
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        const int b = t.readByte(int(qMax<qint64>(1, deadline.remainingTime())));
        if (b < 0) {
            if (t.broken())
                return QString();
            continue;
        }
        // The target may still have been prompting when the request went out.
        if (got.isEmpty() && b == Prompt)
            continue;
        got.append(char(b));
        if (!stop.isEmpty() && got.endsWith(stop)) {
            got.chop(stop.size());
            *terminated = true;
            break;
        }
    }
    return QString::fromLatin1(got);
}

QString UploadJob::requestInfo(BootTransport &t, bool wifi, bool *terminated)
{
    const QByteArray info = job().framing.hinfo.left(1).toLatin1();
    if (wifi) {
        t.drain();
        const bool ok = t.send(QByteArray("u")) && t.send(info);
        return ok ? readReply(t, 2000, 1000, terminated) : QString();
    }
    QThread::msleep(50);
    t.drain();
    t.send(QByteArray("u"));
    QThread::msleep(50);
    const bool ok = t.send(info);
    QString raw = ok ? readReply(t, 2000, 5000, terminated) : QString();
    if (t.broken())
        raw.clear();
    return raw;
}

void UploadJob::infoAndTransfer(BootTransport &t, bool wifi, const QString &portText)
{
    if (!waitPrompt(t, wifi)) {
        report(portText + QStringLiteral(" - no response from BLS"), StatusNoResponse);
        post(MsgAction, QString(), _check_bls);
        status(-1);
        return;
    }

    // Information request. A reply that lost or gained a piece on the way is asked for again:
    // read as it stands, its fields shift and another chip or page size would be believed.
    const BootFraming &framing = job().framing;
    QString raw, damaged, unconfirmed;
    BootReply::ReplyShape shape = BootReply::ReplyShape::Empty;
    for (int attempt = 0; attempt < (wifi ? InfoAttemptsUdp : InfoAttempts); ++attempt) {
        bool terminated = false;
        raw = requestInfo(t, wifi, &terminated);
        shape = BootReply::checkShape(raw, terminated, framing);
        // Datagrams that were lost or repeated inside a field, or inside TvBoot's own marker,
        // can leave a reply that looks whole. Without a marker whose check holds, a reply over
        // UDP counts only when it came the same twice in a row.
        if (wifi && shape == BootReply::ReplyShape::Good && !framing.bOwnHeader
            && CheckedProtocol::replyMarker(BootReply::trimBlanks(raw), framing.hstart) != CheckedProtocol::Marker::Good
            && raw != unconfirmed) {
            unconfirmed = raw;
            shape = BootReply::ReplyShape::Incomplete;
        }
        if (shape == BootReply::ReplyShape::Incomplete)
            damaged = raw;
        // Silence after a damaged reply does not make that reply whole.
        if (shape == BootReply::ReplyShape::Empty && !damaged.isEmpty()) {
            shape = BootReply::ReplyShape::Incomplete;
            raw = damaged;
        }
        // Over UDP a request or the whole reply may have been lost on the way, too.
        const bool again = shape == BootReply::ReplyShape::Incomplete || (wifi && shape == BootReply::ReplyShape::Empty);
        if (!again || t.broken())
            break;
        qCInfo(lcUpload) << "information reply incomplete, asking again:" << raw;
    }
    if (shape == BootReply::ReplyShape::Incomplete) {
        report(QStringLiteral("Incomplete reply from the bootloader [") + BootReply::trimBlanks(raw) + QLatin1Char(']'),
               StatusIncompleteReply);
        status(-1);
        return;
    }
    int pageSize = 0;
    const QString reply = BootReply::handleReply(raw, framing, &FBLSInfo, &pageSize);
    if (pageSize <= 0) {
        report(QStringLiteral("ERROR - Bad PageSize from BLS [") + reply + QLatin1Char(']'), StatusBadPageSize);
        status(-1);
        return;
    }
    const bool check = job().kind == _check_bls;
    post(MsgInfo, reply, check ? 1 : 2);
    if (check) {
        status(0);
        return;
    }

    // The owner's decision on the target it was shown; it may ask the user first.
    if (control().waitForDecision()) {
        const QString chip = BootReply::fields(reply, QStringLiteral("&")).value(2);
        report(QStringLiteral("\"Stop Bad Target - ") + chip + QLatin1Char('"'), StatusBadTarget);
        status(-1);
        return;
    }

    QByteArray image = job().image;
    if (image.size() % pageSize)
        image.append(QByteArray(pageSize - image.size() % pageSize, char(0xFF)));
    // A program that reaches the boot section would overwrite the bootloader or be refused page
    // by page; say so before anything is erased. An address that cannot be read for certain
    // refuses nothing: bootloaders write byte and word addresses alike.
    const BootSection::Verdict section = BootSection::check(FBLSInfo.Microcontroller, FBLSInfo.BLSAddress, image.size());
    if (section.kind == BootSection::Verdict::Refuse) {
        report(section.text, StatusGeneral);
        status(-1);
        return;
    }
    if (section.kind == BootSection::Verdict::Warn)
        report(section.text, StatusNote);

    const bool checked = job().FCheckedProtocol && !framing.bOwnHeader
                         && CheckedProtocol::replyMarker(BootReply::trimBlanks(raw), framing.hstart) == CheckedProtocol::Marker::Good;
    if (checked)
        CheckedTransfer(*this, t, wifi).run(image, pageSize);
    else
        PlainTransfer(*this, t, wifi).run(image, pageSize);
}
