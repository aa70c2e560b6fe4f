/*
 * Runs one WiFi check or upload over UDP. It binds to the local address and sends a reset request
 * to the module's command port and a carriage return to the data port. It then checks the port and
 * address, sends either a soft reset or a carriage return, and hands the open socket to
 * infoAndTransfer.
 */
#include "WiFiUploadJob.h"

#include "BootTransport.h"

#include <QHostAddress>
#include <QThread>

#include <exception>

void WiFiUploadJob::run()
{
    try {
        UdpTransport sock;
        sock.setCancel(control().cancelFlag());
        if (!sock.bind(job().FLocalIP)) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), sock.errorCode());
            status(-1);
            return;
        }
        const QString remoteIp = job().FRemoteIP, remotePort = job().FRemotePort;
        const QHostAddress ip(remoteIp.trimmed());
        // toUShort gives 0 for text that is no number or exceeds 65535, and the check below
        // catches that 0.
        const quint16 dataPort = remotePort.trimmed().toUShort();
        // Reset through the module's command port, then a carriage return to the data port.
        sock.setRemote(ip, job().FModulePort);
        sock.send(QByteArray("AT+RST?\r"));
        sock.setRemote(ip, dataPort);
        sock.send(QByteArray("\r"));
        if (remotePort.trimmed().isEmpty() || dataPort == 0) {
            report(QStringLiteral("Missing or bad Port"), StatusGeneral);
            status(-1);
            return;
        }
        if (remoteIp.trimmed().isEmpty() || ip.isNull()) {
            report(QStringLiteral("Missing or bad IP address"), StatusGeneral);
            status(-1);
            return;
        }
        bool sent;
        // With soft reset on, a carriage return and a 100 ms pause come first, and `sent` reflects
        // only the reset command's send.
        if (job().FUseSoftReset) {
            sock.send(QByteArray("\r"));
            QThread::msleep(100);
            sent = sock.send(softResetCommand());
        } else {
            sent = sock.send(QByteArray("\r"));
            QThread::msleep(100);
        }
        if (!sent) {
            report(sock.errorString(), sock.errorCode());
            status(-1);
            return;
        }
        // The port text is passed as entered, untrimmed.
        infoAndTransfer(sock, true, remoteIp + QLatin1Char(':') + remotePort);
    } catch (const std::exception &e) {
        report(QStringLiteral("UDP Thread exception error: ") + QString::fromUtf8(e.what()), StatusWiFiException);
    }
}
