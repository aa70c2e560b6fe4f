#pragma once

#include <Qsci/qscilexercustom.h>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QVector>

// Torvane's C colouring: nine element groups (keywords, preprocessor words, conditional
// defines, character and string literals, symbols, AVR registers, loop keywords and the
// project's own functions), comments and numbers, in the light or the dark theme's colours.
// It also gives every line its fold level: one level per "{" outside comments and literals.
class CMemoStyler : public QsciLexerCustom
{
    Q_OBJECT
public:
    enum Style {
        Default = 0, Comment, Number,
        Keywords, Preprocessor, ConditionalDefines, CharLiteral, StringLiteral, Symbols, Registers, Loops, OwnFunctions,
        StyleCount
    };

    explicit CMemoStyler(QObject *parent = nullptr);

    const char *language() const override { return "C"; }
    QString description(int style) const override;
    // Styles whole lines from the one holding start up to the one holding end - 1, and no
    // further: Scintilla remembers how far the text is styled and asks for the rest when a view
    // needs it, so a "/*" typed at the top costs one screen, not the whole file.
    void styleText(int start, int end) override;

    void setDark(bool dark);
    bool dark() const { return m_dark; }
    // Element group 8: the project's own functions, filled by code completion.
    void setOwnFunctions(const QStringList &names);

    // The colour of an element group (0..8) in a theme; invalid for groups the theme leaves
    // at the text colour.
    static QColor elementColour(int group, bool dark);
    static QColor commentColour(bool dark) { return dark ? QColor(0x80, 0x80, 0x80) : QColor(0x00, 0x80, 0x40); }
    static QColor numberColour(bool dark) { return dark ? QColor(0xFF, 0x80, 0xFF) : QColor(0x80, 0x00, 0xFF); }
    static QColor activeLineColour(bool dark) { return dark ? QColor(0x1B, 0x22, 0x83) : QColor(0xEA, 0xF4, 0xFF); }
    static QColor paperColour(bool dark) { return dark ? QColor(0x23, 0x27, 0x2A) : QColor(Qt::white); }

    // The style of one word, for tests and the rich-text copy.
    int styleOfWord(const QString &word) const;

    // The Scintilla fold level of every line of a text, from the same scan the styling does
    // but without colouring: what the styler would set after styling the whole text.
    static QVector<int> foldLevels(const char *text, qsizetype length);

private:
    void applyColours();
    void rebuildWordStyles();

    bool m_dark = false;
    QSet<QString> m_groups[9];
    // Every styled word with its style (the first group that holds it), for the byte scanner.
    QHash<QByteArray, int> m_wordStyles;
    int m_longestWord = 0;
};
