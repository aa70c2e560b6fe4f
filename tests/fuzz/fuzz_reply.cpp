// The bootloader's information reply, as the worker and the client read it. The input is the
// reply, optionally followed by a NUL byte and an owner header ("info,start,stop,page,address,hidden").
#include "BootTypes.h"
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
    }
    return 0;
}
