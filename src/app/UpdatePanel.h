#pragma once

#include <QObject>
#include <QString>

class QLabel;
class UpdateCheck;

// The status bar's update panel: the download server's answer to the version check, and a click
// that asks for the newer version when there is one.
class UpdatePanel : public QObject
{
    Q_OBJECT
public:
    UpdatePanel(QLabel *panel, QObject *parent);
    void check(const QString &server, const QString &currentVersion);

Q_SIGNALS:
    void answered(const QString &panelText);
    // The user clicked the offer of a newer version.
    void updateWanted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_panel;
    UpdateCheck *m_check;
    bool m_available = false;
};
