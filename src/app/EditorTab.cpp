/*
 * Shows one open file in a tab: a QScintilla editor for text, or a read-only hex listing for .bin,
 * .elf and .o files, plus a scroll area for pictures. Text is read as UTF-8 and falls back to the
 * legacy code page on invalid bytes. The BOM, the line end and any NUL byte are remembered, so a
 * save writes the same kind of bytes back or refuses. Keys go first to the OnKeyDown hook;
 * wordAtCaret, replaceRange and moveCaretBy work in Scintilla's UTF-8 byte positions for
 * completion. g_windowKeys is shared by every tab: setWindowShortcuts fills it, and each
 * later-built tab drops the clashing keys.
 */
#include "EditorTab.h"

#include "CMemoStyler.h"
#include "CodePage.h"
#include "HexListing.h"
#include "IniFile.h"

#include <Qsci/qscicommand.h>
#include <Qsci/qscicommandset.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace {
// The keys of the window's shortcuts, as QScintilla's command set spells them.
QList<int> g_windowKeys;
} // namespace

// Windows line ends hold only until a load takes the file's own. Margin 1 shows marker 0 (errors,
// red) and marker 1 (warnings, amber).
EditorTab::EditorTab(QWidget *parent) : QsciScintilla(parent)
{
    setUtf8(true);
    setEolMode(QsciScintilla::EolWindows);
    setMarginType(0, QsciScintilla::NumberMargin);
    setMarginLineNumbers(0, true);
    setMarginWidth(0, 45);
    setMarginWidth(1, 16); // error and warning markers
    setMarginSensitivity(1, false);
    SendScintilla(SCI_SETUNDOCOLLECTION, 1L);
    setCaretLineVisible(true);
    setAutoIndent(true);
    setTabIndents(true);
    setIndentationsUseTabs(false);
    setTabWidth(4);
    markerDefine(QsciScintilla::Circle, 0); // errors
    setMarkerBackgroundColor(QColor(0xE0, 0x20, 0x20), 0);
    markerDefine(QsciScintilla::Circle, 1); // warnings
    setMarkerBackgroundColor(QColor(0xF0, 0xB0, 0x00), 1);
    // Uses whatever setWindowShortcuts stored last; with an empty list no key is taken from the
    // editor.
    releaseWindowShortcuts();
}

// Replaces the whole stored list rather than adding to it; an empty sequence contributes nothing.
void EditorTab::setWindowShortcuts(const QList<QKeySequence> &keys)
{
    g_windowKeys.clear();
    for (const QKeySequence &seq : keys) {
        // QScintilla binds single keys only, so only a sequence's first key can clash.
        if (!seq.isEmpty())
            g_windowKeys.append(seq[0].toCombined());
    }
}

QList<QKeySequence> EditorTab::shortcutsOf(const QObject *window)
{
    QList<QKeySequence> keys;
    for (const QAction *a : window->findChildren<QAction *>())
        keys += a->shortcuts();
    return keys;
}

// A command's key or alternate key that equals a window shortcut is set to 0, so the key press is
// left for the window's action rather than the editor.
void EditorTab::releaseWindowShortcuts()
{
    for (QsciCommand *cmd : standardCommands()->commands()) {
        // The clipboard keys do here what the window's Copy, Cut and Paste do, and Ctrl+V must
        // still paste into the editor while the find dialog has taken Paste's shortcut.
        if (cmd->command() == QsciCommand::SelectionCopy || cmd->command() == QsciCommand::SelectionCut
            || cmd->command() == QsciCommand::Paste)
            continue;
        if (cmd->key() && g_windowKeys.contains(cmd->key()))
            cmd->setKey(0);
        if (cmd->alternateKey() && g_windowKeys.contains(cmd->alternateKey()))
            cmd->setAlternateKey(0);
    }
}

// The suffix is lowercased first, so "FW.BIN" also opens as a listing.
bool EditorTab::isBinaryExtension(const QString &path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == QLatin1String("bin") || ext == QLatin1String("elf") || ext == QLatin1String("o");
}

// Milliseconds since the epoch, or -1 for a missing file; kept in fileTime after each load and
// save.
qint64 EditorTab::diskTime(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : -1;
}

bool EditorTab::load(const QString &path, bool utf8, QString *error)
{
    m_path = path;
    m_listing = isBinaryExtension(path);
    // The document is made writable only long enough to take the listing text, because a read-only
    // document takes no new text.
    if (m_listing) {
        QByteArray listing;
        if (!HexListing::listFile(path, &listing, error))
            return false;
        setLexer(nullptr);
        setReadOnly(false);
        setText(QString::fromLatin1(listing));
        setReadOnly(true);
        setModified(false);
        fileTime = diskTime(path);
        return true;
    }
    // The styler is made once and kept across later loads; .hex files get none, in any letter
    // case.
    if (!m_styler && QFileInfo(path).suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) != 0) {
        m_styler = new CMemoStyler(this);
        setLexer(m_styler);
    }
    return reload(utf8, error);
}

namespace {
// The first line end of the text decides; a file without one gets the Windows line end.
QsciScintilla::EolMode eolModeOf(const QByteArray &data)
{
    // The first CR and LF decide: "a\r\nb" gives Windows (cr 1, lf 2), "a\nb\r" gives Unix (lf 1
    // before cr 3), and "a\rb\n" gives Mac (cr 1, lf 3 not right after).
    const qsizetype lf = data.indexOf('\n');
    const qsizetype cr = data.indexOf('\r');
    if (lf < 0 && cr < 0)
        return QsciScintilla::EolWindows;
    if (lf >= 0 && (cr < 0 || cr > lf))
        return QsciScintilla::EolUnix;
    return cr + 1 == lf ? QsciScintilla::EolWindows : QsciScintilla::EolMac;
}
} // namespace

QString EditorTab::eolText() const
{
    switch (eolMode()) {
    case EolUnix:
        return QStringLiteral("\n");
    case EolMac:
        return QStringLiteral("\r");
    case EolWindows:
        break;
    }
    return QStringLiteral("\r\n");
}

// On an open failure, error is written to (so it must not be null) and fileTime is still
// refreshed.
bool EditorTab::reload(bool utf8, QString *error)
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        fileTime = diskTime(m_path);
        return false;
    }
    QByteArray data = f.readAll();
    if (m_listing) {
        setReadOnly(false);
        setText(QString::fromLatin1(HexListing::list(data)));
        setReadOnly(true);
        setModified(false);
        fileTime = diskTime(m_path);
        return true;
    }
    // The first NUL's offset stays in m_nulAt; while it is 0 or more, writeTo refuses every save.
    m_nulAt = data.indexOf('\0');
    m_bom = data.startsWith("\xEF\xBB\xBF");
    if (m_bom)
        data.remove(0, 3);
    // Stateless decoding flags any invalid byte through hasError. The whole file is then decoded
    // again by the code page, not just the bad bytes.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = dec.decode(data);
    // Bytes that are not UTF-8 come from the Windows build: its code page gives each byte a
    // character, so a save writes the same bytes back (or, with the option, their UTF-8).
    m_codePage = dec.hasError();
    if (m_codePage)
        text = CodePage::decode(data, IniFile::legacyCodePage());
    // With the UTF-8 option on, the next save writes no BOM even if the file had one.
    if (utf8)
        m_bom = false; // saved without it
    // Each NUL shows as U+2400 so that it stays visible; the document is made read-only just
    // below.
    if (m_nulAt >= 0)
        text.replace(QChar(0), QChar(0x2400));
    setEolMode(eolModeOf(data));
    int line = 0, index = 0;
    getCursorPosition(&line, &index);
    setReadOnly(false); // a read-only document takes no new text
    setText(text);
    setReadOnly(m_nulAt >= 0);
    setModified(false);
    if (line > 0 && line < lines())
        setCursorPosition(line, 0);
    fileTime = diskTime(m_path);
    return true;
}

// A dangling symbolic link counts as still present. A listing never counts as vanished.
bool EditorTab::fileVanished() const
{
    const QFileInfo fi(m_path);
    return !m_listing && !fi.exists() && !fi.isSymLink();
}

bool EditorTab::save(bool utf8, QString *error)
{
    // A listing writes nothing and reports success, so a save of all tabs passes over it.
    if (m_listing)
        return true;
    // Deleted, renamed or its folder gone from outside: writing the old name again would put a
    // second copy beside the renamed one. Where the text goes is the user's to say (Save As).
    if (fileVanished()) {
        *error = tr("the file is gone from disk (deleted or renamed outside Torvane)");
        return false;
    }
    return writeTo(m_path, utf8, error);
}

bool EditorTab::saveAs(const QString &path, bool utf8, QString *error)
{
    if (m_listing) {
        *error = tr("a listing of a binary file is not saved");
        return false;
    }
    if (!writeTo(path, utf8, error))
        return false;
    // The path and fileTime change only after the write has succeeded.
    m_path = path;
    fileTime = diskTime(m_path);
    return true;
}

bool EditorTab::writeTo(const QString &path, bool utf8, QString *error)
{
    // While a NUL is held, nothing is written to any path, Save As included.
    if (m_nulAt >= 0) {
        *error = tr("the file holds a NUL byte at offset %1; it is open read-only so that no byte is lost").arg(m_nulAt);
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *error = f.errorString();
        return false;
    }
    const QString t = text();
    QByteArray bytes;
    // Three encodings are possible. The option gives UTF-8 without a BOM. A file read through the
    // code page is written back through it. Any other file gets UTF-8, with the BOM it had.
    if (utf8) {
        bytes = t.toUtf8();
    } else if (m_codePage) {
        // A character the code page lacks cannot go into this file: refuse rather than lose it.
        const CodePage::Name page = IniFile::legacyCodePage();
        if (!CodePage::encode(t, page, &bytes)) {
            *error = tr("the text holds characters that %1 cannot store in its %2 encoding; "
                        "tick \"Encode in UTF8\" to save it as UTF-8")
                         .arg(QFileInfo(path).fileName(), CodePage::nameOf(page));
            // QSaveFile writes beside the target, so cancelling leaves the file on disk untouched.
            f.cancelWriting();
            return false;
        }
    } else {
        bytes = (m_bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + t.toUtf8();
    }
    // A short write fails just as a failed commit does, so the target is replaced only by the full
    // text.
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        *error = f.errorString();
        return false;
    }
    setModified(false);
    fileTime = diskTime(path);
    return true;
}

void EditorTab::setCodeFolding(bool on)
{
    if (!on) {
        // Without the fold margin, folded lines could not be shown again.
        if (folding() != NoFoldStyle)
            unfoldEverything();
        setFolding(NoFoldStyle, 2);
        return;
    }
    // Turning folding on folds every block at once.
    setFolding(BoxedTreeFoldStyle, 2);
    foldEverything();
}

void EditorTab::foldEverything()
{
    // Tabs without a styler (listings and .hex files) get no folds.
    if (!m_styler)
        return;
    const long length = SendScintilla(SCI_GETLENGTH);
    const char *text = static_cast<const char *>(SendScintillaPtrResult(SCI_GETCHARACTERPOINTER));
    const QVector<int> levels = CMemoStyler::foldLevels(text, length);
    const int lineCount = int(SendScintilla(SCI_GETLINECOUNT));
    // The scan works on the raw UTF-8 buffer and must give one level per editor line. On a
    // mismatch, the folds are left as they were.
    if (levels.size() != lineCount) {
        qWarning("fold scan found %d lines, the editor holds %d", int(levels.size()), lineCount);
        return;
    }
    // Lines that an earlier fold hid are shown first, before the new levels are set.
    unfoldEverything();
    for (int line = 0; line < lineCount; ++line)
        SendScintilla(SCI_SETFOLDLEVEL, ulong(line), long(levels[line]));

    // The last line of each fold: the last of the lines below its header that lie deeper.
    struct Open {
        int header, depth;
    };
    QVector<Open> open;
    QVector<QPair<int, int>> folds; // header, last line, in the order the folds close
    auto depthOf = [&levels](int line) { return levels[line] & SC_FOLDLEVELNUMBERMASK; };
    for (int line = 0; line < lineCount; ++line) {
        while (!open.isEmpty() && depthOf(line) <= open.last().depth) {
            folds.append({open.last().header, line - 1});
            open.removeLast();
        }
        if (levels[line] & SC_FOLDLEVELHEADERFLAG)
            open.append({line, depthOf(line)});
    }
    // Folds still open at the end run to the last line.
    for (const Open &o : std::as_const(open))
        folds.append({o.header, lineCount - 1});
    // Sorting by header puts each outer fold ahead of the folds inside it, as with (0,3) before
    // (1,2).
    std::sort(folds.begin(), folds.end());
    int hiddenTo = -1;
    for (const auto &[header, last] : std::as_const(folds)) {
        // Every header is marked contracted. Its lines are hidden only when it has deeper lines
        // and starts past the last line already hidden; (1,2) inside (0,3) is only marked.
        SendScintilla(SCI_SETFOLDEXPANDED, ulong(header), 0L);
        // A fold inside one already hidden needs no hiding of its own.
        if (last > header && header > hiddenTo) {
            SendScintilla(SCI_HIDELINES, ulong(header + 1), long(last));
            hiddenTo = last;
        }
    }
}

void EditorTab::unfoldEverything()
{
    // Walks the contracted headers until SCI_CONTRACTEDFOLDNEXT returns -1, each search starting
    // below the last header found.
    for (long line = SendScintilla(SCI_CONTRACTEDFOLDNEXT, 0UL); line >= 0;
         line = SendScintilla(SCI_CONTRACTEDFOLDNEXT, ulong(line + 1)))
        SendScintilla(SCI_SETFOLDEXPANDED, ulong(line), 1L);
    if (!SendScintilla(SCI_GETALLLINESVISIBLE))
        SendScintilla(SCI_SHOWLINES, 0UL, SendScintilla(SCI_GETLINECOUNT) - 1);
}

void EditorTab::applyTheme(bool dark)
{
    if (m_styler)
        m_styler->setDark(dark);
    setCaretLineBackgroundColor(CMemoStyler::activeLineColour(dark));
    // The dark theme's navy band would sit under grey comments and hide them; drawn as a frame
    // round the line, it still marks the line and leaves the text on the plain paper.
    SendScintilla(SCI_SETCARETLINEFRAME, dark ? 2L : 0L);
    setMarginsBackgroundColor(dark ? QColor(0x34, 0x39, 0x49) : QColor(0xD2, 0xE9, 0xFF));
    setMarginsForegroundColor(dark ? Qt::white : Qt::black);
    setCaretForegroundColor(dark ? Qt::white : Qt::black);
    // Without a styler, no lexer sets the colours, so the paper and text colour are set here.
    if (!m_styler) {
        setPaper(CMemoStyler::paperColour(dark));
        setColor(dark ? QColor(0xE0, 0xE0, 0xE0) : Qt::black);
    }
}

void EditorTab::toggleComment()
{
    int lineFrom, indexFrom, lineTo, indexTo;
    getSelection(&lineFrom, &indexFrom, &lineTo, &indexTo);
    // With no selection, only the caret's line is toggled.
    if (lineFrom < 0) {
        int index;
        getCursorPosition(&lineFrom, &index);
        lineTo = lineFrom;
    } else if (indexTo == 0 && lineTo > lineFrom) {
        --lineTo; // a selection that ends at a line start does not take that line
    }
    // Comments are removed only when every line already starts with "//" after its indentation.
    // Otherwise "//" goes at column 0 of each line, so "//a" and "b" become "////a" and "//b".
    bool allCommented = true;
    for (int l = lineFrom; l <= lineTo; ++l) {
        if (!text(l).trimmed().startsWith(QLatin1String("//"))) {
            allCommented = false;
            break;
        }
    }
    // One undo action, so a single undo restores every line.
    beginUndoAction();
    for (int l = lineFrom; l <= lineTo; ++l) {
        if (allCommented) {
            // Removes the first "//" on the line, wherever the indentation puts it.
            const int at = text(l).indexOf(QLatin1String("//"));
            setSelection(l, at, l, at + 2);
            removeSelectedText();
        } else {
            insertAt(QStringLiteral("//"), l, 0);
        }
    }
    endUndoAction();
}

void EditorTab::deleteCurrentLine()
{
    SendScintilla(SCI_LINEDELETE);
}

QString EditorTab::selectionAsHtml() const
{
    int from = int(SendScintilla(SCI_GETSELECTIONSTART)), to = int(SendScintilla(SCI_GETSELECTIONEND));
    // With no selection, the whole document is copied.
    if (from == to) {
        from = 0;
        to = length();
    }
    // One byte more for the terminator that SCI_GETTEXTRANGE writes; it is cut off again below.
    QByteArray raw(to - from + 1, 0);
    SendScintilla(SCI_GETTEXTRANGE, long(from), long(to), raw.data());
    raw.resize(to - from);
    QString html = QStringLiteral("<pre style=\"font-family: 'Courier New', monospace;\">");
    int i = 0;
    // Each run of bytes with one style becomes a single span in that style's colour, bold where
    // the styler's font is bold.
    while (i < raw.size()) {
        const int style = int(SendScintilla(SCI_GETSTYLEAT, long(from + i)));
        int j = i + 1;
        while (j < raw.size() && SendScintilla(SCI_GETSTYLEAT, long(from + j)) == style)
            ++j;
        const QString part = QString::fromUtf8(raw.mid(i, j - i)).toHtmlEscaped();
        if (m_styler) {
            const QColor c = m_styler->color(style);
            const bool bold = m_styler->font(style).bold();
            html += QStringLiteral("<span style=\"color:%1;%2\">%3</span>")
                        .arg(c.name(), bold ? QStringLiteral("font-weight:bold;") : QString(), part);
        } else {
            html += part;
        }
        i = j;
    }
    return html + QStringLiteral("</pre>");
}

void EditorTab::keyPressEvent(QKeyEvent *event)
{
    // A true result from the hook means the press was handled, and the editor never sees it.
    if (OnKeyDown && OnKeyDown(this, event)) {
        event->accept();
        return;
    }
    QsciScintilla::keyPressEvent(event);
}

namespace {
bool isWordChar(QChar c)
{
    // '#' counts as part of a word, so "#include" completes as one word.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#');
}
} // namespace

// The line holding "  foo_bar(x)" with the caret after "foo" gives the word "foo_bar". Its start
// is the caret minus 3 bytes and its end the caret plus 4 bytes; a multibyte character counts as
// its UTF-8 length.
EditorTab::CaretWord EditorTab::wordAtCaret() const
{
    CaretWord w;
    const long pos = SendScintilla(SCI_GETCURRENTPOS);
    const long line = SendScintilla(SCI_LINEFROMPOSITION, ulong(pos));
    const long lineStart = SendScintilla(SCI_POSITIONFROMLINE, ulong(line));
    const long lineEnd = SendScintilla(SCI_GETLINEENDPOSITION, ulong(line));
    // One byte more for the terminator SCI_GETTEXTRANGE writes.
    QByteArray bytes(int(lineEnd - lineStart) + 1, Qt::Uninitialized);
    SendScintilla(SCI_GETTEXTRANGE, lineStart, lineEnd, bytes.data());
    bytes.resize(int(lineEnd - lineStart));
    // Positions are bytes of UTF-8; the word is found among characters and mapped back.
    const QString before = QString::fromUtf8(bytes.constData(), int(pos - lineStart));
    w.line = QString::fromUtf8(bytes);
    int from = int(before.size()), to = from;
    while (from > 0 && isWordChar(w.line.at(from - 1)))
        --from;
    while (to < w.line.size() && isWordChar(w.line.at(to)))
        ++to;
    w.word = w.line.mid(from, to - from);
    w.start = pos - QStringView(before).mid(from).toUtf8().size();
    w.end = pos + QStringView(w.line).mid(before.size(), to - before.size()).toUtf8().size();
    return w;
}

// The range is given in byte positions. After the replace, the caret stands after the new text,
// and moveCaretBy counts back from there.
void EditorTab::replaceRange(long start, long end, const QString &text)
{
    SendScintilla(SCI_SETSEL, ulong(start), end);
    replaceSelectedText(text);
}

// Steps go by whole characters, so a multibyte UTF-8 character is one step. A positive count moves
// right, a negative one left, and 0 stays in place.
void EditorTab::moveCaretBy(int characters)
{
    long pos = SendScintilla(SCI_GETCURRENTPOS);
    for (int i = 0; i < characters; ++i)
        pos = SendScintilla(SCI_POSITIONAFTER, ulong(pos));
    for (int i = 0; i > characters; --i)
        pos = SendScintilla(SCI_POSITIONBEFORE, ulong(pos));
    SendScintilla(SCI_GOTOPOS, ulong(pos));
}

// --- pictures ---------------------------------------------------------------------------------

PictureTab::PictureTab(QWidget *parent) : QScrollArea(parent), m_label(new QLabel)
{
    // The scroll area does not resize the label, and the label scales its pixmap, so the label's
    // geometry alone decides the drawn size. The filter turns clicks on the picture into a size
    // toggle.
    setWidget(m_label);
    setWidgetResizable(false);
    m_label->setScaledContents(true);
    m_label->installEventFilter(this);
}

// On a read failure, error is written to and must not be null; the pixmap is kept for each later
// layout.
bool PictureTab::load(const QString &path, QString *error)
{
    m_path = path;
    QImageReader reader(path);
    const QImage img = reader.read();
    if (img.isNull()) {
        *error = reader.errorString();
        return false;
    }
    m_pixmap = QPixmap::fromImage(img);
    m_label->setPixmap(m_pixmap);
    m_label->setToolTip(QFileInfo(path).fileName());
    layoutPicture();
    return true;
}

static int roundHalfEven(double v)
{
    // For example, 52.5 rounds to 52 and 53.5 to 54.
    return int(std::nearbyint(v)); // the default rounding mode takes halves to the even neighbour
}

// A picture that fits with 10 pixels to spare is centred at its own size. A larger one is scaled
// to the box less 10, keeping its aspect ratio. For 800x400 in 400x300: width 390, height 195, top
// round(52.5) = 52, left 0.
QRect PictureTab::fit(int W, int H, int w, int h)
{
    if (w <= 0 || h <= 0)
        return QRect();
    if (w <= W - 10 && h <= H - 10)
        return QRect(roundHalfEven(W / 2.0 - w / 2.0), roundHalfEven(H / 2.0 - h / 2.0), w, h);
    const double r = double(w) / h;
    int width, height, left = 0, top = 0;
    // A wide picture is filled to the width and centred only vertically (left stays 0); a tall or
    // square one is the other way round.
    if (h < w) {
        width = W - 10;
        height = roundHalfEven(width / r);
        if (height > H - 10) {
            height = H - 10;
            width = roundHalfEven(r * height);
        }
        top = roundHalfEven(H / 2.0 - height / 2.0);
    } else {
        height = H - 10;
        width = roundHalfEven(r * height);
        if (width > W - 10) {
            width = W - 10;
            height = roundHalfEven(width / r);
        }
        left = roundHalfEven(W / 2.0 - width / 2.0);
    }
    return QRect(left, top, width, height);
}

QRect PictureTab::pictureRect() const
{
    return m_label->geometry();
}

void PictureTab::layoutPicture()
{
    if (m_pixmap.isNull())
        return;
    const QSize box = viewport()->size();
    // At natural size, the picture sits at the top left and the scroll area scrolls over it.
    if (m_natural) {
        m_label->setGeometry(0, 0, m_pixmap.width(), m_pixmap.height());
        return;
    }
    m_label->setGeometry(fit(box.width(), box.height(), m_pixmap.width(), m_pixmap.height()));
}

void PictureTab::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Only a fitted picture depends on the viewport size.
    if (!m_natural)
        layoutPicture();
}

bool PictureTab::eventFilter(QObject *watched, QEvent *event)
{
    // Any mouse release on the picture switches between fitted and natural size, and the event
    // goes no further.
    if (watched == m_label && event->type() == QEvent::MouseButtonRelease) {
        m_natural = !m_natural;
        layoutPicture();
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
