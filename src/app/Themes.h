#pragma once

#include <QString>

// The two window styles: "Windows" (light) and "Charcoal Dark Slate" (dark), both on Fusion.
namespace Themes {
inline constexpr const char *Light = "Windows";
inline constexpr const char *Dark = "Charcoal Dark Slate";
// False for a name that is neither.
bool apply(const QString &name);
QString current();
} // namespace Themes
