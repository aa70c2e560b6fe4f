/*
 * Shows the answer of an update check in a status-bar label and turns a click on it into a request
 * for the update. The check reports back through its finished signal; the answer sets the text and
 * the cursor and records whether an offer stands, which the label's event filter reads on each
 * click.
 */
#include "UpdatePanel.h"

#include "UpdateCheck.h"

#include <QEvent>
#include <QLabel>

UpdatePanel::UpdatePanel(QLabel *panel, QObject *parent) : QObject(parent), m_panel(panel), m_check(new UpdateCheck(this))
{
    connect(m_check, &UpdateCheck::finished, this, [this](bool newer, const QString &version, const QString &error) {
        m_available = newer;
        QString text;
        if (!error.isEmpty())
            text = tr("update check: %1").arg(error);
        else if (newer)
            text = QStringLiteral("<FONT color=\"#2244ff\"><B><blink>Click here && get update: ver.") + version
                   + QStringLiteral("</blink></B></font>");
        else
            text = QStringLiteral("It's most current version of Torvane");
        // Rich text only for the offer, which carries markup; other answers are shown as plain
        // text.
        m_panel->setTextFormat(newer ? Qt::RichText : Qt::PlainText);
        m_panel->setText(text);
        m_panel->setCursor(newer ? Qt::PointingHandCursor : Qt::ArrowCursor);
        Q_EMIT answered(text);
    });
    // The panel answers clicks only when it offers an update.
    m_panel->installEventFilter(this);
}

void UpdatePanel::check(const QString &server, const QString &currentVersion)
{
    m_check->check(server, currentVersion);
}

bool UpdatePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_panel && event->type() == QEvent::MouseButtonRelease && m_available) {
        Q_EMIT updateWanted();
        // The release is consumed only while an offer stands; every other event goes on to the
        // label.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
