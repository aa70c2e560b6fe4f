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

    static QString tvsim();
    static QString bootHex(const QString &mcu);

private:
    QProcess m_proc;
    QString m_port;
    quint16 m_udpPort = 0;
    QString m_flashFile;
    QString m_error;
};
