/*
 * Maps Windows-style registry key paths onto native QSettings stores and keeps every value as
 * text. open() turns a key path into a store and a group, and readText() and writeText() do the
 * single read or write. The typed functions only convert: integers and booleans go out as decimal
 * text and are parsed back. Each call opens its own store, so calls share no state. Outside
 * Windows a write also keeps the store's file readable by its owner only.
 */
#include "Registry.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <memory>

namespace {

// The opened store, already inside the key's group, and that group's name.
struct Location {
    std::unique_ptr<QSettings> settings;
    QString group;
};

// "\Software\App\Sub\Key" -> store "App", group "Sub/Key". Paths that do not start with
// "Software" have no store here.
Location open(const QString &keyPath, RegRoot root, bool forWrite)
{
    QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    Location loc;
    // Fewer than two parts, or a first part other than Software, gives an empty location: reads
    // then return their default and writes fail.
    if (parts.size() < 2 || parts[0].compare(QLatin1String("Software"), Qt::CaseInsensitive) != 0)
        return loc;
    if (root == RegRoot::LocalMachine && forWrite)
        return loc; // the machine-wide store is read-only for the program
    const QString app = parts[1];
    // Example: \Software\Torvane\Forms\Main leaves app Torvane and group Forms/Main, while
    // \Software\Torvane leaves an empty group, so no beginGroup is made.
    parts.erase(parts.begin(), parts.begin() + 2);
    loc.settings = std::make_unique<QSettings>(QSettings::NativeFormat,
                                               root == RegRoot::CurrentUser ? QSettings::UserScope : QSettings::SystemScope,
                                               QStringLiteral("Torvane"), app);
    loc.group = parts.join(QLatin1Char('/'));
    if (!loc.group.isEmpty())
        loc.settings->beginGroup(loc.group);
    return loc;
}

bool readText(const QString &name, const QString &keyPath, RegRoot root, QString *out)
{
    Location loc = open(keyPath, root, false);
    // A store that failed to load, or a name it lacks, counts as no value.
    if (!loc.settings || loc.settings->status() != QSettings::NoError || !loc.settings->contains(name))
        return false;
    const QVariant v = loc.settings->value(name);
    if (!v.canConvert<QString>())
        return false;
    *out = v.toString();
    return true;
}

#ifndef Q_OS_WIN
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions Shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions ModeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | Shared;

// The store holds the WiFi modules' password: only its owner may read it, whatever the umask.
// A missing file is made 0600 before QSettings writes it; an existing one keeps its mode
// without the group's and others' bits (a stricter mode stays as it is). Returns that mode.
QFileDevice::Permissions makePrivate(const QString &file)
{
    const QFileInfo fi(file);
    // An existing 0644 file gives 0600: ModeBits drops Qt's per-user bits, and ~Shared drops the
    // group's and others' bits.
    if (fi.exists())
        return QFile::permissions(file) & ModeBits & ~Shared;
    QDir().mkpath(fi.absolutePath());
    QFile f(file);
    // NewOnly fails when the file appeared in the meantime; the result is still 0600, applied
    // after the save.
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly, OwnerOnly))
        f.close();
    return OwnerOnly;
}
#endif

bool writeText(const QString &name, const QString &value, const QString &keyPath, RegRoot root)
{
    Location loc = open(keyPath, root, true);
    if (!loc.settings)
        return false;
#ifndef Q_OS_WIN
    const QString file = loc.settings->fileName();
    const QFileDevice::Permissions mode = makePrivate(file);
#endif
    loc.settings->setValue(name, value);
    // sync() writes the file now, so its mode can be checked right after and status() reports a
    // failed write.
    loc.settings->sync();
#ifndef Q_OS_WIN
    // The save replaces the file: its mode is set again, never wider than before.
    if (QFileInfo::exists(file) && (QFile::permissions(file) & ModeBits) != mode)
        QFile::setPermissions(file, mode);
#endif
    return loc.settings->status() == QSettings::NoError;
}

} // namespace

int RegReadInt(const QString &name, int def, const QString &keyPath, RegRoot root)
{
    QString t;
    int v = def;
    // Text that does not parse as an integer gives the default, the same as a missing value.
    if (readText(name, keyPath, root, &t) && ParseIntText(t, &v))
        return v;
    return def;
}

QString RegReadStr(const QString &name, const QString &def, const QString &keyPath, RegRoot root)
{
    QString t;
    return readText(name, keyPath, root, &t) ? t : def;
}

bool RegReadBool(const QString &name, bool def, const QString &keyPath, RegRoot root)
{
    QString t;
    if (!readText(name, keyPath, root, &t))
        return def;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    int v = 0;
    // Any other text counts when it parses as an integer: nonzero is true. The 1 and 0 that
    // RegWriteBool writes come back this way.
    return ParseIntText(t, &v) ? v != 0 : def;
}

bool RegValueExists(const QString &name, const QString &keyPath, RegRoot root)
{
    QString t;
    return readText(name, keyPath, root, &t);
}

bool RegWriteInt(const QString &name, int value, const QString &keyPath, RegRoot root)
{
    return writeText(name, QString::number(value), keyPath, root);
}

bool RegWriteStr(const QString &name, const QString &value, const QString &keyPath, RegRoot root)
{
    return writeText(name, value, keyPath, root);
}

bool RegWriteBool(const QString &name, bool value, const QString &keyPath, RegRoot root)
{
    return writeText(name, value ? QStringLiteral("1") : QStringLiteral("0"), keyPath, root);
}
