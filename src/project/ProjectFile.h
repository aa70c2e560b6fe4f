#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The project file "tvproj.txt" inside a project folder, and the marker "tvproj.tvc" beside it.
namespace ProjectFile {

inline constexpr const char *FileName = "tvproj.txt";
inline constexpr const char *MarkerName = "tvproj.tvc";
inline constexpr const char *DefaultMcu = "ATmega8";
inline constexpr const char *DefaultFCpu = "8000000";
inline constexpr const char *DefaultBlsAddress = "0x0000";

QString path(const QString &projectDir);
QString markerPath(const QString &projectDir);

// Copies the project file into the marker when the folder has a project file but no marker.
// The marker is never updated afterwards. A project file that is no regular file is not copied.
bool ensureMarker(const QString &projectDir);

// Why the folder's project file cannot be read (it is a FIFO, a device, a folder or far too
// large) or is not a project file at all, as a sentence for the user; empty when it can be read
// or is missing.
QString cannotOpen(const QString &projectDir);
// Whether the bytes are a project file: text (no control characters or undecodable bytes)
// that is empty or has a section Torvane writes ([project], [TvVersion], [excluded]).
bool isProjectText(const QByteArray &content);
// The folder holds a project file (of any kind: whether it can be read is cannotOpen's matter).
bool isProject(const QString &projectDir);

// The last non-empty component of the folder path, split at either separator.
QString projectNameOf(const QString &projectDir);

QStringList readExcluded(const QString &projectDir);
QString readString(const QString &projectDir, const QString &section, const QString &key, const QString &def);
bool writeString(const QString &projectDir, const QString &section, const QString &key, const QString &value);

struct State {
    QString projectDir;
    QString mcuName;
    QString fCpu;
    QStringList excludedFiles;
};
// Writes the project's keys from the window state, and the last-opened folder and user buttons
// into the settings file. Returns false when a file could not be written.
bool BuildProjINIfile(const State &state, const QString &settingsFile, const QStringList &userButtons);

// The clock and chip of an Eclipse AVR plug-in project, when its settings name either.
struct EclipseSettings {
    std::optional<QString> fCpu;
    std::optional<QString> mcu;
};
QString eclipseSettingsPath(const QString &projectDir);
std::optional<EclipseSettings> readEclipseSettings(const QString &projectDir);
// The same from the settings file's bytes.
std::optional<EclipseSettings> parseEclipseSettings(const QByteArray &content);

// A BLS start address: the whole text (spaces around aside) is "0x" and hexadecimal digits, of
// a value that is not negative as a signed 32-bit number. The linker gets it as an option's
// value, so nothing else may ride along. "0X1C00" is refused.
bool isValidBlsAddress(const QString &text);

} // namespace ProjectFile
