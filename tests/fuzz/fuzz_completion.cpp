// A project's headers and sources as code completion scans them for functions, and the
// insertion of whatever it found; the brace count behind the closing brace after Enter.
#include "CompletionWords.h"
#include "FuzzCheck.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    for (const char *name : {"/p.h", "/p.c"}) {
        QFile f(dir.path() + QLatin1String(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(bytes);
    }
    // The brace count that decides the closing brace after Enter, on any text a tab may hold.
    const QString text = QString::fromUtf8(bytes);
    const int open = Completion::unclosedBraces(text);
    FUZZ_CHECK(open <= int(text.count(QLatin1Char('{'))) && -open <= int(text.count(QLatin1Char('}'))));
    Completion::CompletionWords words;
    const QStringList names = Completion::RefreshCompletionWords(words, QString(), {dir.path(), {"p.h"}, {"p.c"}, {"a\\b\\"}});
    for (const QString &n : names)
        FUZZ_CHECK(!n.isEmpty());
    for (const Completion::Entry &e : words.entries()) {
        const Completion::Insertion r = Completion::insertion(e.text, e.kind, QString::fromUtf8(bytes.left(64)), true);
        FUZZ_CHECK(r.caretLeft >= 0 && r.caretLeft <= r.text.size());
    }
    return 0;
}
