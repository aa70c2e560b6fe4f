#include "DependencyFile.h"

std::optional<QStringList> DependencyFile::prerequisites(const QByteArray &text, const QString &target)
{
    // The first rule: the target, a colon, then the prerequisites, lines joined by "\" + LF.
    const QByteArray head = target.toUtf8() + ':';
    if (target.isEmpty() || !text.startsWith(head) || text.contains('\r') || text.contains('\0'))
        return std::nullopt;
    QStringList files;
    QByteArray word;
    auto take = [&] {
        if (!word.isEmpty())
            files << QString::fromUtf8(word);
        word.clear();
    };
    for (qsizetype i = head.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            break;
        } else if (c == '\\') {
            const char n = i + 1 < text.size() ? text[i + 1] : '\0';
            if (n == '\n') {
                take();
                ++i;
            } else if (n == ' ' || n == '\t' || n == '#') {
                word += n;
                ++i;
            } else {
                // gcc writes other backslashes as they are, which cannot be told from an
                // escape of something it quoted otherwise: such a file is not followed.
                return std::nullopt;
            }
        } else if (c == '$') {
            if (i + 1 >= text.size() || text[i + 1] != '$')
                return std::nullopt;
            word += '$';
            ++i;
        } else if (c == ' ' || c == '\t') {
            take();
        } else {
            word += c;
        }
    }
    take();
    if (files.isEmpty())
        return std::nullopt;
    return files;
}
