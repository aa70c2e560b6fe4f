// Editor tabs on the real window: which files open and how, captions, change tracking, closing,
// the file watcher, UTF-8, comments, font size, find, printing, pictures, listings, colours,
// styling and folding, and the window's keys inside the editor.
#include "ExplorerPane.h"
#include "CMemoStyler.h"
#include "EditorTab.h"
#include "HexListing.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPrinter>
#include <QTabBar>

#include <cmath>

using namespace WindowFixture;

namespace {
// Moves the file's modification time forward, as an outside editor's save would.
void touchLater(const QString &path, const QByteArray &content)
{
    // The file is written first and then its modification time is set five seconds ahead. A
    // watcher that compares timestamps therefore sees a newer file, even when the write lands
    // within the same second as the tab's own load.
    TestEnv::writeFile(path, content);
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
}
// WCAG 2 relative luminance and contrast ratio.
double luminance(QRgb c)
{
    // Turns one 0–255 sRGB channel into linear light. Small values are divided by 12.92, and the
    // rest go through the 2.4 power curve.
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The channel weights sum to 1, so white gives 1.0 and black gives 0.0.
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}
double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour always goes on top, so the ratio is at least 1 and the argument order
    // does not matter. Worked case: white on black gives (1 + 0.05) / (0 + 0.05) = 21, and any
    // colour against itself gives 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The contrast of a line's text as painted: its most common colour is the background, and the
// glyph pixels that stand out most from it carry the text colour.
double paintedContrast(EditorTab *e, const QImage &shot, int line)
{
    // Scintilla positions are byte offsets. The line's start and end give both the vertical place
    // and the horizontal span of its text.
    const long pos = e->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, ulong(line));
    const long end = e->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, ulong(line));
    const int top = int(e->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos));
    const int height = int(e->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, ulong(line)));
    // From the third character on, clear of the caret at the line's start.
    const int left = int(e->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, pos + 3));
    const int right = int(e->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, end)) - 1;
    // Scintilla reports coordinates in logical pixels, but the grabbed image may hold more pixels
    // per logical pixel. Every coordinate is scaled by this ratio before any pixel is read.
    const qreal dpr = shot.devicePixelRatio();
    // Inside the line, clear of a frame drawn round it.
    const QRect area(QPointF(left * dpr, (top + 3) * dpr).toPoint(), QPointF(right * dpr, (top + height - 3) * dpr).toPoint());
    // Alpha is masked off, so the same RGB with different alpha counts as one colour.
    QHash<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[shot.pixel(x, y) & 0xFFFFFF];
    }
    // Ties keep whichever colour the hash visits first. Black only wins the start value if it is
    // actually present, because `count.value` gives 0 for a missing key.
    QRgb background = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        if (it.value() > count.value(background))
            background = it.key();
    }
    // Starts at 1, the contrast of the background with itself. An area with a single colour
    // therefore reports 1 rather than 0.
    double best = 1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        best = qMax(best, contrast(it.key(), background));
    return best;
}

// Whether some pixel of a line's whole row has the colour.
bool paintedIn(EditorTab *e, const QImage &shot, int line, QRgb colour)
{
    const long pos = e->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, ulong(line));
    // Unlike `paintedContrast`, this scans the full width of the row, margins included, from the
    // line's top down to its text height.
    const int top = int(e->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos) * shot.devicePixelRatio());
    const int height = int(e->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, ulong(line)) * shot.devicePixelRatio());
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Both sides are masked to RGB, so the alpha in the image or in the wanted colour
            // never decides the match.
            if ((shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return true;
        }
    }
    return false;
}

// Each line's fold depth, with "h" on a fold header.
QString foldLevelsOf(EditorTab *e)
{
    QStringList out;
    for (int line = 0; line < e->lines(); ++line) {
        // Scintilla packs the depth and the flags into one value. The number mask minus
        // `SC_FOLDLEVELBASE` gives the plain depth: a line at base is 0, one level inside is 1.
        const long level = e->SendScintilla(QsciScintilla::SCI_GETFOLDLEVEL, ulong(line));
        out << QString::number((level & QsciScintilla::SC_FOLDLEVELNUMBERMASK) - QsciScintilla::SC_FOLDLEVELBASE)
                   + ((level & QsciScintilla::SC_FOLDLEVELHEADERFLAG) ? QStringLiteral("h") : QString());
    }
    // Yields a string such as "0h 1h 2 2 1 0", which the data rows of `foldLevels` compare
    // against.
    return out.join(QLatin1Char(' '));
}
} // namespace

// Drives the real main window. `init` builds a fresh window and a fresh project named "edit" for
// every test function, and `cleanup` tears both down, so no tab, prompt or edit carries from one
// test to the next.
class TestEditor : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    // Owns the window, so `cleanup` can destroy it at a known moment before the prompts go.
    std::unique_ptr<TForm1> w;
    // The project folder returned by `project`. Every file path in the tests is built from it.
    QString d;

    // Finds a tab by its path relative to the project. The name may hold a sub-folder, as in
    // "lib/drv.c", and the result is null when no tab holds that file.
    EditorTab *tab(const QString &name) const { return editorTab(w.get(), d + "/" + name); }

private Q_SLOTS:
    void init()
    {
        // The scripted prompts exist before the window starts, so every question the window asks
        // while opening is answered from the queues rather than by a real dialog.
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
        // The project is opened right away, so each test starts with the project's own tab, which
        // the tests use as "main.c".
        d = project("edit", "[project]\r\n");
        w->OpenMainProject(d);
    }
    void cleanup()
    {
        // The theme is a stored setting: the next test starts in the light one. Switching
        // reopens the project, which would first ask about unsaved tabs.
        if (w && w->Prefs->mnuDarkTheme->isChecked()) {
            // Saving first means the reopen that the theme switch triggers finds no modified tab
            // and asks nothing.
            w->Editor->SaveAllTabs();
            w->Prefs->mnuDarkTheme->trigger();
        }
        // The window is destroyed while the prompts still exist. Anything it asks while closing is
        // still caught.
        w.reset();
        delete prompts;
    }

    void whatOpensAndHow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // none, text, listing, picture
        // Each row names a file and what opening it must give: no tab, an editable text tab, a
        // read-only hex listing, or a picture tab.
        QTest::newRow("C source") << "drv.c" << "text";
        QTest::newRow("upper-case extension") << "OLD.H" << "text";
        QTest::newRow("listing text") << "edit.lss" << "text";
        QTest::newRow("C++ source is not ours") << "drv.cpp" << "none";
        QTest::newRow("no extension") << "Makefile" << "none";
        QTest::newRow("binary image") << "edit.bin" << "listing";
        QTest::newRow("object file") << "drv.o" << "listing";
        QTest::newRow("picture") << "board.png" << "picture";
        // Gets the same text bytes as the other non-PNG rows, so it cannot decode as an image. It
        // must still open a picture tab.
        QTest::newRow("picture that does not decode") << "broken.bmp" << "picture";
    }
    void whatOpensAndHow()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        if (name.endsWith(".png")) {
            QImage img(40, 20, QImage::Format_RGB32);
            img.fill(Qt::red);
            img.save(d + "/" + name);
        } else {
            // The nine bytes mix text with control and high bytes. This shows text kinds keep the
            // bytes after "int x;" and listing kinds dump them all.
            TestEnv::writeFile(d + "/" + name, QByteArray("int x;\x01\x02\xFF", 9));
        }
        const int before = w->Editor->PageControl1->count();
        const bool opened = w->Editor->OpenFileInEditor(d + "/" + name);
        QCOMPARE(opened, kind != "none");
        QCOMPARE(w->Editor->PageControl1->count(), before + (kind == "none" ? 0 : 1));
        if (kind == "text")
            QVERIFY(tab(name) && !tab(name)->isReadOnly() && tab(name)->text().startsWith("int x;"));
        if (kind == "listing") {
            QVERIFY(tab(name) && tab(name)->isReadOnly());
            // Nine bytes give one short line: eight hex pairs, a double space where the ninth
            // would start a new group, then "FF". There is no character column.
            QCOMPARE(tab(name)->text(), QStringLiteral("69 6E 74 20 78 3B 01 02  FF\r\n"));
        }
        if (kind == "picture")
            QVERIFY(qobject_cast<PictureTab *>(w->Editor->PageControl1->currentWidget()));
        // Opening it again only activates its tab.
        if (opened) {
            // Moves to the first tab before reopening. Only then can the check below see that the
            // reopen brought the file's tab to the front.
            w->Editor->PageControl1->setCurrentIndex(0);
            w->Editor->OpenFileInEditor(d + "/" + name);
            QCOMPARE(w->Editor->PageControl1->count(), before + 1);
            // The tooltip holds the full path, so it tells apart files that share a name.
            QCOMPARE(w->Editor->PageControl1->tabToolTip(w->Editor->PageControl1->currentIndex()), d + "/" + name);
        }
    }

    void switchingTabsSelectsTheFile()
    {
        // Two files with the same name in different folders. Selecting the tree item must go by
        // the full path, not by the name.
        TestEnv::writeFile(d + "/lib/uart.c", "int u;");
        TestEnv::writeFile(d + "/uart.c", "int top;");
        w->OpenMainProject(d);
        w->Editor->OpenFileInEditor(d + "/lib/uart.c");
        w->Editor->OpenFileInEditor(d + "/uart.c");
        w->Editor->PageControl1->setCurrentIndex(tabOf(w.get(), d + "/lib/uart.c"));
        // The tree stores paths relative to the project with backslash separators.
        QCOMPARE(w->Explorer->TreeView1->currentItem()->data(0, ProjectTreeView::RelPathRole).toString(), QStringLiteral("lib\\uart.c"));
        QCOMPARE(w->Editor->edProjName->text(), d + "/lib/uart.c");
        w->Editor->PageControl1->setCurrentIndex(tabOf(w.get(), d + "/uart.c"));
        QCOMPARE(w->Explorer->TreeView1->currentItem()->data(0, ProjectTreeView::RelPathRole).toString(), QStringLiteral("uart.c"));
        QCOMPARE(w->Editor->CurrentEditor, tab("uart.c"));
    }

    void vanishedFileIsReportedAndNotWritten()
    {
        prompts->clear();
        // "gone.c" was never written, yet opening still gives a tab. That tab is read-only, and
        // exactly one message reports the failed read.
        QVERIFY(w->Editor->OpenFileInEditor(d + "/gone.c"));
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(prompts->messages[0].text.startsWith("Cannot read "));
        QVERIFY(tab("gone.c")->isReadOnly());
        // Saving all tabs succeeds without creating the missing file.
        QVERIFY(w->Editor->SaveAllTabs());
        QVERIFY(!QFileInfo::exists(d + "/gone.c"));
    }

    // A file that vanishes under its tab (deleted, its folder deleted, renamed in a shell) leaves
    // the tab as the only copy of the text: edits made before or after still mark the tab, and
    // closing asks. Saving never writes the old name again (a renamed main.c would get a twin):
    // Ctrl+S asks where to save, Escape there writes nothing and keeps the text, and the place
    // chosen gets it. With and without the project's stamp source, whose path must not be
    // mistaken for every missing file.
    void vanishedFileKeepsTracking_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("stamp");
        QTest::addColumn<bool>("editBefore");
        // 3 ways of losing the file × with and without the stamp file × edit before or after give
        // 12 rows.
        for (const QString how : {"file deleted", "folder deleted", "renamed outside"}) {
            for (const bool stamp : {false, true}) {
                for (const bool before : {false, true}) {
                    const QString name = how + (stamp ? ", with tv_build.c" : ", without tv_build.c")
                                         + (before ? ", edited before" : ", edited after");
                    QTest::newRow(qPrintable(name)) << how << stamp << before;
                }
            }
        }
    }
    void vanishedFileKeepsTracking()
    {
        QFETCH(QString, how);
        QFETCH(bool, stamp);
        QFETCH(bool, editBefore);
        const QString path = d + "/lib/drv.c";
        TestEnv::writeFile(path, "int drv;\r\n");
        if (stamp)
            TestEnv::writeFile(d + "/tv_build.c", "/* stamp */\r\n");
        QVERIFY(w->Editor->OpenFileInEditor(path));
        EditorTab *e = tab("lib/drv.c");
        QVERIFY(e);
        // Typing always goes to the end of the document, so the text checked after saving ends
        // with exactly what was typed.
        auto type = [e](const char *text) {
            e->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
            QTest::keyClicks(e, QString::fromLatin1(text));
        };
        if (editBefore)
            type("int before;");
        if (how == "file deleted")
            QVERIFY(QFile::remove(path));
        else if (how == "folder deleted")
            QVERIFY(QDir(d + "/lib").removeRecursively());
        else
            QVERIFY(QFile::rename(path, d + "/lib/drv_old.c"));
        // The second refresh checks that a later tick, once the loss is seen, neither clears the
        // changed state nor asks about reloading.
        w->Editor->RefreshFiles();
        w->Editor->RefreshFiles();
        if (!editBefore)
            type("int after;");
        // A `changeState` of 1 is what the tab holds after typing; `saveAs` expects 0 after a
        // save.
        QCOMPARE(e->changeState, 1);
        QVERIFY(w->Editor->PageControl1->tabText(w->Editor->PageControl1->indexOf(e)).startsWith('*'));
        QVERIFY(w->actSaveAll->isEnabled());
        for (const QString &asked : prompts->messageTexts())
            QVERIFY2(!asked.contains("Reload"), qPrintable(asked)); // nothing on disk to reload
        // `QVERIFY` inside a lambda only returns from the lambda, so a failure here still reports
        // but does not stop the test function.
        auto nothingWritten = [&] {
            QVERIFY(!QFileInfo::exists(path));
            if (how == "renamed outside")
                QCOMPARE(TestEnv::readFile(d + "/lib/drv_old.c"), QByteArray("int drv;\r\n"));
        };
        // Ctrl+S asks where to save, starting at the file's old place; Escape writes nothing.
        QVERIFY(focusEditor(w.get(), e));
        QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier);
        // Exactly one file dialog is asked for. The queue holds no file answer, so the dialog
        // behaves as if Escape were pressed.
        QCOMPARE(prompts->files.size(), 1);
        QCOMPARE(prompts->files[0].mode, Prompt::FileMode::SaveFile);
        // The dialog starts at the vanished file's full old path, not at its folder.
        QCOMPARE(prompts->files[0].startFolder, path);
        nothingWritten();
        QCOMPARE(e->changeState, 1);
        // Closing asks; Yes asks where again, and the place chosen gets the text.
        prompts->messageAnswers << int(Prompt::Yes);
        prompts->fileAnswers << d + "/drv_kept.c";
        w->Editor->CloseTab(w->Editor->PageControl1->indexOf(e));
        // The question names only the file name, with two spaces on each side inside the brackets.
        QCOMPARE(prompts->messages.last().text, QStringLiteral("File  [  drv.c  ] is changed, Save it ? "));
        QCOMPARE(prompts->files.size(), 2);
        QVERIFY(!tab("lib/drv.c"));
        // The chosen file is written but not opened in a tab of its own, and the old tab is gone.
        QVERIFY(!tab("drv_kept.c"));
        nothingWritten();
        const QByteArray saved = TestEnv::readFile(d + "/drv_kept.c");
        // The saved text starts with the original line, which proves the tab kept it after the
        // file vanished.
        QVERIFY2(saved.startsWith("int drv;\r\n") && saved.endsWith(editBefore ? "int before;" : "int after;"), saved.constData());
    }

    // Save As from the File menu's key and from the tab's own menu: the text goes to the file
    // chosen, and the tab then shows and watches that file; the old one is not written. Escape in
    // the dialog writes nothing and keeps the text and its changes.
    void saveAs_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("chosen"); // relative to the project; empty: Escape
        QTest::newRow("Ctrl+Shift+S, a new name") << "keys" << "app.c";
        QTest::newRow("the tab's menu, into a sub-folder") << "tab menu" << "src/app.c";
        QTest::newRow("Ctrl+Shift+S, Escape") << "keys" << "";
        QTest::newRow("the tab's menu, Escape") << "tab menu" << "";
    }
    void saveAs()
    {
        QFETCH(QString, from);
        QFETCH(QString, chosen);
        // "src" must exist before one row saves into it.
        QDir().mkpath(d + "/src");
        TestEnv::writeFile(d + "/other.c", "int other;\r\n");
        QVERIFY(w->Editor->OpenFileInEditor(d + "/other.c"));
        // The tab being saved is the project's own "main.c". "other.c" is opened only so another
        // tab can be put in front.
        EditorTab *e = tab("main.c");
        QVERIFY(e);
        w->Editor->PageControl1->setCurrentWidget(e);
        QVERIFY(focusEditor(w.get(), e));
        e->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
        QTest::keyClicks(e, "// kept");
        QCOMPARE(e->changeState, 1);
        // The tab in front is another one when the tab's menu is used: the menu saves its own tab.
        if (from == "tab menu")
            w->Editor->PageControl1->setCurrentWidget(tab("other.c"));
        prompts->clear();
        // An empty row leaves the file queue empty, which the dialog treats as Escape.
        if (!chosen.isEmpty())
            prompts->fileAnswers << d + "/" + chosen;
        if (from == "keys") {
            QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        } else {
            QTabBar *bar = w->Editor->PageControl1->tabBar();
            // The tab's centre is mapped into window coordinates, because the click is sent to the
            // window's handle rather than to the tab bar.
            const QPoint onTab = bar->mapTo(w.get(), bar->tabRect(w->Editor->PageControl1->indexOf(e)).center());
            QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, onTab);
            QTRY_VERIFY(w->Editor->TabPopup->isVisible());
            QVERIFY(w->Editor->mnuTabSaveAs->isEnabled());
            w->Editor->mnuTabSaveAs->trigger();
            // The popup is closed by hand after triggering the action, so it does not stay open
            // for the following steps.
            w->Editor->TabPopup->close();
        }
        QCOMPARE(prompts->files.size(), 1);
        QCOMPARE(prompts->files[0].startFolder, d + "/main.c");
        // In every row the old file keeps its original content. Save As never writes to the old
        // name.
        QCOMPARE(TestEnv::readFile(d + "/main.c"), QByteArray("int main(void) { return 0; }\r\n"));
        if (chosen.isEmpty()) {
            QCOMPARE(e->filePath(), d + "/main.c");
            QCOMPARE(e->changeState, 1);
            QVERIFY(e->text().endsWith("// kept"));
            QVERIFY(w->actSaveAll->isEnabled());
            return;
        }
        const QString now = d + "/" + chosen;
        QCOMPARE(TestEnv::readFile(now), QByteArray("int main(void) { return 0; }\r\n// kept"));
        QCOMPARE(e->filePath(), now);
        QCOMPARE(e->changeState, 0);
        const int index = w->Editor->PageControl1->indexOf(e);
        // The caption shows only the file name, so "src/app.c" also shows as "app.c".
        QCOMPARE(w->Editor->PageControl1->tabText(index), QStringLiteral("app.c"));
        QCOMPARE(w->Editor->PageControl1->tabToolTip(index), now);
        // The open-file list swaps the old path for the new one, so the old file would open in a
        // new tab.
        QVERIFY(w->Editor->OpenFiles.contains(now) && !w->Editor->OpenFiles.contains(d + "/main.c"));
        QVERIFY(!w->actSaveAll->isEnabled());
        // Opening the new file finds its tab; the old file opens a tab of its own.
        QVERIFY(w->Editor->OpenFileInEditor(now));
        QCOMPARE(w->Editor->PageControl1->currentWidget(), e);
        // The watcher follows the new file, not the old one.
        touchLater(d + "/main.c", "int main(void) { return 5; }\r\n");
        w->Editor->RefreshFiles();
        QCOMPARE(e->text(), QStringLiteral("int main(void) { return 0; }\r\n// kept"));
        touchLater(now, "int app;\r\n");
        w->Editor->RefreshFiles();
        // The tab is unmodified after the save, so the newer file replaces its text without any
        // question.
        QCOMPARE(e->text(), QStringLiteral("int app;\r\n"));
    }

    // A file with a NUL byte opens read-only and keeps every byte: the editor's text would end
    // at the NUL, and a save would cut the file there.
    void nulByteKeepsEveryByte()
    {
        static const char raw[] = "int table[] = { 1, \0 2, 3 }; /* after the NUL byte */";
        // `sizeof` counts the literal's closing NUL, hence the `- 1`. The embedded NUL at offset
        // 19 is kept because the length is given explicitly.
        const QByteArray bytes(raw, sizeof raw - 1);
        TestEnv::writeFile(d + "/nul.c", bytes);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/nul.c"));
        EditorTab *e = tab("nul.c");
        QVERIFY(e->isReadOnly());
        // The NUL shows as the visible symbol U+2400, so the text does not end there.
        QCOMPARE(e->text(), QString::fromUtf8("int table[] = { 1, \u2400 2, 3 }; /* after the NUL byte */"));
        QVERIFY2(w->Console->mConsole->toPlainText().contains("nul.c holds a NUL byte at offset 19"), qPrintable(w->Console->mConsole->toPlainText()));
        QTest::keyClicks(e, "x");
        // The tab is read-only, so the typed "x" changes nothing and the tab is never marked.
        QCOMPARE(e->changeState, 0);
        QVERIFY(w->Editor->SaveAllTabs());
        // Save All leaves the file byte for byte as it was, NUL included.
        QCOMPARE(TestEnv::readFile(d + "/nul.c"), bytes);
    }

    void captionsAndSaving()
    {
        TestEnv::writeFile(d + "/a_rather_long_file_name_for_a_tab.c", "int a;\r\n");
        w->Editor->OpenFileInEditor(d + "/a_rather_long_file_name_for_a_tab.c");
        // Long names are cut to their first 10 characters plus "...": "a_rather_l".
        QCOMPARE(w->Editor->PageControl1->tabText(w->Editor->PageControl1->currentIndex()), QStringLiteral("a_rather_l..."));
        EditorTab *m = tab("main.c");
        QVERIFY(!w->actSaveAll->isEnabled());
        m->setText("int main(void) { return 1; }\r\n");
        // A leading "*" marks a modified tab. It goes away again after saving.
        QCOMPARE(w->Editor->PageControl1->tabText(w->Editor->PageControl1->indexOf(m)), QStringLiteral("*main.c"));
        QVERIFY(w->actSaveAll->isEnabled());
        QVERIFY(w->Editor->SaveAllTabs());
        QCOMPARE(TestEnv::readFile(d + "/main.c"), QByteArray("int main(void) { return 1; }\r\n"));
        QCOMPARE(w->Editor->PageControl1->tabText(w->Editor->PageControl1->indexOf(m)), QStringLiteral("main.c"));
        QVERIFY(!w->actSaveAll->isEnabled());
    }

    void closingTabs()
    {
        TestEnv::writeFile(d + "/other.c", "int o;\r\n");
        w->Editor->OpenFileInEditor(d + "/other.c");
        // Unmodified: closes without a question.
        w->Editor->CloseTab(w->Editor->PageControl1->indexOf(tab("other.c")));
        QVERIFY(prompts->messages.isEmpty());
        QVERIFY(!tab("other.c"));
        // Modified: asked about that file, saved on Yes.
        w->Editor->OpenFileInEditor(d + "/other.c");
        tab("other.c")->setText("int changed;");
        // "main.c" is also changed, so Save All must stay enabled after "other.c" is saved and
        // closed.
        tab("main.c")->setText("int also_changed;");
        prompts->messageAnswers << int(Prompt::Yes);
        w->Editor->CloseTab(w->Editor->PageControl1->indexOf(tab("other.c")));
        QCOMPARE(prompts->messages.last().text, QStringLiteral("File  [  other.c  ] is changed, Save it ? "));
        QCOMPARE(TestEnv::readFile(d + "/other.c"), QByteArray("int changed;"));
        QVERIFY2(w->actSaveAll->isEnabled(), "main.c is still modified");
        // The last tab stays.
        prompts->clear();
        // Only "main.c" is left. Closing it is refused with a message, even though it is modified,
        // and the tab count stays at 1.
        w->Editor->CloseTab(0);
        QCOMPARE(w->Editor->PageControl1->count(), 1);
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Tej zakładki nie da się zamknąć"));
    }

    void fileWatcher_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("shows");
        // -1 queues no answer, because an unmodified tab must not ask at all.
        QTest::newRow("unmodified tab reloads without asking") << false << -1 << "from outside";
        QTest::newRow("modified tab, user keeps the edits") << true << int(Prompt::No) << "my edits";
        QTest::newRow("modified tab, user reloads") << true << int(Prompt::Yes) << "from outside";
    }
    void fileWatcher()
    {
        QFETCH(bool, modified);
        QFETCH(int, answer);
        QFETCH(QString, shows);
        EditorTab *m = tab("main.c");
        if (modified)
            m->setText("my edits");
        if (answer >= 0)
            prompts->messageAnswers << answer;
        touchLater(d + "/main.c", "from outside");
        w->Editor->RefreshFiles();
        // "No" keeps the edits in the tab, but nothing is written. In every row the file on disk
        // still holds the outside text.
        QCOMPARE(m->text(), shows);
        QCOMPARE(prompts->messages.size(), modified ? 1 : 0);
        QCOMPARE(TestEnv::readFile(d + "/main.c"), QByteArray("from outside"));
        // The next tick sees nothing new.
        w->Editor->RefreshFiles();
        QCOMPARE(prompts->messages.size(), modified ? 1 : 0);
    }

    void stampSourceReloadsUntracked()
    {
        TestEnv::writeFile(d + "/tv_build.c", "old stamp");
        w->Editor->OpenFileInEditor(d + "/tv_build.c");
        // The tab is edited, yet the newer stamp file replaces the edit without asking.
        tab("tv_build.c")->setText("edited");
        touchLater(d + "/tv_build.c", "new stamp");
        w->Editor->RefreshFiles();
        QCOMPARE(tab("tv_build.c")->text(), QStringLiteral("new stamp"));
        // The tab ends with `changeState` -1, not the 1 of an edited tab or the 0 of a saved one.
        QCOMPARE(tab("tv_build.c")->changeState, -1);
        QVERIFY(prompts->messages.isEmpty());
    }

    void encodings_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("saved"); // after appending "!"
        // With the UTF-8 option the BOM is dropped on load and not written back on save. Without
        // it the BOM is kept.
        QTest::newRow("UTF-8 option drops the BOM") << true << QByteArray("\xEF\xBB\xBFint \xC5\xBC;") << QString::fromUtf8("int ż;")
                                                    << QByteArray("int \xC5\xBC;!");
        QTest::newRow("without the option the BOM stays") << false << QByteArray("\xEF\xBB\xBFint \xC5\xBC;") << QString::fromUtf8("int ż;")
                                                          << QByteArray("\xEF\xBB\xBFint \xC5\xBC;!");
        // Files from the Windows build are in its code page (ini_codepage, Windows-1250 by default).
        QTest::newRow("code-page file shows its Polish letters and stays in the code page")
            << false << QByteArray("char *s = \"zaka\xBF \xB3\xF3" "d\x9F\";") << QString::fromUtf8("char *s = \"zakaż łódź\";")
            << QByteArray("char *s = \"zaka\xBF \xB3\xF3" "d\x9F\";!");
        QTest::newRow("code-page file with the option is saved as UTF-8")
            << true << QByteArray("char c = '\xB3';") << QString::fromUtf8("char c = 'ł';") << QByteArray("char c = '\xC5\x82';!");
    }
    void encodings()
    {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QByteArray, saved);
        // The option must be set before opening, because the file is decoded on load.
        w->Prefs->mnuUtf8->setChecked(utf8);
        TestEnv::writeFile(d + "/enc.c", bytes);
        w->Editor->OpenFileInEditor(d + "/enc.c");
        QCOMPARE(tab("enc.c")->text(), text);
        tab("enc.c")->append("!");
        QVERIFY(w->Editor->SaveAllTabs());
        QCOMPARE(TestEnv::readFile(d + "/enc.c"), saved);
        // Reset so the following tests open files without the option.
        w->Prefs->mnuUtf8->setChecked(false);
    }

    void commentToggle_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Lines are commented at column 0, and indentation ends up after the slashes.
        QTest::newRow("comment at column 0") << "  a();\r\nb();\r\n" << "//  a();\r\n//b();\r\n";
        // When every selected line is commented, only the "//" is removed. "  // a();" becomes "
        // a();", with two spaces before and the one after the slashes.
        QTest::newRow("indented comments lose only the slashes") << "  // a();\r\n\t//b();\r\n" << "   a();\r\n\tb();\r\n";
        // A mix of commented and plain lines is commented as a whole, so an existing "//" gains a
        // second one.
        QTest::newRow("mixed lines are commented") << "// a();\r\nb();\r\n" << "//// a();\r\n//b();\r\n";
    }
    void commentToggle()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        EditorTab *m = tab("main.c");
        m->setText(before);
        m->setSelection(0, 0, 1, 2);
        w->Editor->CommentUncomment();
        QCOMPARE(m->text(), after);
    }

    void fontSize_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("error");
        // Out-of-range or non-numeric input leaves the size at 10, the value this test writes back
        // after each row.
        QTest::newRow("6 is too small") << "6" << 10 << true;
        QTest::newRow("39 is too large") << "39" << 10 << true;
        QTest::newRow("not a number") << "big" << 10 << true;
        QTest::newRow("7 is the least") << "7" << 7 << false;
        QTest::newRow("38 is the most") << "38" << 38 << false;
    }
    void fontSize()
    {
        QFETCH(QString, typed);
        QFETCH(int, size);
        QFETCH(bool, error);
        prompts->inputAnswers << typed;
        w->Editor->FontSizeClick();
        QCOMPARE(prompts->inputs.last().instruction, QStringLiteral("Get font size:"));
        QCOMPARE(w->Editor->EditorFontSize, size);
        // The size is stored under [project] fontsize in the data folder's ini file. The console
        // font follows it too.
        QCOMPARE(IniReadInt(dataDir() + "torvane.ini", "project", "fontsize", 0), size);
        QCOMPARE(!prompts->messages.isEmpty() && prompts->messages.last().text == "Invalid font size ! (range: 7-38)", error);
        QCOMPARE(w->Console->mConsole->font().pointSize(), size);
        // Written back to 10, so the next row and the next test start from the same size.
        IniWriteInt(dataDir() + "torvane.ini", "project", "fontsize", 10);
    }

    void findTakesThePasteKey()
    {
        QCOMPARE(w->actPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
        w->Editor->ShowFind(false);
        // While the Find window is open, Paste gives up Ctrl+V.
        QVERIFY(w->actPaste->shortcut().isEmpty());
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() == "Find")
                top->close();
        }
        // `QTRY_COMPARE` waits for the shortcut to come back, because the restore follows the
        // window's close rather than happening at once.
        QTRY_COMPARE(w->actPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    }

    void printsToPdf()
    {
        const QString pdf = TestEnv::home() + "/print.pdf";
        QFile::remove(pdf);
        // The hook replaces the print dialog. It sends the output to a PDF file and returns true,
        // so printing goes ahead.
        EditorArea::PrintSetup = [pdf](QPrinter *p) {
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(pdf);
            return true;
        };
        w->Editor->PageControl1->setCurrentIndex(w->Editor->PageControl1->indexOf(tab("main.c")));
        w->Editor->PrintClick();
        // A PDF file always starts with "%PDF", so this proves a document was written.
        QVERIFY(TestEnv::readFile(pdf).startsWith("%PDF"));
        // The hook is static. It is cleared so later tests print through the normal path.
        EditorArea::PrintSetup = nullptr;
    }

    void pictureFit_data()
    {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("placed");
        // 50×31 in a 100 box keeps its size. The left edge is (100 − 50) / 2 = 25, and the top is
        // (100 − 31) / 2 = 34.5, rounded half to even to 34.
        QTest::newRow("small: natural size, halves to even") << QSize(100, 100) << QSize(50, 31) << QRect(25, 34, 50, 31);
        // Fitted to 90, the box less 10, it becomes 90×45. Its top is (100 − 45) / 2 = 27.5,
        // rounded half to even to 28.
        QTest::newRow("wide: fits the width") << QSize(100, 100) << QSize(200, 100) << QRect(0, 28, 90, 45);
        // 100×300 fitted to a height of 90 becomes 30×90, with left (100 − 30) / 2 = 35.
        QTest::newRow("tall: fits the height") << QSize(100, 100) << QSize(100, 300) << QRect(35, 0, 30, 90);
        // Only the side that was fitted first is centred, as the rule says.
        QTest::newRow("wide but the height limits") << QSize(300, 50) << QSize(400, 100) << QRect(0, 5, 160, 40);
        // A picture exactly 10 smaller than the box keeps its size and sits 5 in from each side.
        QTest::newRow("exactly the box less 10") << QSize(110, 60) << QSize(100, 50) << QRect(5, 5, 100, 50);
    }
    void pictureFit()
    {
        QFETCH(QSize, box);
        QFETCH(QSize, picture);
        QFETCH(QRect, placed);
        QCOMPARE(PictureTab::fit(box.width(), box.height(), picture.width(), picture.height()), placed);
    }

    void hexListing_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("listing");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("one full line") << QByteArray("ABCDEFGH\x20\x21\x7F\x80\x00\x0A\xFFz", 16)
                                       << QByteArray("41 42 43 44 45 46 47 48  20 21 7F 80 00 0A FF 7A   ABCDEFGH .!\x7F....z\r\n");
        QTest::newRow("short last line") << QByteArray("0123456789ABCDEFxyz")
                                         << QByteArray("30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46   01234567 89ABCDEF\r\n"
                                                       "78 79 7A\r\n");
        // The double space after the eighth pair appears even when the line holds a ninth byte
        // alone.
        QTest::newRow("ninth byte gap on a short line") << QByteArray("123456789") << QByteArray("31 32 33 34 35 36 37 38  39\r\n");
    }
    void hexListing()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, listing);
        QCOMPARE(HexListing::list(data), listing);
    }

    void stylerColoursTheElements_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("word"); // first occurrence is checked
        QTest::addColumn<int>("style");
        QTest::newRow("keyword") << "volatile uint8_t x;" << "uint8_t" << int(CMemoStyler::Keywords);
        QTest::newRow("preprocessor") << "#include <avr/io.h>" << "#include" << int(CMemoStyler::Preprocessor);
        QTest::newRow("conditional define") << "#warning check" << "#warning" << int(CMemoStyler::ConditionalDefines);
        QTest::newRow("register") << "PORTB |= 1;" << "PORTB" << int(CMemoStyler::Registers);
        QTest::newRow("loop") << "while (1) {}" << "while" << int(CMemoStyler::Loops);
        // "for" inside quotes keeps the string style, not the loop style.
        QTest::newRow("string") << "s = \"for\";" << "\"for\"" << int(CMemoStyler::StringLiteral);
        QTest::newRow("char") << "c = 'x';" << "'x'" << int(CMemoStyler::CharLiteral);
        QTest::newRow("number") << "x = 0x1F;" << "0x1F" << int(CMemoStyler::Number);
        QTest::newRow("line comment") << "x; // for int" << "// for int" << int(CMemoStyler::Comment);
        QTest::newRow("block comment over lines") << "/* a\r\nint b */ int c;" << "int b" << int(CMemoStyler::Comment);
        QTest::newRow("after a block comment") << "/* a\r\nb */ int c;" << "int c" << int(CMemoStyler::Keywords);
        QTest::newRow("symbol") << "a = b;" << "=" << int(CMemoStyler::Symbols);
        QTest::newRow("plain word") << "counter = 1;" << "counter" << int(CMemoStyler::Default);
    }
    void stylerColoursTheElements()
    {
        QFETCH(QString, code);
        QFETCH(QString, word);
        QFETCH(int, style);
        EditorTab *m = tab("main.c");
        m->setText(code);
        // Styles the whole document now, from 0 to -1 (the end), instead of waiting for painting.
        m->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        // Scintilla positions are bytes, so the offset is taken in UTF-8 rather than in
        // characters.
        const int at = code.toUtf8().indexOf(word.toUtf8());
        QCOMPARE(int(m->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, long(at))), style);
    }

    void ownFunctionsAreRefillable()
    {
        EditorTab *m = tab("main.c");
        m->setText("blink_led();");
        // The function list is filled after the text is set. The colourise call then applies the
        // new list to text already in the editor.
        m->styler()->setOwnFunctions({"blink_led"});
        m->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        QCOMPARE(int(m->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 0L)), int(CMemoStyler::OwnFunctions));
    }

    // What the editor paints with, for each element group, in each theme.
    void themeColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void themeColours()
    {
        QFETCH(bool, dark);
        // The theme switch reopens the project, so the "main.c" tab is looked up only after this,
        // not before.
        if (dark)
            w->Prefs->mnuDarkTheme->trigger(); // reopens the project, so the tab is rebuilt
        QCOMPARE(w->Prefs->mnuDarkTheme->isChecked(), dark);
        struct Row {
            const char *element, *word, *light, *darkColour;
            bool bold;
        };
        const Row rows[] = {
            {"keyword", "uint8_t", "#A600A6", "#EA00EA", true},
            {"preprocessor word", "#include", "#A600A6", "#EA00EA", true},
            {"conditional define", "#warning", "#A600A6", "#EA00EA", true},
            {"character literal", "'x'", "#0000FF", "#9DCEFF", false},
            {"string literal", "\"s\"", "#0000FF", "#9DCEFF", false},
            {"symbol", ";", "#0000FF", "#80FF80", true},
            {"comment", "// note", "#008040", "#808080", false},
            {"block comment", "/* b */", "#008040", "#808080", false},
            {"number", "0x1F", "#8000FF", "#FF80FF", true},
            {"register", "PORTB", "#000000", "#E0E0E0", true},
            {"loop keyword", "while", "#000000", "#E0E0E0", true},
            {"plain word", "counter", "#000000", "#E0E0E0", false},
        };
        EditorTab *m = tab("main.c");
        QVERIFY(m);
        // Every word in the rows occurs in this text, and the row's expected style is at its first
        // occurrence. The first ";" follows 'x', and the first "while" is the loop.
        const QByteArray code = "#include <io.h>\r\n#warning w\r\nvolatile uint8_t counter = 'x';\r\n"
                                "PORTB = 0x1F; /* b */ while (p(\"s\")); // note\r\n";
        // The code is ASCII, so byte offsets in the byte array equal Scintilla's byte positions.
        m->setText(QString::fromLatin1(code));
        m->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        for (const Row &r : rows) {
            const int at = code.indexOf(r.word);
            QVERIFY2(at >= 0, r.element);
            const long style = m->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, ulong(at));
            // Scintilla keeps colours as 0xBBGGRR.
            const long bgr = m->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, ulong(style));
            // Red is the low byte and blue the high byte: 0xA600A6 reads as red A6, green 00, blue
            // A6.
            const QColor painted(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
            QVERIFY2(painted == QColor(dark ? r.darkColour : r.light),
                     qPrintable(QStringLiteral("%1 is painted in %2").arg(r.element, painted.name())));
            // Bold is a weight from 600 up (QScintilla passes Qt's weights negated).
            const long weight = m->SendScintilla(QsciScintilla::SCI_STYLEGETWEIGHT, ulong(style));
            QVERIFY2((qAbs(weight) >= 600) == r.bold, qPrintable(QStringLiteral("%1 has the weight %2").arg(r.element).arg(weight)));
        }
    }

    // The dark theme's current-line band must not hide grey comments: their contrast on the
    // current line, as painted, stays close to their contrast on the plain paper.
    void darkCurrentLineKeepsCommentsLegible()
    {
        w->Prefs->mnuDarkTheme->trigger();
        QVERIFY(w->Prefs->mnuDarkTheme->isChecked());
        EditorTab *m = tab("main.c");
        QVERIFY(m);
        m->setText("// ########\r\n// ########\r\n");
        // Zoom is set before the grab, so the glyphs are painted at that size.
        m->zoomTo(14); // glyph strokes wide enough to hold their own colour
        QVERIFY(focusEditor(w.get(), m));
        m->setCursorPosition(0, 0);
        // Painted now, so the grab below shows the current state.
        m->viewport()->repaint();
        const QImage shot = m->viewport()->grab().toImage();
        const double current = paintedContrast(m, shot, 0), plain = paintedContrast(m, shot, 1);
        // The current line is still marked in the theme's colour.
        QVERIFY(paintedIn(m, shot, 0, qRgb(0x1B, 0x22, 0x83)));
        QVERIFY(!paintedIn(m, shot, 1, qRgb(0x1B, 0x22, 0x83)));
        QVERIFY2(plain > 3.5, qPrintable(QString::number(plain))); // #808080 on #23272A is 3.8
        // The current line may lose at most 5% of the contrast that the same comment has
        // elsewhere.
        QVERIFY2(current >= 0.95 * plain, qPrintable(QStringLiteral("%1 on the current line, %2 elsewhere").arg(current).arg(plain)));
    }

    // Keys the window's actions own reach them from inside the editor, not QScintilla's own
    // bindings (Ctrl+Y redo, Ctrl+/ word-part-left).
    void windowShortcutsWorkInTheEditor()
    {
        // As the window does once with its actions' keys.
        EditorTab::setWindowShortcuts(EditorTab::shortcutsOf(w.get()));
        TestEnv::writeFile(d + "/keys.c", "int a;\r\nint b;\r\nint c;\r\n");
        QVERIFY(w->Editor->OpenFileInEditor(d + "/keys.c"));
        EditorTab *e = tab("keys.c");
        QVERIFY(focusEditor(w.get(), e));
        e->setCursorPosition(1, 2);
        QTest::keyClick(e, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(e->text(), QStringLiteral("int a;\r\nint c;\r\n"));
        // The caret is now on "int c;". Ctrl+/ comments it at column 0, and the second press
        // removes the comment again.
        QTest::keyClick(e, Qt::Key_Slash, Qt::ControlModifier);
        QCOMPARE(e->text(), QStringLiteral("int a;\r\n//int c;\r\n"));
        QTest::keyClick(e, Qt::Key_Slash, Qt::ControlModifier);
        QCOMPARE(e->text(), QStringLiteral("int a;\r\nint c;\r\n"));

        // While the find dialog holds Paste's shortcut, Ctrl+V still pastes in the editor.
        w->Editor->ShowFind(false);
        QVERIFY(w->actPaste->shortcut().isEmpty());
        QApplication::clipboard()->setText(QStringLiteral("x"));
        QVERIFY(focusEditor(w.get(), e));
        e->setCursorPosition(0, 0);
        QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier);
        // `text(0)` returns the line with its line end, hence "\r\n" at the end.
        QCOMPARE(e->text(0), QStringLiteral("xint a;\r\n"));
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() == "Find")
                top->close();
        }
        // The shortcut comes back once the Find window has closed.
        QTRY_COMPARE(w->actPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    }

    // A "/*" typed at the top turns everything below into a comment, but only what is shown is
    // restyled at once; the rest follows when it comes into view.
    void openCommentRestylesOnlyTheView()
    {
        QByteArray code;
        // 3,000 lines plus "int last;" makes the last line far outside the first screen.
        for (int i = 0; i < 3000; ++i)
            code += "int value_" + QByteArray::number(i) + " = " + QByteArray::number(i) + ";\r\n";
        code += "int last;";
        TestEnv::writeFile(d + "/big.c", code);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/big.c"));
        EditorTab *e = tab("big.c");
        QVERIFY(focusEditor(w.get(), e));
        const int lastLine = e->lines() - 1;
        auto styleOfLastLine = [e, lastLine] {
            // Scrolling the last line into view and painting makes it styled, so its style is read
            // after that.
            e->setFirstVisibleLine(lastLine);
            e->viewport()->repaint();
            return int(e->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, e->positionFromLineIndex(lastLine, 0)));
        };
        // Before any edit, "int" on the last line is a keyword.
        QCOMPARE(styleOfLastLine(), int(CMemoStyler::Keywords));

        e->setFirstVisibleLine(0);
        e->setCursorPosition(1, 0);
        QTest::keyClick(e, Qt::Key_Slash);
        QTest::keyClick(e, Qt::Key_Asterisk);
        e->viewport()->repaint();
        QCOMPARE(e->text(1).left(2), QStringLiteral("/*"));
        QCOMPARE(int(e->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, e->positionFromLineIndex(2, 0))), int(CMemoStyler::Comment));
        const long styledTo = e->SendScintilla(QsciScintilla::SCI_GETENDSTYLED);
        QVERIFY2(styledTo < e->positionFromLineIndex(500, 0), qPrintable(QStringLiteral("styled to %1").arg(styledTo)));
        // Scrolling to the end styles the rest, and the last line now reads as comment.
        QCOMPARE(styleOfLastLine(), int(CMemoStyler::Comment));

        e->setFirstVisibleLine(0);
        // Backspace removes the "*" and leaves a single "/". The last line is a keyword again once
        // shown.
        QTest::keyClick(e, Qt::Key_Backspace);
        e->viewport()->repaint();
        QCOMPARE(styleOfLastLine(), int(CMemoStyler::Keywords));
    }

    void foldLevels_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QString>("levels"); // brace depth at each line's start, "h" on a fold header
        QTest::newRow("nested blocks") << QByteArray("int f(void) {\r\n  if (x) {\r\n    y();\r\n  }\r\n}\r\n")
                                       << "0h 1h 2 2 1 0";
        QTest::newRow("braces in comments and literals do not count")
            << QByteArray("a = '{'; s = \"{\"; // {\r\n/* {\r\n } */ b;\r\n") << "0 0 0 0";
        QTest::newRow("a block comment carries over lines") << QByteArray("/* start\r\n { not code\r\n*/ {\r\nx;\r\n}")
                                                            << "0 0 0h 1 1";
        // "{" and "}" on the same line cancel out, so the line is no header.
        QTest::newRow("a block on one line is no fold") << QByteArray("if (a) { b(); }\r\nc();") << "0 0";
        QTest::newRow("a stray closing brace does not go below the top") << QByteArray("}\r\n{\r\nx;\r\n}") << "0 0h 1 1";
        // A lone CR and a lone LF each end a line: 4 lines with depths 0h, 1, 1, 0.
        QTest::newRow("lone CR and LF line ends") << QByteArray("{\rx;\n}\n") << "0h 1 1 0";
    }
    void foldLevels()
    {
        QFETCH(QByteArray, code);
        QFETCH(QString, levels);
        TestEnv::writeFile(d + "/fold.c", code);
        // Folding is on only while the file opens. The opening then computes the fold levels, and
        // the setting is off again for the rest of the test.
        w->Prefs->mnuCodeFolding->setChecked(true);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/fold.c"));
        w->Prefs->mnuCodeFolding->setChecked(false);
        EditorTab *e = tab("fold.c");
        // Set on opening from a scan of the text, then again by the styling.
        QCOMPARE(foldLevelsOf(e), levels);
        // After a full restyle the levels must match the ones set on opening.
        e->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        QCOMPARE(foldLevelsOf(e), levels);
    }

    // "Code Folding" folds every block at once without styling the whole text, and switching it
    // off shows every line again.
    void codeFoldingFoldsAtOnceAndUnfolds()
    {
        QByteArray code;
        for (int i = 0; i < 400; ++i)
            code += "void f" + QByteArray::number(i) + "(void) {\r\n  if (x) {\r\n    y();\r\n  }\r\n}\r\n";
        TestEnv::writeFile(d + "/many.c", code);
        w->Prefs->mnuCodeFolding->setChecked(true);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/many.c"));
        EditorTab *e = tab("many.c");
        e->viewport()->repaint();
        auto visible = [e](int line) { return bool(e->SendScintilla(QsciScintilla::SCI_GETLINEVISIBLE, ulong(line))); };
        QVERIFY(visible(0) && !visible(1) && !visible(4) && visible(5) && !visible(6));
        QVERIFY(!e->SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, 0UL));
        QVERIFY(!e->SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, 1UL));
        const long styledTo = e->SendScintilla(QsciScintilla::SCI_GETENDSTYLED);
        // Less than half the document's bytes were styled, although every block was folded.
        QVERIFY2(styledTo < e->length() / 2, qPrintable(QStringLiteral("%1 of %2 bytes styled").arg(styledTo).arg(e->length())));

        // `trigger` toggles the setting, which is on here, so this turns folding off.
        w->Prefs->mnuCodeFolding->trigger(); // off
        for (int line = 0; line < e->lines(); ++line)
            QVERIFY2(visible(line), qPrintable(QString::number(line)));
        QVERIFY(e->SendScintilla(QsciScintilla::SCI_GETFOLDEXPANDED, 0UL));
    }
};

TV_TEST_MAIN(TestEditor, QApplication)
#include "tst_editor.moc"
