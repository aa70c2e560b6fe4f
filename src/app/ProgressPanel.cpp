/*
 * Shows a job as a prefix, a percentage and a suffix, and keeps both texts so callers can read
 * them back.
 */
#include "ProgressPanel.h"

ProgressPanel::ProgressPanel(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(true);
    setProgress(QStringLiteral("build "), 0, QString());
}

void ProgressPanel::setProgress(const QString &prefix, int position, const QString &suffix)
{
    m_prefix = prefix;
    m_suffix = suffix;
    setValue(position);
    // "%" is the bar's own placeholder character: a literal one in a prefix must be doubled.
    QString p = prefix, s = suffix;
    // A prefix of "50% done" becomes "50%% done", so the bar shows it literally.
    p.replace(QLatin1Char('%'), QLatin1String("%%"));
    s.replace(QLatin1Char('%'), QLatin1String("%%"));
    setFormat(p + QStringLiteral("%p%") + s);
}

void ProgressPanel::startPercent(const QString &prefix)
{
    setRange(0, 100);
    setProgress(prefix, 0, QString());
}

void ProgressPanel::showFailure(const QString &text)
{
    setRange(0, 100);
    m_prefix = text;
    m_suffix.clear();
    setValue(0);
    QString t = text;
    t.replace(QLatin1Char('%'), QLatin1String("%%"));
    // The format holds no %p, so only the failure text shows.
    setFormat(t);
}
