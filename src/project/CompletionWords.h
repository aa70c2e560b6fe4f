#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The words code completion offers, and how a chosen word goes into the text. No widgets: the
// window's popup shows matches() and inserts what insertion() gives.
namespace Completion {

// What an entry is, which decides where it is offered and how it is inserted.
enum Kind {
    Word = 0,     // base words, preprocessor words, the project's functions
    Register = 1, // AVR port registers
    Header = 2,   // header file names and the "avr/", "util/" folders: only on include lines
    Snippet = 3,  // loop snippet words and the project's folder names
};

struct Entry {
    QString text;
    int kind = Word;
};

// Sorted without regard to case; adding a word that is there keeps the first entry and kind.
class CompletionWords
{
public:
    void clear() { m_entries.clear(); }
    bool add(const QString &text, int kind);
    const QList<Entry> &entries() const { return m_entries; }
    int kindOf(const QString &text) const;
    // Every entry's text joined, as the source scan looks names up in it.
    QString joined() const;
    // The entries that begin with `word` (case ignored), in list order: header names on an
    // include line, everything else elsewhere.
    QList<Entry> matches(const QString &word, bool includeLine) const;

private:
    QList<Entry> m_entries;
};

// The fixed words and the toolchain's headers (`includeFolder` is avr-libc's avr/include folder;
// empty when no toolchain was found).
void LoadBaseCompletionWords(CompletionWords &words, const QString &includeFolder);

struct ProjectFiles {
    QString projectDir;
    QStringList headerFiles; // project-relative, backslash-separated
    QStringList sourceFiles;
    QStringList folders;     // project-relative folder paths ("lib\drv\")
};
// The base words, then the project's header names, folders and functions; returns the
// function names, which the editor's styler highlights.
QStringList RefreshCompletionWords(CompletionWords &words, const QString &includeFolder, const ProjectFiles &project);

// A line where header names are offered for `word`: "<word" or "/word" with spaces removed, and
// no quote right before it.
bool isIncludeLine(const QString &line, const QString &word);

struct Insertion {
    QString text;         // what replaces the word at the caret
    int caretLeft = 0;    // characters to move the caret left from the end of the insertion
    bool whileBody = false; // the while snippet: the caret goes to the empty body line
};
// The insertion rules; `snippets` only for Shift+Tab with exactly one match.
Insertion insertion(const QString &entryText, int kind, const QString &lineText, bool snippets);

// How many blocks the C text leaves open: its "{" less its "}", outside comments, string and
// character literals. Enter after a "{" adds the closing brace only while this is above zero,
// so a block that already has its "}" further down does not get a second one.
int unclosedBraces(const QString &text);

} // namespace Completion
