/*
 * Builds the fixed console and balloon texts for port arrival and removal from port names and
 * parsed entries.
 */
#include "DetectorTexts.h"

namespace DetectorTexts {

QStringList ComArrivalLines(const QString &port, const QStringList &ports)
{
    QStringList out;
    out << QStringLiteral("New Serial Port connected to PC: ") + port;
    out << QStringLiteral("Available COM Ports") << QStringLiteral("-------------------");
    for (const QString &p : ports)
        out << (p == port ? p + QStringLiteral(" - New!") : p);
    out << QStringLiteral("-------------------\r\n");
    return out;
}

QString ComRemovalLine(const QString &port)
{
    return QStringLiteral("Serial Port ") + port + QStringLiteral(" removed from PC!");
}

QStringList NewComInfoLines(const QVector<TTvComInfo> &info)
{
    // Only the first entry is shown; an empty vector gives no lines.
    if (info.isEmpty())
        return {};
    const TTvComInfo &e = info.first();
    return {QStringLiteral("New USB "), QStringLiteral("--------------"), e.Manufacturer, e.PortType, e.sPort,
            QStringLiteral("New USB ") + e.Chip};
}

QString BalloonTitle(const QString &port) { return port + QStringLiteral(" detected"); }

QString BalloonText()
{
    // Two spaces and a no-break space trail the balloon text.
    return QStringLiteral("USB Detector - new serial port arrived") + QStringLiteral("  ") + QChar(0x00A0);
}

} // namespace DetectorTexts
