#include "IniFile.h"

#include "FileRead.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <atomic>

namespace {
std::atomic<CodePage::Name> g_legacyCodePage{CodePage::Name::Windows1250};

const char Utf8Mark[] = "\xEF\xBB\xBF";
const char Utf16LEMark[] = "\xFF\xFE";
const char Utf16BEMark[] = "\xFE\xFF";

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

// The value as the Windows profile routines return it: one matching pair of quotes around it
// is not part of it.
QString unquoted(const QString &value)
{
    if (value.size() >= 2 && value.front() == value.back()
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')))
        return value.mid(1, value.size() - 2);
    return value;
}

// Bytes beyond ASCII that decode as UTF-8 without an error.
bool readsAsOtherUtf8(const QByteArray &bytes)
{
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return false;
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes); // decode() only decodes once its result is taken
    return !utf8.hasError();
}

// A value that is itself in quotes gets one more pair, so it reads back as it was written.
QString quotedForWrite(const QString &value)
{
    const QString t = value.trimmed();
    if (t.size() >= 2 && unquoted(t).size() != t.size())
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}
} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

void IniFile::setLegacyCodePage(CodePage::Name page)
{
    g_legacyCodePage = page;
}

CodePage::Name IniFile::legacyCodePage()
{
    return g_legacyCodePage;
}

bool IniFile::load()
{
    m_error.clear();
    const FileRead::Result r = FileRead::readWhole(m_path, FileRead::SettingsLimit);
    if (r.status == FileRead::Status::Missing) {
        loadBytes(QByteArray());
        return true;
    }
    if (!r.ok()) {
        // Nothing of it is taken, and the failed load keeps every write away from it.
        loadBytes(QByteArray());
        m_error = r.error;
        return false;
    }
    loadBytes(r.data);
    return true;
}

void IniFile::loadBytes(QByteArray data)
{
    m_lines.clear();
    m_encoding = Encoding::Utf8;
    m_utf8Mark = false;
    m_codePage = legacyCodePage();
    QString text;
    // The mark itself is dropped; one more U+FEFF right behind it is text and stays.
    const auto utf16 = [&](QStringConverter::Encoding e) {
        QStringDecoder dec(e, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        text = dec.decode(data.mid(2));
    };
    if (data.startsWith(Utf16LEMark)) {
        m_encoding = Encoding::Utf16LE;
        utf16(QStringConverter::Utf16LE);
    } else if (data.startsWith(Utf16BEMark)) {
        m_encoding = Encoding::Utf16BE;
        utf16(QStringConverter::Utf16BE);
    } else {
        if (data.startsWith(Utf8Mark)) {
            m_utf8Mark = true;
            data.remove(0, 3);
        }
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        text = utf8.decode(data);
        if (utf8.hasError()) {
            m_encoding = Encoding::CodePage;
            text = CodePage::decode(data, m_codePage);
        }
    }
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_lines = text.split(QLatin1Char('\n'));
    if (!m_lines.isEmpty() && m_lines.last().isEmpty())
        m_lines.removeLast();
}

QString IniFile::text() const
{
    QString out;
    for (const QString &l : m_lines) {
        out += l;
        out += QLatin1String("\r\n");
    }
    return out;
}

QByteArray IniFile::bytes() const
{
    const QString t = text();
    switch (m_encoding) {
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        QStringEncoder enc(m_encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        return QByteArray(m_encoding == Encoding::Utf16LE ? Utf16LEMark : Utf16BEMark) + QByteArray(enc.encode(t));
    }
    case Encoding::CodePage: {
        // The next read decides by the bytes alone: code-page bytes that happen to form valid
        // UTF-8 (once an edit removed the one byte that did not, "P\xD3\xA3" is "PÓŁ" in
        // Windows-1250 but "Pӣ" in UTF-8) would read as other text. Such a file, like one with a
        // character the code page lacks, goes to UTF-8 whole, marked so that editors and the next
        // read know.
        QByteArray out;
        if (CodePage::encode(t, m_codePage, &out) && !readsAsOtherUtf8(out))
            return m_utf8Mark ? QByteArray(Utf8Mark) + out : out;
        return QByteArray(Utf8Mark) + t.toUtf8();
    }
    case Encoding::Utf8:
        break;
    }
    return m_utf8Mark ? QByteArray(Utf8Mark) + t.toUtf8() : t.toUtf8();
}

bool IniFile::save() const
{
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray data = bytes();
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

bool IniFile::parseSection(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    // The name runs to the last "]", so a name with "]" in it reads as it was written.
    const int close = t.lastIndexOf(QLatin1Char(']'));
    if (close < 1)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

bool IniFile::parseEntry(const QString &line, Entry *entry)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('[')))
        return false;
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    entry->key = t.left(eq).trimmed();
    entry->value = t.mid(eq + 1).trimmed();
    return !entry->key.isEmpty();
}

QList<QPair<int, int>> IniFile::sectionRanges(const QString &section) const
{
    QList<QPair<int, int>> ranges;
    int start = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        QString name;
        if (!parseSection(m_lines[i], &name))
            continue;
        if (start >= 0) {
            ranges.append({start, i});
            start = -1;
        }
        if (name.compare(section, Qt::CaseInsensitive) == 0)
            start = i;
    }
    if (start >= 0)
        ranges.append({start, int(m_lines.size())});
    return ranges;
}

int IniFile::findKey(const QString &section, const QString &key) const
{
    // A section that appears twice (a file merged by hand, or "[Project]" beside "[project]")
    // is read as one: the first key of that name in file order wins.
    for (const auto &r : sectionRanges(section)) {
        for (int i = r.first + 1; i < r.second; ++i) {
            Entry e;
            if (parseEntry(m_lines[i], &e) && e.key.compare(key, Qt::CaseInsensitive) == 0)
                return i;
        }
    }
    return -1;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    return findKey(section, key) >= 0;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const int i = findKey(section, key);
    if (i < 0)
        return def;
    Entry e;
    parseEntry(m_lines[i], &e);
    return unquoted(e.value);
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;
    const QString line = key + QLatin1Char('=') + quotedForWrite(value);
    const int i = findKey(section, key);
    if (i >= 0) {
        Entry e;
        parseEntry(m_lines[i], &e);
        m_lines[i] = e.key + QLatin1Char('=') + quotedForWrite(value);
        return true;
    }
    const auto ranges = sectionRanges(section);
    if (ranges.isEmpty()) {
        m_lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        m_lines.append(line);
        return true;
    }
    // After the last non-blank line of the first section of that name.
    int at = ranges.first().second;
    while (at > ranges.first().first + 1 && m_lines[at - 1].trimmed().isEmpty())
        --at;
    m_lines.insert(at, line);
    return true;
}

void IniFile::eraseSection(const QString &section)
{
    const auto ranges = sectionRanges(section);
    for (auto it = ranges.crbegin(); it != ranges.crend(); ++it)
        m_lines.erase(m_lines.begin() + it->first, m_lines.begin() + it->second);
}

QList<QPair<QString, QString>> IniFile::sectionEntries(const QString &section) const
{
    QList<QPair<QString, QString>> out;
    for (const auto &r : sectionRanges(section)) {
        for (int i = r.first + 1; i < r.second; ++i) {
            Entry e;
            if (parseEntry(m_lines[i], &e))
                out.append({e.key, unquoted(e.value)});
        }
    }
    return out;
}

QStringList IniFile::sectionNames() const
{
    QStringList names;
    for (const QString &l : m_lines) {
        QString n;
        if (parseSection(l, &n))
            names.append(n);
    }
    return names;
}

bool ParseIntText(const QString &text, int *value)
{
    const QString t = text.trimmed();
    bool ok = false;
    int v = 0;
    if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toInt(&ok, 16);
    else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

namespace {
IniFile loaded(const QString &file)
{
    IniFile ini(file);
    ini.load();
    return ini;
}
} // namespace

QString IniReadStr(const QString &file, const QString &section, const QString &key, const QString &def)
{
    return loaded(file).readString(section, key, def);
}

int IniReadInt(const QString &file, const QString &section, const QString &key, int def)
{
    int v = def;
    return ParseIntText(IniReadStr(file, section, key, QString()), &v) ? v : def;
}

bool IniReadBool(const QString &file, const QString &section, const QString &key, bool def)
{
    return IniReadInt(file, section, key, def ? 1 : 0) != 0;
}

bool IniWriteStr(const QString &file, const QString &section, const QString &key, const QString &value)
{
    IniFile ini(file);
    if (!ini.load())
        return false;
    return ini.writeString(section, key, value) && ini.save();
}

bool IniWriteInt(const QString &file, const QString &section, const QString &key, int value)
{
    return IniWriteStr(file, section, key, QString::number(value));
}

bool IniWriteBool(const QString &file, const QString &section, const QString &key, bool value)
{
    return IniWriteStr(file, section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniWriteList(const QString &file, const QString &section, const QString &prefix, const QStringList &list)
{
    IniFile ini(file);
    if (!ini.load())
        return false;
    ini.eraseSection(section);
    bool ok = true;
    if (list.isEmpty())
        ok = ini.writeString(section, prefix + QLatin1String(EmptyFlag), QStringLiteral("Empty"));
    for (int i = 0; i < list.size() && ok; ++i)
        ok = ini.writeString(section, prefix + QString::number(i), list[i]);
    // One bad entry leaves the file as it was, not a list cut short.
    return ok && ini.save();
}

bool IniReadList(const QString &file, const QString &section, const QString &prefix, QStringList &list)
{
    list.clear();
    const IniFile ini = loaded(file);
    if (!ini.readString(section, prefix + QLatin1String(EmptyFlag), QString()).isEmpty())
        return false;
    for (const auto &[key, value] : ini.sectionEntries(section)) {
        if (key.size() > prefix.size() && key.startsWith(prefix, Qt::CaseInsensitive)
            && key[prefix.size()].isDigit() && key[prefix.size()].unicode() < 128)
            list.append(value);
    }
    return !list.isEmpty();
}
