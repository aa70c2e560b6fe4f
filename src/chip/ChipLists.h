#pragma once

#include <QStringList>

// The chips the target bar offers, per family, in the order shown. "---" rows separate groups
// and cannot be chosen.
namespace ChipLists {

inline constexpr const char *Separator = "---";

const QStringList &ispTpi();
const QStringList &updi();
// The row of `name` in `list`, compared without regard to case; -1 when absent. Separator rows
// never match.
int indexOf(const QStringList &list, const QString &name);
const QStringList &fCpuPresets();

} // namespace ChipLists
