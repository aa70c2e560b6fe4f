#include "SerialUploadJob.h"

#include "BootTransport.h"

#include <QThread>

#include <exception>

void SerialUploadJob::run()
{
    try {
        SerialTransport port;
        port.setCancel(control().cancelFlag());
        QThread::msleep(50);
        bool ok = false;
        int baud = job().FBaudRate.trimmed().toInt(&ok);
        if (!ok || baud <= 0)
            baud = 9600;
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            opened = port.open(job().FComPort, baud);
        }
        if (!opened) {
            report(QStringLiteral("Port ") + job().FComPort + QStringLiteral(" error # ") + port.errorString(), port.errorCode());
            status(-1);
            return;
        }
        // What the running program printed before we asked anything (a monitor that just lent
        // the port leaves its queue behind) is no answer: read as one, a busy program's lines
        // used up the prompt's allowance before TvBoot had a chance to say anything.
        port.drain();
        if (job().FUseSoftReset) {
            if (job().FUseBluetooth)
                QThread::msleep(2500);
            port.send(softResetCommand());
        }
        infoAndTransfer(port, false, job().FComPort);
        keepHandOver(port.handOver(m_programOutput, m_programStarted));
    } catch (const std::exception &e) {
        report(QStringLiteral("UART_Bootloader Thread exception error: ") + QString::fromUtf8(e.what()), StatusGeneral);
    }
}
