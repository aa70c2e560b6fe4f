#pragma once

#include "BootWork.h"

#include <QByteArray>

class BootTransport;

// What a check or an upload does once its transport is open, the same over a serial port and
// over WiFi: the prompt, the information reply, the owner's decision, the boot section check,
// and then the transfer in the protocol the bootloader offers.
class UploadJob : public BootWork
{
public:
    using BootWork::BootWork;

    // What the bootloader said about itself, once the information reply was read.
    const TBLSINFO &blsInfo() const { return FBLSInfo; }
    // The bootloader's Go was answered: the program runs, and `output` (what came after the
    // answer) is its first output.
    void programStarted(const QByteArray &output)
    {
        m_programStarted = true;
        m_programOutput = output;
    }

protected:
    void infoAndTransfer(BootTransport &t, bool wifi, const QString &portText);
    QByteArray softResetCommand() const;
    bool m_programStarted = false;
    QByteArray m_programOutput;

private:
    bool waitPrompt(BootTransport &t, bool wifi);
    QString requestInfo(BootTransport &t, bool wifi, bool *terminated);
    QString readReply(BootTransport &t, int firstWaitMs, int limitMs, bool *terminated);

    TBLSINFO FBLSInfo;
};
