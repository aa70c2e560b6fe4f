#include "BootTransport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QVariant>
#include <QNetworkDatagram>
#include <QSerialPort>
#include <QThread>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

int BootTransport::readByte(int ms)
{
    if (m_buffer.isEmpty()) {
        fetch();
        if (m_buffer.isEmpty() && waitForData(ms))
            fetch();
    }
    if (m_buffer.isEmpty())
        return -1;
    const int b = quint8(m_buffer[0]);
    m_buffer.remove(0, 1);
    return b;
}

QByteArray BootTransport::readSome(int ms)
{
    fetch();
    if (m_buffer.isEmpty() && waitForData(ms))
        fetch();
    QByteArray out;
    out.swap(m_buffer);
    return out;
}

void BootTransport::discard(int ms)
{
    QDeadlineTimer deadline(ms);
    m_buffer.clear();
    while (!deadline.hasExpired()) {
        if (waitForData(int(deadline.remainingTime())))
            fetch();
        else if (broken())
            break;
        m_buffer.clear();
    }
}

void BootTransport::drain()
{
    // A target that never stops talking must not keep us here: a few rounds are enough to empty
    // what the driver held at the moment of the call.
    for (int i = 0; i < 64; ++i) {
        m_buffer.clear();
        fetch();
        if (m_buffer.isEmpty() && !waitForData(0))
            break;
        fetch();
    }
    m_buffer.clear();
}

// --- serial -----------------------------------------------------------------------------------

SerialTransport::SerialTransport() : m_port(std::make_unique<QSerialPort>()) {}
SerialTransport::~SerialTransport()
{
    if (m_port->isOpen())
        m_port->close();
}

bool SerialTransport::open(const QString &port, int baud)
{
    m_port->setPortName(port);
    if (!m_port->open(QIODevice::ReadWrite))
        return false;
    m_port->setBaudRate(baud);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    // Line-state ioctls fail on adapters and pseudo-terminals without modem lines; that is no error.
    m_port->clearError();
    return true;
}

bool SerialTransport::send(const QByteArray &bytes)
{
    if (broken())
        return false;
    if (m_port->write(bytes) != bytes.size())
        return false;
    // Wait until the bytes have left, so a page goes out in one piece.
    while (m_port->bytesToWrite() > 0) {
        if (!m_port->waitForBytesWritten(1000))
            return m_port->bytesToWrite() == 0;
    }
    return m_port->error() != QSerialPort::ResourceError && m_port->error() != QSerialPort::WriteError;
}

bool SerialTransport::waitForData(int ms)
{
    if (m_port->bytesAvailable() > 0)
        return true;
    if (broken())
        return false;
    // In slices, so a stop is noticed soon.
    bool ok = false;
    QDeadlineTimer deadline(ms);
    do
        ok = m_port->waitForReadyRead(int(qBound(qint64(0), deadline.remainingTime(), qint64(50))));
    while (!ok && !cancelled() && !deadline.hasExpired() && m_port->error() == QSerialPort::TimeoutError
           && (m_port->clearError(), true));
    if (!ok && m_port->error() == QSerialPort::TimeoutError)
        m_port->clearError();
    checkLost();
    return ok;
}

// When the other end of a pseudo-terminal closes (or a USB adapter goes), poll() reports
// POLLHUP at once and read() returns 0 with errno untouched. QSerialPort takes the 0 as a failed
// read: ReadError, with the text of whatever errno held before (on a pty that is ENOTTY from the
// modem-line ioctl: "Inappropriate ioctl for device"). Only EIO gives ResourceError. Both mean
// the port is gone: every wait returns at once, so without this the ack loop burned its 51
// misses in a moment and said "Timeout".
void SerialTransport::checkLost()
{
    if (!m_lost.isEmpty())
        return;
    switch (m_port->error()) {
    case QSerialPort::ReadError:
        m_lost = QStringLiteral("the port hung up (closed or unplugged)");
        break;
    case QSerialPort::ResourceError:
        m_lost = QStringLiteral("the port is gone (%1)").arg(m_port->errorString());
        break;
    default:
        break;
    }
}

PortHandOver SerialTransport::handOver(const QByteArray &unused, bool programOutput)
{
    if (broken())
        return PortHandOver();
    QByteArray bytes = unused + m_buffer + m_port->readAll();
    m_buffer.clear();
    if (!programOutput)
        bytes.clear();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
#ifdef Q_OS_UNIX
    // QSerialPort's close would put back the settings it found at open (a cooked terminal that
    // echoes the target's bytes back to it) and end exclusive use: the device is kept through a
    // second descriptor and the port's own is pointed at /dev/null before the port closes it.
    const int fd = int(m_port->handle());
    const int keep = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (keep >= 0 && null >= 0 && ::dup3(null, fd, O_CLOEXEC) >= 0) {
        ::close(null);
        // The monitor opens the device by its name while this descriptor still holds it.
        ::ioctl(keep, TIOCNXCL);
        m_port->close();
        m_port->clearError();
        return PortHandOver(keep, bytes, now);
    }
    if (keep >= 0)
        ::close(keep);
    if (null >= 0)
        ::close(null);
#endif
    m_port->close();
    return PortHandOver(-1, bytes, now);
}

void SerialTransport::fetch()
{
    m_buffer += m_port->readAll();
}

void SerialTransport::setDtr(bool on)
{
    m_port->setDataTerminalReady(on);
    if (m_port->error() == QSerialPort::UnsupportedOperationError || m_port->error() == QSerialPort::UnknownError)
        m_port->clearError();
}

void SerialTransport::setRts(bool on)
{
    m_port->setRequestToSend(on);
    if (m_port->error() == QSerialPort::UnsupportedOperationError || m_port->error() == QSerialPort::UnknownError)
        m_port->clearError();
}

QString SerialTransport::errorString() const
{
    if (cancelled())
        return QStringLiteral("stopped by the user");
    return m_lost.isEmpty() ? m_port->errorString() : m_lost;
}

int SerialTransport::errorCode() const
{
    return int(m_port->error());
}

bool SerialTransport::broken() const
{
    return cancelled() || !m_lost.isEmpty() || m_port->error() == QSerialPort::ResourceError || m_port->error() == QSerialPort::ReadError
           || !m_port->isOpen();
}

// --- UDP --------------------------------------------------------------------------------------

UdpTransport::UdpTransport() : m_sock(std::make_unique<QUdpSocket>()) {}
UdpTransport::~UdpTransport() = default;

bool UdpTransport::bind(const QString &localIp)
{
    const QHostAddress local(localIp.trimmed().isEmpty() ? QStringLiteral("0.0.0.0") : localIp.trimmed());
    if (!m_sock->bind(local, 0)) {
        m_error = m_sock->errorString();
        m_errorCode = int(m_sock->error());
        return false;
    }
    m_sock->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
    return true;
}

void UdpTransport::setRemote(const QHostAddress &ip, quint16 port)
{
    m_remote = ip;
    m_port = port;
}

bool UdpTransport::send(const QByteArray &bytes)
{
    if (m_sock->writeDatagram(bytes, m_remote, m_port) != bytes.size()) {
        m_error = m_sock->errorString();
        m_errorCode = int(m_sock->error());
        return false;
    }
    return true;
}

bool UdpTransport::waitForData(int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        fetch();
        if (!m_buffer.isEmpty())
            return true;
        if (cancelled() || deadline.hasExpired())
            return false;
        // In slices, so a stop is noticed soon.
        m_sock->waitForReadyRead(int(qBound(qint64(0), deadline.remainingTime(), qint64(50))));
    }
}

void UdpTransport::fetch()
{
    while (m_sock->hasPendingDatagrams()) {
        const QNetworkDatagram d = m_sock->receiveDatagram();
        if (d.senderPort() == m_port && d.senderAddress().isEqual(m_remote, QHostAddress::TolerantConversion))
            m_buffer += d.data();
    }
}

bool UdpTransport::broken() const
{
    return cancelled();
}

QString UdpTransport::errorString() const
{
    if (cancelled())
        return QStringLiteral("stopped by the user");
    return m_error.isEmpty() ? m_sock->errorString() : m_error;
}

int UdpTransport::errorCode() const
{
    return m_errorCode ? m_errorCode : int(m_sock->error());
}
