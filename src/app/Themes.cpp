/*
 * Switches the whole application between a light and a dark look, both on the Fusion style, and
 * remembers the name last applied. apply accepts only the two names declared in Themes.h and
 * rejects any other without changing anything. The dark name installs the hand-built palette
 * below, and the light name installs the style's standard palette. current returns the remembered
 * name, which stays empty until an apply succeeds. Without a QApplication the name is still
 * recorded, though nothing is restyled.
 */
#include "Themes.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace Themes {
namespace {
QString g_current;

QPalette darkPalette()
{
    QPalette p;
    const QColor slate(0x2F, 0x35, 0x3A), base(0x23, 0x27, 0x2A), text(0xE0, 0xE0, 0xE0);
    p.setColor(QPalette::Window, slate);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, slate);
    p.setColor(QPalette::ToolTipBase, slate);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, slate);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, QColor(0x3D, 0x7E, 0xC6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6A, 0xB0, 0xF3));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    return p;
}
} // namespace

bool apply(const QString &name)
{
    const bool dark = name == QLatin1String(Dark);
    if (!dark && name != QLatin1String(Light))
        return false;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The standard palette is read after setStyle, so the light look gets Fusion's palette and
        // not the palette of the style that was active before.
        app->setPalette(dark ? darkPalette() : app->style()->standardPalette());
    }
    g_current = name;
    return true;
}

QString current() { return g_current; }
} // namespace Themes
