#pragma once

#include <QString>

// The per-user settings store, addressed as the Windows build addresses its registry: a key path
// such as "\Software\Torvane" under a root. Here each "\Software\<Name>" is one native QSettings
// store (organisation "Torvane", application <Name>) and the rest of the path is a group in it.
// Reads never fail: they give the default. Writes report failure only by their result.
enum class RegRoot { CurrentUser, LocalMachine };

inline constexpr const char *TorvaneRegKey = "\\Software\\Torvane";

int RegReadInt(const QString &name, int def, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
QString RegReadStr(const QString &name, const QString &def, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
bool RegReadBool(const QString &name, bool def, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
bool RegValueExists(const QString &name, const QString &keyPath, RegRoot root = RegRoot::CurrentUser);

bool RegWriteInt(const QString &name, int value, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
bool RegWriteStr(const QString &name, const QString &value, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
bool RegWriteBool(const QString &name, bool value, const QString &keyPath = TorvaneRegKey, RegRoot root = RegRoot::CurrentUser);
