/*
 * Moves a handed-over port between holders and closes the descriptor it keeps.
 */
#include "PortHandOver.h"

#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

PortHandOver &PortHandOver::operator=(PortHandOver &&other) noexcept
{
    if (this != &other) {
        // This holder's own descriptor is closed first; the emptied source then closes nothing.
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_bytes = std::exchange(other.m_bytes, QByteArray());
        m_time = other.m_time;
    }
    return *this;
}

void PortHandOver::close()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
    m_fd = -1;
}
