#pragma once

#include <Qsci/qsciscintilla.h>

#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QScrollArea>

#include <functional>

class CMemoStyler;
class QKeyEvent;

// One file open in a tab: a C editor, or a read-only hexadecimal listing of a binary.
class EditorTab : public QsciScintilla
{
    Q_OBJECT
public:
    explicit EditorTab(QWidget *parent = nullptr);

    const QString &filePath() const { return m_path; }
    // 0 saved, 1 modified, -1 changes not tracked (the generated stamp source).
    int changeState = 0;
    // The file's last-write time (ms since the epoch) when loaded or saved; -1 when missing.
    qint64 fileTime = -1;
    bool isListing() const { return m_listing; }
    // The file was not valid UTF-8 and was read in the Windows code page (ini_codepage).
    bool readInCodePage() const { return m_codePage; }
    // Offset of the first NUL byte of a text file, or -1. Such a file is shown read-only (each
    // NUL as U+2400), since the editor's text would end at the NUL and a save would cut it off.
    qsizetype nulOffset() const { return m_nulAt; }
    // The line end the file uses (CR LF when it has none): Enter, the closing brace and the
    // snippets write this one.
    QString eolText() const;
    CMemoStyler *styler() const { return m_styler; }

    // Reads the file: a listing for binaries, otherwise text. With utf8 the bytes are decoded as
    // UTF-8 and a leading byte-order mark dropped; otherwise UTF-8 when the bytes are valid UTF-8,
    // else the Windows code page of the settings, so that saving writes back the same bytes.
    bool load(const QString &path, bool utf8, QString *error);
    // Writes the text back: UTF-8 without a byte-order mark with utf8, else in the encoding it
    // was read in. Listings are never written. A file gone from disk is not written again.
    bool save(bool utf8, QString *error);
    // Writes the text to another file, which the tab then shows; on failure the tab keeps its file.
    bool saveAs(const QString &path, bool utf8, QString *error);
    // The file was deleted or renamed (or its folder went) while the tab held it.
    bool fileVanished() const;
    // Re-reads the file (the watcher's reload).
    bool reload(bool utf8, QString *error);

    static bool isBinaryExtension(const QString &path); // .bin, .elf, .o
    static qint64 diskTime(const QString &path);

    // With folding on, folds every block at once; with it off, shows every folded line again.
    void setCodeFolding(bool on);
    void applyTheme(bool dark);

    // The window's shortcut keys: every editor created afterwards takes them out of its own key
    // bindings (Ctrl+Y is redo and Ctrl+/ a cursor move there), so the window's actions get them.
    // The clipboard keys stay: they do the same in the editor as in the window.
    static void setWindowShortcuts(const QList<QKeySequence> &keys);
    // The shortcuts of every action the window holds, for the call above.
    static QList<QKeySequence> shortcutsOf(const QObject *window);

    // Comment/Uncomment: every line of the selection (or the cursor's line) starts with "//"
    // after its indentation: remove the first "//" of each; otherwise put "//" at column 0.
    void toggleComment();
    void deleteCurrentLine();
    // The selection (or everything) as HTML with the colours of the styler.
    QString selectionAsHtml() const;

    // The window's key-down handler, given each tab when it is created: it sees every key
    // before the editor does and returns true for a key it took (code completion, the closing
    // brace after Enter).
    std::function<bool(EditorTab *, QKeyEvent *)> OnKeyDown;

    // The word at the caret: letters (of any script), digits, "_" and "#" on both sides of it,
    // its line, and where it lies in the text (byte positions, as the editor counts them).
    struct CaretWord {
        QString word;
        QString line;
        long start = 0;
        long end = 0;
    };
    CaretWord wordAtCaret() const;
    // Puts text in place of the bytes from start to end, the caret after it.
    void replaceRange(long start, long end, const QString &text);
    // Moves the caret by characters (negative: to the left), never past the text's ends.
    void moveCaretBy(int characters);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void releaseWindowShortcuts();
    bool writeTo(const QString &path, bool utf8, QString *error);
    // Sets the fold levels of the whole text from a scan of its bytes and contracts every fold,
    // without styling the text (Scintilla's own fold-all styles the whole document first).
    void foldEverything();
    void unfoldEverything();

    QString m_path;
    bool m_listing = false;
    bool m_codePage = false;
    bool m_bom = false;
    qsizetype m_nulAt = -1;
    CMemoStyler *m_styler = nullptr;
};

// A picture in a tab: fitted to the tab, or at its natural size after a click.
class PictureTab : public QScrollArea
{
    Q_OBJECT
public:
    explicit PictureTab(QWidget *parent = nullptr);
    bool load(const QString &path, QString *error);
    const QString &filePath() const { return m_path; }
    bool naturalSize() const { return m_natural; }
    QRect pictureRect() const;

    // Where a picture of w x h goes in a box of W x H (halves rounded to even).
    static QRect fit(int W, int H, int w, int h);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutPicture();
    QString m_path;
    QPixmap m_pixmap;
    QLabel *m_label;
    bool m_natural = false;
};
