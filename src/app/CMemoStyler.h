#pragma once

#include <Qsci/qscilexercustom.h>

#include <QSet>
#include <QStringList>

// Torvane's C colouring: nine element groups (keywords, preprocessor words, conditional
// defines, character and string literals, symbols, AVR registers, loop keywords and the
// project's own functions), comments and numbers, in the light or the dark theme's colours.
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

    // The style of one word, for tests and the rich-text copy.
    int styleOfWord(const QString &word) const;

private:
    void applyColours();
    // Styles one line (its text, then its line break); returns whether a block comment is open at its end.
    bool styleLine(const QByteArray &raw, int textLength, bool inBlock);

    bool m_dark = false;
    QSet<QString> m_groups[9];
};
