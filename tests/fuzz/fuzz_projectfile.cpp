// What a project folder brings along: its project file (or whatever bytes stand in its place),
// the Eclipse AVR plug-in's settings, and the boot section address the user types (it reaches
// the linker's command line).
#include "FuzzCheck.h"
#include "IniFile.h"
#include "ProjectFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {
void checkAddress(const QString &text)
{
    if (!ProjectFile::isValidBlsAddress(text))
        return;
    const QString t = text.trimmed();
    FUZZ_CHECK(t.startsWith(QLatin1String("0x")) && t.size() > 2);
    quint64 value = 0;
    for (int i = 2; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        FUZZ_CHECK(digit >= 0);
        value = value * 16 + quint64(digit);
        FUZZ_CHECK(value <= 0x7FFFFFFF);
    }
}
} // namespace

namespace {
// A project file is accepted only as text with a section Torvane writes (or as blank text).
void checkProjectText(const QByteArray &bytes)
{
    if (!ProjectFile::isProjectText(bytes))
        return;
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!utf16)
        FUZZ_CHECK(!bytes.contains('\0'));
    IniFile ini{QString()};
    ini.loadBytes(bytes);
    if (ini.text().trimmed().isEmpty())
        return;
    bool known = false;
    for (const QString &s : ini.sectionNames()) {
        const QString n = s.trimmed().toLower();
        known = known || n == QLatin1String("project") || n == QLatin1String("tvversion") || n == QLatin1String("excluded");
    }
    FUZZ_CHECK(known);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    checkProjectText(bytes);
    if (const auto s = ProjectFile::parseEclipseSettings(bytes)) {
        // The values go into the project file: no line of their own.
        for (const auto &v : {s->fCpu, s->mcu}) {
            if (v)
                FUZZ_CHECK(!v->contains(QLatin1Char('\n')) && !v->contains(QLatin1Char('\r')));
        }
    }
    checkAddress(QString::fromUtf8(bytes));
    checkAddress(QString::fromLatin1(bytes));
    QString wide(int(size / 2), Qt::Uninitialized); // characters above 255 as well
    std::memcpy(wide.data(), data, (size / 2) * 2);
    checkAddress(wide);
    return 0;
}
