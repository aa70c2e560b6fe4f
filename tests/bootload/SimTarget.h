#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// The simulated chip (tvsim) running TvBoot, for end-to-end tests and benchmarks.
class SimTarget
{
public:
    ~SimTarget();
    // Starts the simulation; false (with error()) when it did not come up.
    bool start(const QString &mcu, const QStringList &hexFiles, bool udp, const QStringList &extra = {});
    QString port() const { return m_port; }          // pty path
    quint16 udpPort() const { return m_udpPort; }     // with udp
    // Ends the simulation and returns the whole flash.
    QByteArray stopAndReadFlash();
    QString error() const { return m_error; }

    // An ATmega328P running Arduino's stock serial bootloader (stockBootHex()) instead of
    // TvBoot, started with the external-reset flag so that the bootloader stays to listen.
    bool startStock();

    static QString tvsim();
    static QString bootHex(const QString &mcu);
    // ATmegaBOOT, the Duemilanove's STK500v1 bootloader for the ATmega328 at 57600 baud, from
    // Debian's arduino-core-avr: the reference that avrdude -c arduino talks to.
    static QString stockBootHex();

private:
    QProcess m_proc;
    QString m_port;
    quint16 m_udpPort = 0;
    QString m_flashFile;
    QString m_error;
};
