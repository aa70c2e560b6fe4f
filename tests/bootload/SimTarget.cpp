/*
 * Runs the tvsim simulator as a child process for one chip with hex images loaded, and learns from
 * its startup output where UART0 can be reached, as a pty or a UDP port. start gives the simulator
 * a temporary flash file, which stopAndReadFlash reads back after ending it. The destructor kills
 * a simulator that is still running and removes the file.
 */
#include "SimTarget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>

QString SimTarget::tvsim() { return QStringLiteral(TVSIM_PATH); }
QString SimTarget::bootHex(const QString &mcu) { return QStringLiteral(TVBOOT_DIR "/tvboot_") + mcu + QStringLiteral(".hex"); }
QString SimTarget::stockBootHex()
{
    return QStringLiteral("/usr/share/arduino/hardware/arduino/avr/bootloaders/atmega/ATmegaBOOT_168_atmega328.hex");
}

SimTarget::~SimTarget()
{
    if (m_proc.state() != QProcess::NotRunning) {
        m_proc.kill();
        m_proc.waitForFinished(3000);
    }
    if (!m_flashFile.isEmpty())
        QFile::remove(m_flashFile);
}

bool SimTarget::start(const QString &mcu, const QStringList &hexFiles, bool udp, const QStringList &extra)
{
    {
        // The file is opened only to reserve a unique name; auto-remove is off so it outlives this
        // scope, for the simulator to write and the destructor to delete.
        QTemporaryFile f(QDir::tempPath() + QStringLiteral("/tvsim-flash-XXXXXX.bin"));
        f.setAutoRemove(false);
        f.open();
        m_flashFile = f.fileName();
    }
    QStringList args{QStringLiteral("--mcu"), mcu, QStringLiteral("--flash-out"), m_flashFile};
    for (const QString &h : hexFiles)
        args << QStringLiteral("--hex") << h;
    // The UDP port is not fixed here; it is taken from the "UART0 udp: " line of the output below.
    if (udp)
        args << QStringLiteral("--udp") << QStringLiteral("0");
    args << extra;
    m_proc.setProcessChannelMode(QProcess::SeparateChannels);
    m_proc.start(tvsim(), args);
    if (!m_proc.waitForStarted(5000)) {
        m_error = m_proc.errorString();
        return false;
    }
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // Polls in 200 ms steps for at most 10 s and stops early when the simulator exits, so a failed
    // start is reported at once.
    while (!out.contains("ready\n") && t.elapsed() < 10000) {
        m_proc.waitForReadyRead(200);
        out += m_proc.readAllStandardOutput();
        if (m_proc.state() == QProcess::NotRunning)
            break;
    }
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("UART0 pty: "))
            m_port = QString::fromLocal8Bit(line.mid(11)).trimmed();
        if (line.startsWith("UART0 udp: "))
            m_udpPort = line.mid(line.lastIndexOf(':') + 1).trimmed().toUShort();
    }
    if (!out.contains("ready\n")) {
        // The error holds everything the simulator printed, standard output first and then
        // standard error.
        m_error = QString::fromLocal8Bit(out + m_proc.readAllStandardError());
        return false;
    }
    return true;
}

bool SimTarget::startStock()
{
    return start(QStringLiteral("atmega328p"), {stockBootHex()}, false, {QStringLiteral("--ext-reset")});
}

QByteArray SimTarget::stopAndReadFlash()
{
    m_proc.terminate();
    m_proc.waitForFinished(5000);
    QFile f(m_flashFile);
    // A missing or unreadable flash file gives an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}
