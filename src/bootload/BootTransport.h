#pragma once

#include "PortHandOver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <memory>

class QSerialPort;
class QUdpSocket;

// The byte pipe between the bootloader worker and the target: a serial port, or a WiFi serial
// module reached by UDP. Used only from the worker's own thread, with blocking calls.
class BootTransport
{
public:
    virtual ~BootTransport() = default;
    // One write (serial) or one datagram (UDP); false on an error.
    virtual bool send(const QByteArray &bytes) = 0;
    // Waits up to ms for data to be readable.
    virtual bool waitForData(int ms) = 0;
    // One byte within ms, or -1.
    int readByte(int ms);
    // What has arrived, or what arrives first within ms; empty when nothing came.
    QByteArray readSome(int ms);
    // Everything that arrives within ms is dropped.
    void discard(int ms);
    // Drops what has arrived so far, without waiting for more.
    void drain();
    virtual void setDtr(bool) {}
    virtual void setRts(bool) {}
    virtual QString errorString() const = 0;
    virtual int errorCode() const = 0;
    // The other end is gone (device unplugged, pty closed); waiting on is pointless.
    virtual bool broken() const { return false; }
    // What arrived in the buffer that was not asked for yet.
    int buffered() const { return int(m_buffer.size()); }
    // Set from another thread: every wait ends at once and the link counts as gone.
    void setCancel(const std::atomic<bool> *cancel) { m_cancel = cancel; }
    bool cancelled() const { return m_cancel && *m_cancel; }

protected:
    const std::atomic<bool> *m_cancel = nullptr;
    // Appends what has arrived to m_buffer.
    virtual void fetch() = 0;
    QByteArray m_buffer;
};

class SerialTransport : public BootTransport
{
public:
    SerialTransport();
    ~SerialTransport() override;
    bool open(const QString &port, int baud);
    bool send(const QByteArray &bytes) override;
    bool waitForData(int ms) override;
    void setDtr(bool on) override;
    void setRts(bool on) override;
    QString errorString() const override;
    int errorCode() const override;
    bool broken() const override;
    // Lets go of the port for the monitor that gets it back, keeping the device open and its
    // settings as they are (PortHandOver.h). With `programOutput` what was read but not used
    // travels too, after `unused`: the bytes the started program sent; without it they are the
    // bootloader's and dropped. The port counts as closed afterwards. Empty when it is gone.
    PortHandOver handOver(const QByteArray &unused, bool programOutput);

protected:
    void fetch() override;

private:
    // Takes note of a port that hung up; Qt reports that as a read error whose text is stale.
    void checkLost();
    std::unique_ptr<QSerialPort> m_port;
    QString m_lost; // why the port is gone; empty while it works
};

// Datagrams count only when they come from the module's address and data port: anything else
// on the network (a stranger, another module) is dropped unread.
class UdpTransport : public BootTransport
{
public:
    UdpTransport();
    ~UdpTransport() override;
    bool bind(const QString &localIp);
    void setRemote(const QHostAddress &ip, quint16 port);
    bool send(const QByteArray &bytes) override;
    bool waitForData(int ms) override;
    QString errorString() const override;
    int errorCode() const override;
    bool broken() const override;

protected:
    void fetch() override;

private:
    std::unique_ptr<QUdpSocket> m_sock;
    QHostAddress m_remote;
    quint16 m_port = 0;
    QString m_error;
    int m_errorCode = 0;
};
