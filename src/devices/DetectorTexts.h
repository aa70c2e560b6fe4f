#pragma once

#include "DeviceTypes.h"

#include <QStringList>

// The texts the window shows for detector reports, so the window and the command line print
// the same lines.
namespace DetectorTexts {
// Console lines for a port that arrived, followed by the port list with the new one marked.
QStringList ComArrivalLines(const QString &port, const QStringList &ports);
QString ComRemovalLine(const QString &port);
QStringList NewComInfoLines(const QVector<TTvComInfo> &info);
// Balloon hint for an arrived port (title and description).
QString BalloonTitle(const QString &port);
QString BalloonText();
inline constexpr int kBalloonTimeoutMs = 5000;
inline constexpr int kBalloonImageIndex = 49;
} // namespace DetectorTexts
