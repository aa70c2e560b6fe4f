#pragma once

#include <QByteArray>

// A serial port passed from the job that used it to the monitor that gets it back, without
// closing the device in between: a USB adapter drops what arrives while no one has its port
// open, and a program just uploaded prints its first line at once. The job lets go of the port
// but keeps the device open (`fd`, exclusive use lifted) until the monitor has opened it again;
// `bytes` is what the job had read from the target but not used, and `time` when it came.
// Where a device cannot be kept open that way (Windows), only the bytes travel.
class PortHandOver
{
public:
    PortHandOver() = default;
    PortHandOver(int fd, QByteArray bytes, qint64 time) : m_fd(fd), m_bytes(std::move(bytes)), m_time(time) {}
    ~PortHandOver() { close(); }
    PortHandOver(PortHandOver &&other) noexcept { *this = std::move(other); }
    PortHandOver &operator=(PortHandOver &&other) noexcept;
    PortHandOver(const PortHandOver &) = delete;
    PortHandOver &operator=(const PortHandOver &) = delete;

    bool empty() const { return m_fd < 0 && m_bytes.isEmpty(); }
    int fd() const { return m_fd; }
    const QByteArray &bytes() const { return m_bytes; }
    qint64 time() const { return m_time; }
    // Lets go of the device: the holder has it open again, or nobody wants it.
    void close();

private:
    int m_fd = -1;
    QByteArray m_bytes;
    qint64 m_time = 0;
};
