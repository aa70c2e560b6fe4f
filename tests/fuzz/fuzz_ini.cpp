// INI files (torvane.ini, tvproj.txt) in whatever bytes a user or another program left in them.
#include "FuzzCheck.h"
#include "IniFile.h"

#include <cstddef>
#include <cstdint>

namespace {
// What the reader returns for a value the writer was given: the pair of quotes the writer adds
// around a quoted value goes again; other values lose the spaces around them, as on Windows.
QString expectedRead(const QString &value)
{
    const QString t = value.trimmed();
    const bool quoted = t.size() >= 2 && t.front() == t.back() && (t.front() == u'"' || t.front() == u'\'');
    return quoted ? value : t;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size));
    IniFile ini{QString()};
    ini.loadBytes(bytes);
    for (const QString &section : ini.sectionNames()) {
        for (const auto &[key, value] : ini.sectionEntries(section))
            FUZZ_CHECK(ini.hasKey(section, key));
    }

    // What is written reads back the same, whatever encoding the file is in.
    const QString text = ini.text();
    IniFile again{QString()};
    again.loadBytes(ini.bytes());
    FUZZ_CHECK(again.text() == text);

    // A value taken from the input (printable ASCII), and one no code page holds.
    QString value;
    for (int i = 0; i < bytes.size() && value.size() < 40; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            value += QLatin1Char(bytes[i]);
    }
    for (const QString &v : {value, QString::fromUtf8("Жук „ząb” €")}) {
        IniFile written = ini;
        FUZZ_CHECK(written.writeString(QStringLiteral("fuzz"), QStringLiteral("key"), v));
        IniFile back{QString()};
        back.loadBytes(written.bytes());
        FUZZ_CHECK(back.readString(QStringLiteral("fuzz"), QStringLiteral("key"), QStringLiteral("<none>")) == expectedRead(v));
        // The write changes nothing else: whichever encoding the written file reads in, every
        // other line reads as before (an edit in a code-page file must not make the rest read
        // as UTF-8).
        FUZZ_CHECK(back.text() == written.text());
    }

    // An edit that leaves only ASCII values, or that takes out the one line holding a byte
    // that UTF-8 cannot read, still reads back whole.
    if (const QStringList sections = ini.sectionNames(); !sections.isEmpty()) {
        IniFile edited = ini;
        edited.eraseSection(sections.first());
        IniFile back{QString()};
        back.loadBytes(edited.bytes());
        FUZZ_CHECK(back.text() == edited.text());
    }

    // A value with a line break never reaches the file.
    IniFile refused = ini;
    FUZZ_CHECK(!refused.writeString(QStringLiteral("fuzz"), QStringLiteral("key"), value + QStringLiteral("\r\n[x]\r\ny=1")));
    FUZZ_CHECK(refused.text() == text);
    return 0;
}
