#pragma once

#include <QString>
#include <QStringList>

// The serial ports another area may offer the user, as the target bar knows them: the machine's
// ports and the one the bootloader was last used on. The target bar implements it; nothing else
// sees the bar's widgets.
class PortChoices
{
public:
    virtual ~PortChoices() = default;
    // The machine's serial ports, by their device paths, as the bar's port lists show them.
    virtual QStringList serialPortNames() const = 0;
    // The port the target was last programmed through ("" when none was chosen).
    virtual QString lastTargetPort() const = 0;
};
