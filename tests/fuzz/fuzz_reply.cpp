// What a bootloader sends: the information reply, as the worker and the client read it, and the
// same bytes as the checked protocol's answers. The input is the reply, optionally followed by a
// NUL byte and an owner header ("info,start,stop,page,address,hidden").
#include "BootTypes.h"
#include "CheckedProtocol.h"
#include "FuzzCheck.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray in(reinterpret_cast<const char *>(data), int(size));
    const int nul = in.indexOf('\0');
    const QString reply = QString::fromUtf8(nul < 0 ? in : in.left(nul));
    const QString header = nul < 0 ? QString() : QString::fromUtf8(in.mid(nul + 1));

    for (const BootFraming &framing : {BootFraming(), BootFraming::fromOwnerHeader(header)}) {
        TBLSINFO info;
        int pageSize = -7;
        const QString kept = BootReply::handleReply(reply, framing, &info, &pageSize);
        FUZZ_CHECK(kept.isEmpty() || kept == BootReply::trimBlanks(reply));
        // A page size the worker goes on with is one an AVR can have.
        FUZZ_CHECK(kept.isEmpty() || pageSize == 0 || (pageSize > 0 && pageSize <= BootReply::MaxPageSize && (pageSize & (pageSize - 1)) == 0));
        const TBLSINFO client = BootReply::parseForClient(reply, framing.hstart);
        (void)client;
        (void)BootReply::fields(reply, framing.hstart);
        // A reply judged whole has its fields where they belong and an AVR's page size.
        for (const bool terminated : {false, true}) {
            const BootReply::ReplyShape shape = BootReply::checkShape(reply, terminated, framing);
            FUZZ_CHECK(terminated || shape == BootReply::ReplyShape::Empty || shape == BootReply::ReplyShape::Incomplete);
            if (shape == BootReply::ReplyShape::Good && !framing.bOwnHeader) {
                const QStringList f = BootReply::fields(reply, framing.hstart);
                FUZZ_CHECK(!f[2].isEmpty() && f[2].at(0).isLetter());
            }
        }
        (void)CheckedProtocol::replyMarker(reply, framing.hstart);
    }

    // The checked protocol's answers, fed in two pieces at every split point of a short input:
    // every answer found carries a CRC that holds, and the pieces find what the whole finds.
    auto scan = [](const QList<QByteArray> &pieces) {
        CheckedProtocol::AnswerScanner s;
        QList<CheckedProtocol::Answer> found;
        for (const QByteArray &p : pieces) {
            s.add(p);
            while (const auto a = s.next())
                found.append(*a);
        }
        return found;
    };
    const QList<CheckedProtocol::Answer> whole = scan({in});
    for (const CheckedProtocol::Answer &a : whole) {
        QByteArray body;
        body.append(a.code).append(char(a.index & 0xFF)).append(char(a.index >> 8)).append(char(a.value & 0xFF)).append(char(a.value >> 8));
        FUZZ_CHECK(in.contains(body));
    }
    if (in.size() <= 64) {
        for (int cut = 0; cut <= in.size(); ++cut)
            FUZZ_CHECK(scan({in.left(cut), in.mid(cut)}).size() == whole.size());
    }
    return 0;
}
