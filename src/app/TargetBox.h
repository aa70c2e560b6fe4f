#pragma once

#include <QColor>
#include <QPoint>
#include <QString>

class QToolButton;

// The target bar's second box as another area may use it: the WiFi modules show the chosen
// module in it and its state in its colour, the baud-rate picker opens below it. The target
// bar implements it; nothing else sees the bar's widgets.
class TargetBox
{
public:
    virtual ~TargetBox() = default;
    // The box's hint: the bootloader's baud rate, or the WiFi module's address and port.
    virtual QString targetHint() const = 0;
    virtual void setTargetHint(const QString &hint) = 0;
    virtual void setTargetText(const QString &text) = 0;
    // Invalid: the theme's colours.
    virtual void setTargetColour(const QColor &background) = 0;
    // Where a window that belongs to the box opens: just below it, in screen coordinates.
    virtual QPoint belowTarget() const = 0;
    virtual void focusProgrammer() = 0;
    // The bootloader settings button (F5) the bar places beside its boxes.
    virtual QToolButton *settingsButton() const = 0;
};
