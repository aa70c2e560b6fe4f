// torvane-cli ports: the serial ports with their USB identity.
#include "Commands.h"

#include "CliProject.h"
#include "TTvUsbDetector.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Prints the serial ports in the order the detector's scan lists them in TvComInfo. Exit status is
// always 0, even when no port is found.
int runPorts(bool json)
{
    // No parent object; the detector lives only for this call.
    TTvUsbDetector detector(nullptr);
    detector.GetAvailableComPortsEx();
    QJsonArray list;
    for (const TTvComInfo &c : detector.TvComInfo) {
        if (json) {
            list.append(QJsonObject{{QStringLiteral("port"), c.sPort},
                                    {QStringLiteral("type"), c.PortType},
                                    {QStringLiteral("vid"), c.VID},
                                    {QStringLiteral("pid"), c.PID},
                                    {QStringLiteral("serial"), c.Serial},
                                    {QStringLiteral("manufacturer"), c.Manufacturer},
                                    {QStringLiteral("chip"), c.Chip}});
        } else {
            QStringList identity;
            // Empty identity fields are left out, so a port with only a VID and a PID prints as
            // "port  VID  PID", with two spaces between fields.
            for (const QString &f : {c.VID, c.PID, c.Serial, c.Manufacturer, c.Chip}) {
                if (!f.isEmpty())
                    identity << f;
            }
            out() << c.sPort << (identity.isEmpty() ? QString() : QStringLiteral("  ") + identity.join(QStringLiteral("  "))) << "\n";
        }
    }
    // The array is printed once, after the loop, so JSON mode prints [] when there are no ports,
    // while plain mode prints nothing.
    if (json)
        out() << QJsonDocument(list).toJson(QJsonDocument::Indented);
    out().flush();
    return 0;
}

