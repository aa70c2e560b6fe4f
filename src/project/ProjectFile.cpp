#include "ProjectFile.h"

#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cctype>

namespace ProjectFile {

QString path(const QString &projectDir)
{
    return QDir(projectDir).filePath(QString::fromLatin1(FileName));
}

QString markerPath(const QString &projectDir)
{
    return QDir(projectDir).filePath(QString::fromLatin1(MarkerName));
}

bool ensureMarker(const QString &projectDir)
{
    const QString file = path(projectDir);
    const QString marker = markerPath(projectDir);
    if (!QFileInfo::exists(file) || QFileInfo::exists(marker))
        return true;
    return QFile::copy(file, marker);
}

QString projectNameOf(const QString &projectDir)
{
    const QStringList parts = projectDir.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QStringList readExcluded(const QString &projectDir)
{
    QStringList list;
    IniReadList(path(projectDir), QStringLiteral("excluded"), QStringLiteral("files"), list);
    return list;
}

QString readString(const QString &projectDir, const QString &section, const QString &key, const QString &def)
{
    return IniReadStr(path(projectDir), section, key, def);
}

bool writeString(const QString &projectDir, const QString &section, const QString &key, const QString &value)
{
    return IniWriteStr(path(projectDir), section, key, value);
}

bool BuildProjINIfile(const State &state, const QString &settingsFile, const QStringList &userButtons)
{
    bool ok = IniWriteStr(settingsFile, QStringLiteral("Project"), QStringLiteral("lastopened"), state.projectDir);
    ok = IniWriteList(settingsFile, QStringLiteral("user_buttons"), QStringLiteral("bt"), userButtons) && ok;
    if (state.projectDir.trimmed().isEmpty())
        return ok;

    IniFile ini(path(state.projectDir));
    if (!ini.load())
        return false;
    ini.writeString(QStringLiteral("project"), QStringLiteral("mcu"), state.mcuName);
    ini.writeString(QStringLiteral("project"), QStringLiteral("f_cpu"), state.fCpu);
    if (ini.readString(QStringLiteral("TvVersion"), QStringLiteral("BuildVersion"), QString()).isEmpty())
        ini.writeString(QStringLiteral("TvVersion"), QStringLiteral("BuildVersion"), QStringLiteral("1.0.0"));
    if (ini.readString(QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), QString()).isEmpty())
        ini.writeString(QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), QStringLiteral("0"));
    if (!ini.save())
        return false;
    if (!state.excludedFiles.isEmpty())
        ok = IniWriteList(ini.path(), QStringLiteral("excluded"), QStringLiteral("files"), state.excludedFiles) && ok;
    return ok;
}

QString eclipseSettingsPath(const QString &projectDir)
{
    return QDir(projectDir).filePath(QStringLiteral(".settings/de.innot.avreclipse.core.prefs"));
}

std::optional<EclipseSettings> readEclipseSettings(const QString &projectDir)
{
    QFile f(eclipseSettingsPath(projectDir));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    EclipseSettings s;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine());
        if (f.error() != QFileDevice::NoError)
            return std::nullopt;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only spaces are trimmed around the value, as the plug-in writes it; line ends go too.
        QString value = line.mid(eq + 1);
        while (value.endsWith(QLatin1Char('\n')) || value.endsWith(QLatin1Char('\r')))
            value.chop(1);
        while (value.startsWith(QLatin1Char(' ')))
            value.remove(0, 1);
        while (value.endsWith(QLatin1Char(' ')))
            value.chop(1);
        if (line.contains(QLatin1String("avrtarget/ClockFrequency=")))
            s.fCpu = value;
        if (line.contains(QLatin1String("avrtarget/MCUType=")))
            s.mcu = value;
    }
    if (!s.fCpu && !s.mcu)
        return std::nullopt;
    return s;
}

bool isValidBlsAddress(const QString &text)
{
    const int x = text.indexOf(QLatin1Char('x'));
    if (x < 0)
        return false;
    const QString digits = text.mid(x + 1);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits) {
        if (!isxdigit(c.unicode()) || c.unicode() > 127)
            return false;
    }
    bool ok = false;
    const qulonglong v = digits.toULongLong(&ok, 16);
    // Beyond 32 bits the value does not fit; with the top bit set it is negative.
    return ok && v <= 0x7FFFFFFFull;
}

} // namespace ProjectFile
