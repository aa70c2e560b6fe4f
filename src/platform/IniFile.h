#pragma once

#include "CodePage.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// An INI file with the semantics of the Windows profile routines, because users edit these files
// by hand and carry them between systems: section and key names compare without regard to case,
// the first occurrence of a key wins, lines we do not understand are kept where they stand, and
// the file is written back with CR LF line ends, and a value in one matching pair of quotes reads
// without them. Reads accept CR LF, LF or CR alone.
//
// Encoding: a file keeps the one it came in. UTF-8 (with or without its byte-order mark) and
// UTF-16 with its mark (either byte order) are read and written as such; any other file is text
// in a Windows code page (setLegacyCodePage), where every byte has a character, so no byte is
// lost. A character that such a code page cannot hold makes the file UTF-8 with a byte-order mark
// when it is written, rather than a "?" in the file.
class IniFile
{
public:
    explicit IniFile(QString path);

    // Reads the file; a missing file is an empty one. False only when it exists but cannot be read,
    // is no regular file (a FIFO, a device) or is beyond any settings file's size; errorString()
    // then says which.
    bool load();
    const QString &errorString() const { return m_error; }
    // Takes the file's bytes as they would be read from disk.
    void loadBytes(QByteArray data);
    // Writes the whole file; false when it cannot be written.
    [[nodiscard]] bool save() const;
    // The bytes save() writes.
    QByteArray bytes() const;

    // The code page of files that are neither UTF-8 nor UTF-16, for the whole program.
    static void setLegacyCodePage(CodePage::Name page);
    static CodePage::Name legacyCodePage();

    const QString &path() const { return m_path; }

    bool hasKey(const QString &section, const QString &key) const;
    QString readString(const QString &section, const QString &key, const QString &def) const;
    // False, changing nothing, when the section, key or value holds a line break: it would put
    // lines of its own into the file.
    bool writeString(const QString &section, const QString &key, const QString &value);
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

    enum class Encoding { Utf8, Utf16LE, Utf16BE, CodePage };

    QString m_path;
    QStringList m_lines;
    Encoding m_encoding = Encoding::Utf8;
    CodePage::Name m_codePage = CodePage::Name::Windows1250; // of a file read with the code page
    bool m_utf8Mark = false; // the file began with the UTF-8 byte-order mark
    QString m_error;
};

// The profile-routine helpers: each call reads the file, and each write saves it at once, so the
// file on disk is always what the user sees in the program.
QString IniReadStr(const QString &file, const QString &section, const QString &key, const QString &def);
int IniReadInt(const QString &file, const QString &section, const QString &key, int def);
bool IniReadBool(const QString &file, const QString &section, const QString &key, bool def);
// False, writing nothing, when the value (or section, or key) holds a line break.
bool IniWriteStr(const QString &file, const QString &section, const QString &key, const QString &value);
bool IniWriteInt(const QString &file, const QString &section, const QString &key, int value);
bool IniWriteBool(const QString &file, const QString &section, const QString &key, bool value);

// A list kept as prefix0, prefix1, ...; an empty list is the single key prefix + EmptyFlag = Empty,
// so "emptied" and "never written" stay distinguishable.
inline constexpr const char *EmptyFlag = "EmptyFlag";
// False, writing nothing, when an entry holds a line break.
bool IniWriteList(const QString &file, const QString &section, const QString &prefix, const QStringList &list);
bool IniReadList(const QString &file, const QString &section, const QString &prefix, QStringList &list);

// Whole-number text as the settings readers take it: decimal, or hexadecimal after "$" or "0x".
bool ParseIntText(const QString &text, int *value);
