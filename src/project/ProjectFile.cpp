#include "ProjectFile.h"

#include "FileRead.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>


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
    // A marker of any kind (even a link that leads nowhere) is left alone.
    if (!QFileInfo::exists(file) || QFileInfo::exists(marker) || QFileInfo(marker).isSymLink())
        return true;
    // Read as any project file is: a FIFO or a device in its place is not copied (a copy would
    // wait for the FIFO's writer, or fill the disk from /dev/zero).
    const FileRead::Result r = FileRead::readWhole(file, FileRead::SettingsLimit);
    if (!r.ok())
        return false;
    QSaveFile f(marker);
    return f.open(QIODevice::WriteOnly) && f.write(r.data) == r.data.size() && f.commit();
}

bool isProjectText(const QByteArray &content)
{
    IniFile ini(QString{});
    ini.loadBytes(content);
    const QString text = ini.text();
    // Binary bytes: no text a user or Torvane wrote (the encoding is decoded first, so a
    // UTF-16 file's zero bytes do not count).
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\r' && u != u'\n') || u == 0x7F || u == 0xFFFD)
            return false;
    }
    if (text.trimmed().isEmpty())
        return true; // an empty file is a project that has no settings yet
    for (const QString &section : ini.sectionNames()) {
        for (const char *known : {"project", "TvVersion", "excluded"}) {
            if (section.trimmed().compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

QString cannotOpen(const QString &projectDir)
{
    const QString file = path(projectDir);
    if (const QString why = FileRead::problem(file, FileRead::SettingsLimit); !why.isEmpty())
        return why;
    const FileRead::Result r = FileRead::readWhole(file, FileRead::SettingsLimit);
    if (r.status == FileRead::Status::Missing)
        return QString();
    if (!r.ok())
        return r.error;
    // Anything else in its place (a file of random bytes, another program's file) would get
    // Torvane's keys appended and be built with default settings: it is left as it is.
    if (!isProjectText(r.data))
        return QStringLiteral("%1 is not a Torvane project file").arg(QDir::toNativeSeparators(file));
    return QString();
}

bool isProject(const QString &projectDir)
{
    return QFileInfo::exists(path(projectDir)) || QFileInfo(path(projectDir)).isSymLink();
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
    // A chip or clock text with a line break is refused by the writer; the file keeps the rest.
    ok = ini.writeString(QStringLiteral("project"), QStringLiteral("mcu"), state.mcuName) && ok;
    ok = ini.writeString(QStringLiteral("project"), QStringLiteral("f_cpu"), state.fCpu) && ok;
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
    const FileRead::Result r = FileRead::readWhole(eclipseSettingsPath(projectDir), FileRead::SettingsLimit);
    if (!r.ok())
        return std::nullopt;
    return parseEclipseSettings(r.data);
}

std::optional<EclipseSettings> parseEclipseSettings(const QByteArray &content)
{
    EclipseSettings s;
    // A properties file ends its lines with LF, CR LF or CR alone.
    QByteArray text = content;
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    for (const QByteArray &raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Only spaces are trimmed around the value, as the plug-in writes it.
        QString value = line.mid(eq + 1);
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
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1String("0x")) || t.size() < 3)
        return false;
    for (int i = 2; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!hex)
            return false;
    }
    bool ok = false;
    const qulonglong v = t.mid(2).toULongLong(&ok, 16);
    // Beyond 32 bits the value does not fit; with the top bit set it is negative.
    return ok && v <= 0x7FFFFFFFull;
}

} // namespace ProjectFile
