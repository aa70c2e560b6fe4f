// Code completion on the real window: keys pressed in an editor tab (Ctrl+Space, Shift+Tab,
// the popup's arrows, typing, Enter and Escape), the text and caret they leave, the closing
// brace after "{", the project's functions coloured in the tabs, big and unusual projects, and
// the popup's borderless panel resized by its edges with its size kept.
#include "ExplorerPane.h"
#include "CMemoStyler.h"
#include "CompletionPopup.h"
#include "EditorArea.h"
#include "EditorCompletion.h"
#include "EditorTab.h"
#include "ScriptedPrompts.h"
#include "TvResizablePanel.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QWindow>
#include <QScreen>

#include <cstring>

using namespace WindowFixture;

namespace {
// The keys a user presses go to the popup's list while it is open, else to the focused widget.
QWidget *keyTarget()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    return QApplication::focusWidget();
}
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(keyTarget(), Qt::Key(key), mods);
}
// The editor's text with "|" where the caret is.
QString withCaret(EditorTab *e)
{
    const long pos = e->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const QByteArray bytes = e->text().toUtf8();
    return QString::fromUtf8(bytes.left(pos)) + QLatin1Char('|') + QString::fromUtf8(bytes.mid(pos));
}

QStringList listed(const TfrmCodeComplete *popup)
{
    QStringList out;
    for (const Completion::Entry &e : popup->entries())
        out << e.text;
    return out;
}

// Presses at a point of the panel, drags by delta (in screen pixels) and lets go.
void drag(TTvBsNoneResize *panel, const QPoint &from, const QPoint &delta)
{
    const QPoint target = panel->mapToGlobal(from) + delta;
    QTest::mouseMove(panel, from);
    QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(panel, panel->mapFromGlobal(target));
    QTest::mouseRelease(panel, Qt::LeftButton, Qt::NoModifier, panel->mapFromGlobal(target));
}
} // namespace

class TestCompletionUi : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;
    QString d;

    EditorTab *tab(const QString &name) const { return editorTab(w.get(), d + "/" + name); }
    // The scratch tab holding `text`, its caret where the "|" is, with the keyboard focus.
    EditorTab *editing(const QString &text)
    {
        if (!tab("t.c")) {
            TestEnv::writeFile(d + "/t.c", "");
            w->Editor->OpenFileInEditor(d + "/t.c");
        }
        EditorTab *e = tab("t.c");
        const int at = text.indexOf(QLatin1Char('|'));
        QString plain = text;
        plain.remove(at, 1);
        e->setText(plain);
        e->SendScintilla(QsciScintilla::SCI_GOTOPOS, ulong(plain.left(at).toUtf8().size()));
        if (!focusEditor(w.get(), e))
            return nullptr;
        return e;
    }
    void startWithProject()
    {
        w = start(QString(), 60000); // a generous limit: under openbox the start may be slow
        QVERIFY(w);
        d = project("compl", "[project]\r\n");
        TestEnv::writeFile(d + "/lib/uart.h", "#ifndef UART_H_\r\nvoid uart_init(uint32_t baud);\r\nvoid uart_flush();\r\n"
                                              "void zapisz_wartość(uint8_t v);\r\n#endif\r\n");
        w->OpenMainProject(d);
    }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        startWithProject();
    }
    void cleanup()
    {
        if (w) {
            w->Editor->Completion->frmCodeComplete->closePopup();
            w->Editor->SaveAllTabs();
        }
        w.reset();
        delete prompts;
    }

    // One row: the line as typed, the key that asks for completion, what the popup lists
    // (nothing when one entry or none matches), the keys pressed in the popup, and the text
    // and caret left behind.
    void completionKeys_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("key"); // "ctrl+space" or "shift+tab"
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<QString>("popupKeys"); // "down" per arrow press, then "enter" or "escape"
        QTest::addColumn<QString>("after");

        QTest::newRow("sp offers both, Enter takes sprintf()")
            << "  sp|" << "ctrl+space" << QStringList{"sprintf()", "sprintf_P()"} << "enter" << "  sprintf(|)";
        QTest::newRow("sp, Down and Enter take sprintf_P()")
            << "  sp|" << "ctrl+space" << QStringList{"sprintf()", "sprintf_P()"} << "down enter" << "  sprintf_P(|)";
        QTest::newRow("Escape closes without inserting")
            << "  sp|" << "ctrl+space" << QStringList{"sprintf()", "sprintf_P()"} << "escape" << "  sp|";
        QTest::newRow("_delay_m: one match, caret inside") << "_delay_m|" << "ctrl+space" << QStringList() << "" << "_delay_ms(|);";
        QTest::newRow("whi with Ctrl+Space: no snippet") << "whi|" << "ctrl+space" << QStringList() << "" << "while|";
        QTest::newRow("whi with Shift+Tab: the loop, caret in its body")
            << "whi|" << "shift+tab" << QStringList() << "" << "while(1) {\r\n    |\r\n\t}";
        QTest::newRow("fo with Shift+Tab: caret after the less-than sign")
            << "fo|" << "shift+tab" << QStringList() << "" << "for( uint8_t i = 0; i < |; i++ )";
        QTest::newRow("if: caret between the spaces") << "  if|" << "ctrl+space" << QStringList() << "" << "  if( | )";
        QTest::newRow("#ifdef gets the parentheses too")
            << "#if|" << "ctrl+space" << QStringList{"#if", "#ifdef", "#ifndef"} << "down enter" << "#ifdef(  )|";
        QTest::newRow("a word in the middle is replaced whole") << "_del|ay_m" << "ctrl+space" << QStringList() << "" << "_delay_ms(|);";
        QTest::newRow("prototype with parameters") << "  uart_i|" << "ctrl+space" << QStringList() << "" << "  uart_init(|)";
        QTest::newRow("prototype without parameters is not offered") << "  uart_f|" << "ctrl+space" << QStringList() << "" << "  uart_f|";
        QTest::newRow("non-ASCII name, typed in part")
            << QString::fromUtf8("  zapisz_wartoś|") << "ctrl+space" << QStringList() << "" << QString::fromUtf8("  zapisz_wartość(|)");
        // Not an include line: the project's header uart.h is not among the matches.
        QTest::newRow("quote include offers no header names")
            << "#include \"ua|" << "ctrl+space" << QStringList() << "" << "#include \"uart_init(|)";
        QTest::newRow("project folder on a quote include") << "#include \"li|" << "ctrl+space" << QStringList() << "" << "#include \"lib|";
        QTest::newRow("nothing matches: nothing happens") << "qqq|" << "ctrl+space" << QStringList() << "" << "qqq|";
    }
    void completionKeys()
    {
        QFETCH(QString, before);
        QFETCH(QString, key);
        QFETCH(QStringList, offered);
        QFETCH(QString, popupKeys);
        QFETCH(QString, after);
        EditorTab *e = editing(before);
        QVERIFY(e);
        if (key == "ctrl+space")
            press(Qt::Key_Space, Qt::ControlModifier);
        else
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w->Editor->Completion->frmCodeComplete->isVisible(), !offered.isEmpty());
        if (!offered.isEmpty()) {
            QCOMPARE(listed(w->Editor->Completion->frmCodeComplete), offered);
            QCOMPARE(w->Editor->Completion->frmCodeComplete->CodeList->currentRow(), 0);
            QCOMPARE(QApplication::activePopupWidget(), static_cast<QWidget *>(w->Editor->Completion->frmCodeComplete));
            for (const QString &k : popupKeys.split(' ', Qt::SkipEmptyParts))
                press(k == "down" ? Qt::Key_Down : k == "enter" ? Qt::Key_Return : Qt::Key_Escape);
            QVERIFY(!w->Editor->Completion->frmCodeComplete->isVisible());
        }
        QCOMPARE(withCaret(e), after);
        QTRY_VERIFY(e->hasFocus());
    }

    // On "#include <avr/i" only header names are offered; io.h completes the line with ">",
    // the folder "avr/" with nothing.
    void includeLines_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("after");
        QTest::newRow("io.h") << "#include <avr/i|" << "io.h" << "#include <avr/io.h>|";
        QTest::newRow("avr/ appends nothing") << "#include <a|" << "avr/" << "#include <avr/|";
        QTest::newRow("project header by folder") << "#include <lib/ua|" << "uart.h" << "#include <lib/uart.h>|";
    }
    void includeLines()
    {
        QFETCH(QString, before);
        QFETCH(QString, choose);
        QFETCH(QString, after);
        EditorTab *e = editing(before);
        QVERIFY(e);
        press(Qt::Key_Space, Qt::ControlModifier);
        if (w->Editor->Completion->frmCodeComplete->isVisible()) {
            const QStringList shown = listed(w->Editor->Completion->frmCodeComplete);
            QVERIFY2(shown.contains(choose), qPrintable(shown.join(' ')));
            for (const Completion::Entry &entry : w->Editor->Completion->frmCodeComplete->entries())
                QCOMPARE(entry.kind, int(Completion::Header));
            while (w->Editor->Completion->frmCodeComplete->selectedEntry()->text != choose)
                press(Qt::Key_Down);
            press(Qt::Key_Return);
        }
        QCOMPARE(withCaret(e), after);
    }

    // Typing in the open popup goes into the editor and narrows the list; Backspace widens it
    // again; when no word is left the popup closes.
    void typingNarrowsTheList()
    {
        EditorTab *e = editing("x = s|;");
        QVERIFY(e);
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        const int all = w->Editor->Completion->frmCodeComplete->CodeList->count();
        QVERIFY(all > 2);
        QTest::keyClicks(keyTarget(), "prin");
        QCOMPARE(withCaret(e), QStringLiteral("x = sprin|;"));
        QCOMPARE(listed(w->Editor->Completion->frmCodeComplete), (QStringList{"sprintf()", "sprintf_P()"}));
        QTest::keyClicks(keyTarget(), " ");
        QCOMPARE(withCaret(e), QStringLiteral("x = sprin|;")); // a space is no character here
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Backspace);
        QCOMPARE(withCaret(e), QStringLiteral("x = s|;"));
        QCOMPARE(w->Editor->Completion->frmCodeComplete->CodeList->count(), all);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        press(Qt::Key_Backspace);
        QVERIFY(!w->Editor->Completion->frmCodeComplete->isVisible());
        QCOMPARE(withCaret(e), QStringLiteral("x = |;"));

        // A double click takes an entry as Enter does.
        e = editing("sp|");
        press(Qt::Key_Space, Qt::ControlModifier);
        QListWidget *list = w->Editor->Completion->frmCodeComplete->CodeList;
        const QRect second = list->visualItemRect(list->item(1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QVERIFY(!w->Editor->Completion->frmCodeComplete->isVisible());
        QCOMPARE(withCaret(e), QStringLiteral("sprintf_P(|)"));
    }

    // Enter after a "{" that ends the line: the caret four spaces in, "}" below at the column
    // the caret stood at.
    void closingBrace_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("last line") << "void f(void) {|" << "void f(void) {\r\n    |\r\n}";
        QTest::newRow("line with a line below") << "void f(void) {|\r\nint x;" << "void f(void) {\r\n    |\r\n}\r\nint x;";
        QTest::newRow("indented block") << "    if (x) {|" << "    if (x) {\r\n        |\r\n    }";
        QTest::newRow("no space before the brace") << "int main(void){|" << "int main(void){\r\n    |\r\n}";
        QTest::newRow("brace not at the line's end") << "{|}" << "{\r\n|}";
        QTest::newRow("no brace") << "int x;|" << "int x;\r\n|";
        // Enter after a "{" whose block is closed already: no second "}", the file still compiles.
        QTest::newRow("block already closed below") << "void f(void) {|\r\n}" << "void f(void) {\r\n|\r\n}";
        QTest::newRow("closed block among others")
            << "void f(void) {|\r\n    x();\r\n}\r\nvoid g(void) {\r\n}" << "void f(void) {\r\n|\r\n    x();\r\n}\r\nvoid g(void) {\r\n}";
        QTest::newRow("new inner block still gets its brace")
            << "void f(void) {\r\n    if (x) {|\r\n}" << "void f(void) {\r\n    if (x) {\r\n        |\r\n    }\r\n}";
        QTest::newRow("braces in comments and strings do not close it")
            << "void f(void) {|\r\n// }\r\nchar *s = \"}\"; char c = '}';" << "void f(void) {\r\n    |\r\n}\r\n// }\r\nchar *s = \"}\"; char c = '}';";
    }
    void closingBrace()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        EditorTab *e = editing(before);
        QVERIFY(e);
        press(Qt::Key_Return);
        QTRY_COMPARE(withCaret(e), after);
        // The brace comes once, not again when more events are handled.
        QTest::qWait(50);
        QCOMPARE(withCaret(e), after);
    }

    // Enter, the closing brace and the snippets write the file's own line ends: an LF-only file
    // stays LF-only, a CR LF file stays CR LF.
    void lineEndsFollowTheFile_data()
    {
        QTest::addColumn<QByteArray>("file"); // "|" marks the caret
        QTest::addColumn<QString>("keys");    // "enter" or "snippet" (Shift+Tab)
        QTest::addColumn<QByteArray>("saved");
        QTest::newRow("LF file, Enter") << QByteArray("int x;|\nint y;\n") << "enter" << QByteArray("int x;\n\nint y;\n");
        QTest::newRow("LF file, closing brace") << QByteArray("void f(void) {|\n") << "enter" << QByteArray("void f(void) {\n    \n}\n");
        QTest::newRow("LF file, while snippet") << QByteArray("whi|\n") << "snippet" << QByteArray("while(1) {\n    \n\t}\n");
        QTest::newRow("CR LF file, Enter") << QByteArray("int x;|\r\nint y;\r\n") << "enter" << QByteArray("int x;\r\n\r\nint y;\r\n");
        QTest::newRow("CR LF file, closing brace")
            << QByteArray("void f(void) {|\r\n") << "enter" << QByteArray("void f(void) {\r\n    \r\n}\r\n");
    }
    void lineEndsFollowTheFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, keys);
        QFETCH(QByteArray, saved);
        const int at = file.indexOf('|');
        TestEnv::writeFile(d + "/ends.c", QByteArray(file).remove(at, 1));
        QVERIFY(w->Editor->OpenFileInEditor(d + "/ends.c"));
        EditorTab *e = tab("ends.c");
        e->SendScintilla(QsciScintilla::SCI_GOTOPOS, ulong(at));
        QVERIFY(focusEditor(w.get(), e));
        if (keys == "enter")
            press(Qt::Key_Return);
        else
            press(Qt::Key_Backtab, Qt::ShiftModifier);
        QTest::qWait(50); // the closing brace comes in a posted step
        QVERIFY(w->Editor->SaveAllTabs());
        QCOMPARE(TestEnv::readFile(d + "/ends.c"), saved);
    }

    // The project's functions are coloured in every open tab, and follow the project's files.
    void projectFunctionsAreColoured()
    {
        TestEnv::writeFile(d + "/a.c", "void t(void) { uart_init(9600); led_on(1); }\r\n");
        QVERIFY(w->Editor->OpenFileInEditor(d + "/a.c"));
        EditorTab *a = tab("a.c");
        EditorTab *m = tab("main.c");
        QVERIFY(a && m && a->styler() && m->styler());
        QCOMPARE(a->styler()->styleOfWord("uart_init"), int(CMemoStyler::OwnFunctions));
        QCOMPARE(m->styler()->styleOfWord("uart_init"), int(CMemoStyler::OwnFunctions));
        QCOMPARE(a->styler()->styleOfWord("led_on"), int(CMemoStyler::Default));
        // A header added on disk: the next re-read of the tree brings its function in.
        TestEnv::writeFile(d + "/led.h", "void led_on(uint8_t n);\r\n");
        w->Explorer->ReadProjectFolder();
        QCOMPARE(a->styler()->styleOfWord("led_on"), int(CMemoStyler::OwnFunctions));
        QCOMPARE(m->styler()->styleOfWord("led_on"), int(CMemoStyler::OwnFunctions));
        a->recolor();
        const long at = a->text().toUtf8().indexOf("led_on");
        QCOMPARE(int(a->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, ulong(at))), int(CMemoStyler::OwnFunctions));
        // Bold, in RGB 00 80 FF (Scintilla keeps colours as 0xBBGGRR).
        QCOMPARE(a->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, ulong(CMemoStyler::OwnFunctions)), 0xFF8000L);
        QVERIFY(qAbs(a->SendScintilla(QsciScintilla::SCI_STYLEGETWEIGHT, ulong(CMemoStyler::OwnFunctions))) >= 600);
        // Another project's functions do not stay.
        const QString other = project("other", "[project]\r\n");
        w->OpenMainProject(other);
        QVERIFY(!w->Editor->Completion->OwnFunctionNames.contains("led_on"));
    }

    // Big and unusual inputs: the rules apply, nothing freezes and no text is lost.
    void bigProjects()
    {
        // A header of 10,000 prototypes.
        QByteArray header;
        for (int i = 0; i < 10000; ++i)
            header += "uint8_t proto_" + QByteArray::number(i) + "(uint8_t a, uint16_t b);\r\n";
        TestEnv::writeFile(d + "/many.h", header);
        // A source whose one line is a megabyte long: a macro call, which the scan takes.
        QByteArray big = "BIG_TABLE(";
        while (big.size() < (1 << 20))
            big += "0x12,";
        big += "0x00);\r\n";
        TestEnv::writeFile(d + "/big.c", big);
        w->Explorer->ReadProjectFolder();
        QCOMPARE(w->Editor->Completion->OwnFunctionNames.size(), 10000 + 3); // proto_*, uart_init, zapisz_wartość, BIG_TABLE

        EditorTab *e = editing("x = proto_1234|");
        QVERIFY(e);
        press(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(withCaret(e), QStringLiteral("x = proto_1234(|)"));
        e = editing("x = proto_|");
        press(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(w->Editor->Completion->frmCodeComplete->CodeList->count(), 10000);
        press(Qt::Key_Escape);
        QCOMPARE(withCaret(e), QStringLiteral("x = proto_|"));

        // The megabyte entry is listed cut short and inserted as its name.
        e = editing("BIG|");
        QTest::keyClick(keyTarget(), Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(withCaret(e), QStringLiteral("BIG_TABLE(|)"));
        e = editing("B|");
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        for (int i = 0; i < w->Editor->Completion->frmCodeComplete->CodeList->count(); ++i)
            QVERIFY(w->Editor->Completion->frmCodeComplete->CodeList->item(i)->text().size() <= 201);
        press(Qt::Key_Escape);

        // Completion on a line of a megabyte keeps the line whole.
        QVERIFY(w->Editor->OpenFileInEditor(d + "/big.c"));
        EditorTab *b = tab("big.c");
        QVERIFY(focusEditor(w.get(), b));
        const int length = b->length();
        b->SendScintilla(QsciScintilla::SCI_GOTOPOS, ulong(10));
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(!w->Editor->Completion->frmCodeComplete->isVisible()); // "0x12": a number matches nothing
        QCOMPARE(b->length(), length);
        b->SendScintilla(QsciScintilla::SCI_GOTOPOS, ulong(length - 2));
        QTest::keyClicks(keyTarget(), "sp");
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        press(Qt::Key_Return);
        QCOMPARE(b->length(), length + int(strlen("sprintf()")));
        QVERIFY(b->text().endsWith("0x00);sprintf()\r\n"));
    }

    // The popup's panel resizes the popup by its edges; a top corner and the inside do not.
    void panelResizesByItsEdges_data()
    {
        QTest::addColumn<QString>("where"); // a point of the panel, named by its edges
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("change"); // left, top, right, bottom moved by
        QTest::newRow("right edge") << "right" << int(Qt::SizeHorCursor) << QPoint(40, 0) << QRect(0, 0, 40, 0);
        QTest::newRow("left edge") << "left" << int(Qt::SizeHorCursor) << QPoint(-30, 0) << QRect(-30, 0, 0, 0);
        QTest::newRow("bottom edge") << "bottom" << int(Qt::SizeVerCursor) << QPoint(0, 25) << QRect(0, 0, 0, 25);
        QTest::newRow("top edge") << "top" << int(Qt::SizeVerCursor) << QPoint(0, -20) << QRect(0, -20, 0, 0);
        QTest::newRow("bottom-right corner") << "bottom right" << int(Qt::SizeFDiagCursor) << QPoint(30, 20) << QRect(0, 0, 30, 20);
        QTest::newRow("bottom-left corner") << "bottom left" << int(Qt::SizeBDiagCursor) << QPoint(-30, 20) << QRect(-30, 0, 0, 20);
        QTest::newRow("top-left corner does not resize") << "top left" << int(Qt::ArrowCursor) << QPoint(-30, -20) << QRect();
        QTest::newRow("top-right corner does not resize") << "top right" << int(Qt::ArrowCursor) << QPoint(30, -20) << QRect();
        // Past the popup's smallest size: the dragged edge stops there, the other stays.
        QTest::newRow("right edge stops at the smallest width") << "right" << int(Qt::SizeHorCursor) << QPoint(-1000, 0)
                                                                << QRect(0, 0, -1, 0);
        QTest::newRow("left edge stops at the smallest width") << "left" << int(Qt::SizeHorCursor) << QPoint(1000, 0)
                                                               << QRect(-1, 0, 0, 0);
        QTest::newRow("top edge stops at the smallest height") << "top" << int(Qt::SizeVerCursor) << QPoint(0, 1000)
                                                               << QRect(0, -1, 0, 0);
    }
    void panelResizesByItsEdges()
    {
        QFETCH(QString, where);
        QFETCH(int, cursor);
        QFETCH(QPoint, delta);
        QFETCH(QRect, change);
        QVERIFY(editing("sp|"));
        press(Qt::Key_Space, Qt::ControlModifier);
        TfrmCodeComplete *popup = w->Editor->Completion->frmCodeComplete;
        QVERIFY(popup->isVisible());
        popup->resize(287, 156);
        TTvBsNoneResize *panel = popup->TvBsNoneResize1;
        const int x = where.contains("left") ? 1 : where.contains("right") ? panel->width() - 2 : panel->width() / 2;
        const int y = where.contains("top") ? 1 : where.contains("bottom") ? panel->height() - 2 : panel->height() / 2;
        QTest::mouseMove(panel, QPoint(x, y));
        QCOMPARE(int(panel->cursor().shape()), cursor);
        const QRect before = popup->geometry();
        // -1 in a row stands for "the edge moved until the popup is at its smallest".
        const QSize least = popup->minimumSizeHint().expandedTo(QSize(60, 40));
        change = QRect(change.x() == -1 ? before.width() - least.width() : change.x(),
                       change.y() == -1 ? before.height() - least.height() : change.y(),
                       change.width() == -1 ? least.width() - before.width() : change.width(), change.height());
        drag(panel, QPoint(x, y), delta);
        const QRect got = popup->geometry();
        QCOMPARE(QRect(got.left() - before.left(), got.top() - before.top(), got.right() - before.right(),
                       got.bottom() - before.bottom()),
                 change);
        QVERIFY(got.width() >= least.width() && got.height() >= least.height());
        // Leaving the panel gives the default cursor back.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(panel, &leave);
        QCOMPARE(int(panel->cursor().shape()), int(Qt::ArrowCursor));
    }

    // The same drags with the real pointer on an X server with a window manager (openbox): the
    // popup is an override-redirect window the manager does not size, so the panel must. Run by
    // tests/common/openbox-session.sh (the tst_completion_ui_openbox test).
    void panelResizesUnderWindowManager_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<QRect>("change");
        QTest::newRow("bottom-right corner") << "bottom right" << int(Qt::SizeFDiagCursor) << QPoint(60, 40) << QRect(0, 0, 60, 40);
        QTest::newRow("right edge") << "right" << int(Qt::SizeHorCursor) << QPoint(50, 0) << QRect(0, 0, 50, 0);
        QTest::newRow("left edge") << "left" << int(Qt::SizeHorCursor) << QPoint(-40, 0) << QRect(-40, 0, 0, 0);
        QTest::newRow("bottom edge") << "bottom" << int(Qt::SizeVerCursor) << QPoint(0, 30) << QRect(0, 0, 0, 30);
        QTest::newRow("top edge") << "top" << int(Qt::SizeVerCursor) << QPoint(0, -25) << QRect(0, -25, 0, 0);
        QTest::newRow("bottom-left corner") << "bottom left" << int(Qt::SizeBDiagCursor) << QPoint(-30, 20) << QRect(-30, 0, 0, 20);
        QTest::newRow("top-left corner does not resize") << "top left" << int(Qt::ArrowCursor) << QPoint(-30, -20) << QRect();
    }
    void panelResizesUnderWindowManager()
    {
        if (qEnvironmentVariable("TORVANE_OPENBOX") != QLatin1String("1") || QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server with openbox (tests/common/openbox-session.sh)");
        QFETCH(QString, where);
        QFETCH(int, cursor);
        QFETCH(QPoint, delta);
        QFETCH(QRect, change);
        auto xdotool = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("xdotool"), args);
            // The window keeps handling what the pointer does meanwhile.
            QElapsedTimer t;
            t.start();
            while (p.state() != QProcess::NotRunning && !p.waitForFinished(5) && t.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        // Not "--sync": it waits for a motion that never comes when the pointer is there already.
        auto moveTo = [&](const QPoint &g) {
            return xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())})
                   && QTest::qWaitFor([g] { return QCursor::pos() == g; }, 30000);
        };
        QVERIFY(editing("sp|"));
        press(Qt::Key_Space, Qt::ControlModifier);
        TfrmCodeComplete *popup = w->Editor->Completion->frmCodeComplete;
        QVERIFY(popup->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(popup, 30000));
        popup->resize(287, 156);
        QTRY_COMPARE_WITH_TIMEOUT(popup->size(), QSize(287, 156), 30000);
        TTvBsNoneResize *panel = popup->TvBsNoneResize1;
        QVERIFY(popup->windowHandle()->flags() & Qt::Popup);
        const int x = where.contains("left") ? 1 : where.contains("right") ? panel->width() - 2 : panel->width() / 2;
        const int y = where.contains("top") ? 1 : where.contains("bottom") ? panel->height() - 2 : panel->height() / 2;
        const QPoint from = panel->mapToGlobal(QPoint(x, y));
        // Into the popup from its middle, then onto the band: the cursor tells the edge.
        QVERIFY(moveTo(panel->mapToGlobal(panel->rect().center())));
        QVERIFY(moveTo(from));
        QTRY_COMPARE_WITH_TIMEOUT(int(panel->cursor().shape()), cursor, 30000);
        const QRect before = popup->geometry();
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QVERIFY(moveTo(from + delta / 2));
        QVERIFY(moveTo(from + delta));
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE_WITH_TIMEOUT(QRect(popup->geometry().left() - before.left(), popup->geometry().top() - before.top(),
                                        popup->geometry().right() - before.right(), popup->geometry().bottom() - before.bottom()),
                                  change, 30000);
        QVERIFY(popup->isVisible());
    }

    void panelBands_data()
    {
        QTest::addColumn<int>("gripSize");
        QTest::addColumn<int>("kept");
        QTest::newRow("1 becomes 3") << 1 << 3;
        QTest::newRow("500 becomes 100") << 500 << 100;
        QTest::newRow("40 stays") << 40 << 40;
    }
    void panelBands()
    {
        QFETCH(int, gripSize);
        QFETCH(int, kept);
        QWidget form;
        form.resize(200, 120);
        auto *panel = new TTvBsNoneResize(&form);
        panel->setGeometry(0, 0, 200, 120);
        panel->setSizeGripSize(gripSize);
        QCOMPARE(panel->SizeGripSize(), kept);
        // With both bands at 0 the minimum of 3 pixels is the band: a press 2 pixels in from the
        // left edge resizes by it, 3 pixels in does not.
        QCOMPARE(panel->hitTest(QPoint(2, 60)), int(TTvBsNoneResize::Left));
        QCOMPARE(TTvBsNoneResize::sizeCommand(panel->hitTest(QPoint(2, 60))), 0xF001);
        QCOMPARE(panel->hitTest(QPoint(3, 60)), 0);
        panel->setSidesResizeHeight(10);
        QCOMPARE(panel->hitTest(QPoint(9, 60)), int(TTvBsNoneResize::Left));
        QCOMPARE(TTvBsNoneResize::sizeCommand(panel->hitTest(QPoint(1, 1))), 0);

        // Over a maximised form neither the cursor nor the size changes.
        form.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY(form.isMaximized());
        panel->setGeometry(form.rect());
        const QRect size = form.geometry();
        QTest::mouseMove(panel, QPoint(panel->width() - 1, panel->height() / 2));
        QCOMPARE(int(panel->cursor().shape()), int(Qt::ArrowCursor));
        drag(panel, QPoint(panel->width() - 1, panel->height() / 2), QPoint(-50, 0));
        QCOMPARE(form.geometry(), size);
    }

    // AutoSize fits the panel to its parent, and keeps it fitted when the parent is resized.
    void panelAutoSize()
    {
        QWidget form;
        form.resize(200, 120);
        auto *panel = new TTvBsNoneResize(&form);
        panel->setGeometry(15, 0, 50, 40);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        panel->setAutoSize(true);
        QCOMPARE(panel->geometry(), QRect(0, 0, 200, 120));
        form.resize(320, 90);
        QCOMPARE(panel->geometry(), QRect(0, 0, 320, 90));
        panel->setAutoSize(false);
        form.resize(100, 50);
        QCOMPARE(panel->geometry(), QRect(0, 0, 320, 90));
    }

    // The popup's size is kept: after a close, and after the program starts again. Its place
    // is under the caret every time.
    void popupSizeIsKept()
    {
        EditorTab *e = editing("sp|");
        QVERIFY(e);
        press(Qt::Key_Space, Qt::ControlModifier);
        TfrmCodeComplete *popup = w->Editor->Completion->frmCodeComplete;
        popup->resize(287, 156);
        TTvBsNoneResize *panel = popup->TvBsNoneResize1;
        drag(panel, QPoint(panel->width() - 2, panel->height() - 2), QPoint(60, 40));
        QCOMPARE(popup->size(), QSize(347, 196));
        press(Qt::Key_Escape);

        auto caretBelow = [](EditorTab *ed) {
            const long pos = ed->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
            return ed->viewport()->mapToGlobal(QPoint(int(ed->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, pos)),
                                                      int(ed->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos))));
        };
        e = editing("\r\n\r\n    sp|");
        press(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(popup->size(), QSize(347, 196));
        const QPoint caret = caretBelow(e);
        QCOMPARE(popup->x(), caret.x());
        QVERIFY(popup->y() > caret.y() && popup->y() < caret.y() + 40);
        press(Qt::Key_Escape);

        // The next start of the program.
        w->Editor->SaveAllTabs();
        w.reset();
        startWithProject();
        e = editing("sp|");
        QVERIFY(e);
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        QCOMPARE(w->Editor->Completion->frmCodeComplete->size(), QSize(347, 196));
        press(Qt::Key_Escape);
    }

    // Not a check: under Xvfb, scripts/screenshot-completion.sh sets TORVANE_SHOT to a PNG path
    // and this draws the popup over an editor tab into it.
    void screenshot()
    {
        const QString shot = qEnvironmentVariable("TORVANE_SHOT");
        if (shot.isEmpty())
            QSKIP("TORVANE_SHOT names no file");
        TestEnv::writeFile(d + "/main.c", "#include <avr/io.h>\r\n#include \"lib/uart.h\"\r\n\r\nint main(void)\r\n{\r\n"
                                          "    uart_init(9600);\r\n    DDRB |= 1;\r\n    while (1) {\r\n        PORTB ^= 1;\r\n"
                                          "        _delay_ms(500);\r\n    }\r\n}\r\n");
        w->showMaximized();
        w->OpenMainProject(d);
        EditorTab *e = tab("main.c");
        QVERIFY(e && focusEditor(w.get(), e));
        e->setCursorPosition(5, 20); // after "uart_init(9600);"
        press(Qt::Key_Return);
        QTest::keyClicks(e, "s");
        press(Qt::Key_Space, Qt::ControlModifier);
        QVERIFY(w->Editor->Completion->frmCodeComplete->isVisible());
        QTest::qWait(500);
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(screen.save(shot, "PNG"));
    }
};

TV_TEST_MAIN(TestCompletionUi, QApplication)
#include "tst_completion_ui.moc"
