// The tool bar's icons, with the key of every command in its tool tip.
#include "TForm1.h"

#include <QAction>
#include <QPainter>
#include <QToolBar>
#include <QToolButton>

namespace {

QIcon svgIcon(const char *name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

// The FW icon on an amber plate: the blink that points at the version stamp after start.
QIcon litIcon(const QIcon &icon, const QSize &size)
{
    QPixmap pm(size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xC0, 0x00));
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
    icon.paint(&p, QRect(QPoint(0, 0), size));
    p.end();
    return QIcon(pm);
}

} // namespace

// The icons live in this static library; a program linking it only keeps them when asked to.
static void initToolbarIcons()
{
    Q_INIT_RESOURCE(icons);
}

void TForm1::applyToolbarIcons()
{
    auto *bar = findChild<QToolBar *>(QStringLiteral("tbProgramming"));
    if (!bar)
        return;
    initToolbarIcons();
    bar->setIconSize(QSize(24, 24));
    // Icons only: the bar also holds the chip, clock and programmer boxes and must fit beside
    // them; every button says what it does, with its key, in its tool tip.
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    struct Item {
        QAction *action;
        const char *icon;
        QString tip; // empty: the tool tip the action already has
    };
    const Item items[] = {
        {actNewProject, "new-project", QString()},
        {actOpen, "open", QStringLiteral(" Open project  ( Ctrl+O ) ")},
        {actBuild, "build", QStringLiteral(" Build  ( F7 ) ")},
        {actBuildAndUpload, "build-upload", QStringLiteral(" Build & Upload  ( F12 ) ")},
        {actUpload, "upload", QString()},
        {actFW, "firmware", QStringLiteral(" FW: Generate TvBuild Files ")},
        {actCheckMcu, "check-mcu", QString()},
        {actReset, "reset", QString()},
        {actStop, "stop", QString()},
        {actBlsSettings, "bls-settings", QString()}, // its button shows the action
    };
    for (const Item &i : items) {
        if (!i.action)
            continue;
        i.action->setIcon(svgIcon(i.icon));
        if (!i.tip.isEmpty())
            i.action->setToolTip(i.tip);
    }
    m_fwIcon = actFW->icon();
    m_fwIconLit = litIcon(m_fwIcon, bar->iconSize());

    // Buttons the bar holds as widgets keep their own style; the terminal shows its port name.
    struct Button {
        const char *objectName;
        const char *icon;
        Qt::ToolButtonStyle style;
        QString tip; // set only when the button has none
    };
    const Button buttons[] = {
        {"btnPutty", "terminal", Qt::ToolButtonTextBesideIcon, QStringLiteral(" Serial terminal (putty) on the target's port ")},
        {"btnPuttyPort", "port", Qt::ToolButtonIconOnly, QString()},
        {"btnDatasheet", "datasheet", Qt::ToolButtonIconOnly, QStringLiteral("Download / Open PDF")},
        {"btnBlsSettings", "bls-settings", Qt::ToolButtonIconOnly, QString()},
    };
    for (const Button &b : buttons) {
        auto *button = bar->findChild<QToolButton *>(QLatin1String(b.objectName));
        if (!button)
            continue;
        button->setIcon(svgIcon(b.icon));
        button->setIconSize(bar->iconSize());
        button->setToolButtonStyle(b.style);
        if (button->toolTip().isEmpty() && !b.tip.isEmpty())
            button->setToolTip(b.tip);
    }
}
