#pragma once

#include <QProgressBar>

// Status panel 1: a progress bar with a prefix and a suffix around the percentage.
class ProgressPanel : public QProgressBar
{
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget *parent = nullptr);
    void setProgress(const QString &prefix, int position, const QString &suffix);
    // A percentage from 0: the range back to 0..100 (a build leaves its own count of steps).
    void startPercent(const QString &prefix);
    // A job that failed: the bar at 0 says so in words ("upload failed") instead of showing the
    // last percentage it reached.
    void showFailure(const QString &text);
    const QString &prefix() const { return m_prefix; }
    const QString &suffix() const { return m_suffix; }

private:
    QString m_prefix;
    QString m_suffix;
};
