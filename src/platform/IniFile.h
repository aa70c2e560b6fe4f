#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// An INI file with the semantics of the Windows profile routines, because users edit these files
// by hand and carry them between systems: section and key names compare without regard to case,
// the first occurrence of a key wins, lines we do not understand are kept where they stand, and
// the file is written back with CR LF line ends. Reads accept CR LF, LF or CR alone and a UTF-8
// byte-order mark; a file that is not valid UTF-8 is read as Latin-1 so no byte is lost.
class IniFile
{
public:
    explicit IniFile(QString path);

    // Reads the file; a missing file is an empty one. False only when it exists but cannot be read.
    bool load();
    // Writes the whole file; false when it cannot be written.
    [[nodiscard]] bool save() const;

    const QString &path() const { return m_path; }

    bool hasKey(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &def) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void eraseSection(const QString &section);
    // Key and value of every key line of the section(s) of that name, in file order.
    QList<QPair<QString, QString>> sectionEntries(const QString &section) const;
    QStringList sectionNames() const;

    QString text() const; // the file as it would be saved

private:
    struct Entry { QString key; QString value; };
    static bool parseSection(const QString &line, QString *name);
    static bool parseEntry(const QString &line, Entry *entry);
    // Index of the key line, or -1.
    int findKey(const QString &section, const QString &key) const;
    // Indexes [header, end) of each section of that name; header is the line of "[name]".
    QList<QPair<int, int>> sectionRanges(const QString &section) const;

    QString m_path;
    QStringList m_lines;
    bool m_bom = false;
    bool m_latin1 = false;
};

// The profile-routine helpers: each call reads the file, and each write saves it at once, so the
// file on disk is always what the user sees in the program.
QString IniReadStr(const QString &file, const QString &section, const QString &key, const QString &def);
int IniReadInt(const QString &file, const QString &section, const QString &key, int def);
bool IniReadBool(const QString &file, const QString &section, const QString &key, bool def);
bool IniWriteStr(const QString &file, const QString &section, const QString &key, const QString &value);
bool IniWriteInt(const QString &file, const QString &section, const QString &key, int value);
bool IniWriteBool(const QString &file, const QString &section, const QString &key, bool value);

// A list kept as prefix0, prefix1, ...; an empty list is the single key prefix + EmptyFlag = Empty,
// so "emptied" and "never written" stay distinguishable.
inline constexpr const char *EmptyFlag = "EmptyFlag";
bool IniWriteList(const QString &file, const QString &section, const QString &prefix, const QStringList &list);
bool IniReadList(const QString &file, const QString &section, const QString &prefix, QStringList &list);

// Whole-number text as the settings readers take it: decimal, or hexadecimal after "$" or "0x".
bool ParseIntText(const QString &text, int *value);
