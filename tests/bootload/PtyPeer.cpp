/*
 * Drives the master side of a pseudo-terminal for a bootloader test. The constructor opens it in
 * raw mode and records the slave's name, and run starts the script on its own thread. Every byte
 * the script reads is logged under a mutex, so received() can be called from the test thread while
 * the script runs. The destructor stops and joins the thread before it closes the master.
 */
#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer()
{
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal; the slave name
    // stays empty if any of these steps fails.
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0)
        m_slave = QString::fromLocal8Bit(ptsname(m_master));
    termios t;
    if (tcgetattr(m_master, &t) == 0) {
        // Raw mode keeps the line discipline from echoing or translating the bytes of the binary
        // protocol.
        cfmakeraw(&t);
        tcsetattr(m_master, TCSANOW, &t);
    }
}

PtyPeer::~PtyPeer()
{
    m_stop = true;
    // Joining before the close keeps the script from using a closed descriptor.
    join();
    if (m_master >= 0)
        ::close(m_master);
}

void PtyPeer::run(std::function<void(PtyPeer &)> script)
{
    m_thread = std::thread([this, script] { script(*this); });
}

void PtyPeer::stop()
{
    m_stop = true;
    join();
}

void PtyPeer::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

int PtyPeer::readByte(int ms)
{
    if (m_master < 0)
        return -1;
    pollfd p{m_master, POLLIN, 0};
    // A timeout, a poll error and a hang-up without data all count as no byte.
    if (::poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN))
        return -1;
    unsigned char c;
    if (::read(m_master, &c, 1) != 1)
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.append(char(c));
    return c;
}

QByteArray PtyPeer::read(int count, int ms)
{
    QByteArray out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < count) {
        // The time left is worked out again on each pass, so ms bounds the whole read, not each
        // byte.
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        const int b = readByte(left);
        if (b >= 0)
            out.append(char(b));
    }
    return out;
}

void PtyPeer::write(const QByteArray &bytes)
{
    if (m_master >= 0)
        [[maybe_unused]] auto n = ::write(m_master, bytes.constData(), size_t(bytes.size()));
}

void PtyPeer::hangUp()
{
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

QByteArray PtyPeer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}
