/*
 * Starts socat to join two pseudo-terminals whose links sit in the given folder, and opens end a
 * raw on demand. start() must succeed before writeEnd(). The destructor closes that descriptor,
 * then stops socat, killing it if it has not ended within three seconds.
 */
#include "SocatPair.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

SocatPair::SocatPair() = default;

SocatPair::~SocatPair()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.terminate();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(3000);
        }
    }
}

bool SocatPair::start(const QString &folder)
{
    m_a = folder + QStringLiteral("/pty-a");
    m_b = folder + QStringLiteral("/pty-b");
    m_proc.start(QStringLiteral("socat"), {QStringLiteral("pty,rawer,link=") + m_a, QStringLiteral("pty,rawer,link=") + m_b});
    if (!m_proc.waitForStarted(5000)) {
        m_error = QStringLiteral("socat did not start: ") + m_proc.errorString();
        return false;
    }
    QElapsedTimer t;
    t.start();
    // socat makes the links some time after it starts, so this polls every 10 ms for up to 5 s.
    while (!(QFileInfo::exists(m_a) && QFileInfo::exists(m_b)) && t.elapsed() < 5000)
        QThread::msleep(10);
    if (!QFileInfo::exists(m_b)) {
        m_error = QStringLiteral("socat made no terminals: ") + QString::fromLocal8Bit(m_proc.readAllStandardError());
        return false;
    }
    return true;
}

int SocatPair::writeEnd()
{
    // Later calls reuse the one descriptor, which the destructor closes.
    if (m_fd >= 0)
        return m_fd;
    m_fd = ::open(QFile::encodeName(m_a).constData(), O_RDWR | O_NOCTTY);
    if (m_fd < 0)
        return -1;
    // Raw mode keeps the terminal from changing the test's bytes.
    termios t{};
    ::tcgetattr(m_fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(m_fd, TCSANOW, &t);
    return m_fd;
}
