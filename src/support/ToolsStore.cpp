#include "ToolsStore.h"

namespace ToolsStore {

bool SaveStoredItem(const QString &name, const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("stored item \"%1\" is not carried by this build").arg(name);
    return false;
}

bool ExtractAvrdudePackage(const QString &, QString *error)
{
    return SaveStoredItem(QStringLiteral("avrdude.zip"), QString(), error);
}

} // namespace ToolsStore
