// Editor tabs on the real window: which files open and how, captions, change tracking, closing,
// the file watcher, UTF-8, comments, font size, find, printing, pictures, listings, colours.
#include "CMemoStyler.h"
#include "EditorTab.h"
#include "HexListing.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPrinter>

using namespace WindowFixture;

namespace {
// Moves the file's modification time forward, as an outside editor's save would.
void touchLater(const QString &path, const QByteArray &content)
{
    TestEnv::writeFile(path, content);
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
}
} // namespace

class TestEditor : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;
    QString d;

    EditorTab *tab(const QString &name) const
    {
        const int i = tabOf(w.get(), d + "/" + name);
        return i < 0 ? nullptr : qobject_cast<EditorTab *>(w->PageControl1->widget(i));
    }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
        d = project("edit", "[project]\r\n");
        w->OpenMainProject(d);
    }
    void cleanup()
    {
        w.reset();
        delete prompts;
    }

    void whatOpensAndHow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind"); // none, text, listing, picture
        QTest::newRow("C source") << "drv.c" << "text";
        QTest::newRow("upper-case extension") << "OLD.H" << "text";
        QTest::newRow("listing text") << "edit.lss" << "text";
        QTest::newRow("C++ source is not ours") << "drv.cpp" << "none";
        QTest::newRow("no extension") << "Makefile" << "none";
        QTest::newRow("binary image") << "edit.bin" << "listing";
        QTest::newRow("object file") << "drv.o" << "listing";
        QTest::newRow("picture") << "board.png" << "picture";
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
            TestEnv::writeFile(d + "/" + name, QByteArray("int x;\x01\x02\xFF", 9));
        }
        const int before = w->PageControl1->count();
        const bool opened = w->OpenFileInEditor(d + "/" + name);
        QCOMPARE(opened, kind != "none");
        QCOMPARE(w->PageControl1->count(), before + (kind == "none" ? 0 : 1));
        if (kind == "text")
            QVERIFY(tab(name) && !tab(name)->isReadOnly() && tab(name)->text().startsWith("int x;"));
        if (kind == "listing") {
            QVERIFY(tab(name) && tab(name)->isReadOnly());
            QCOMPARE(tab(name)->text(), QStringLiteral("69 6E 74 20 78 3B 01 02  FF\r\n"));
        }
        if (kind == "picture")
            QVERIFY(qobject_cast<PictureTab *>(w->PageControl1->currentWidget()));
        // Opening it again only activates its tab.
        if (opened) {
            w->PageControl1->setCurrentIndex(0);
            w->OpenFileInEditor(d + "/" + name);
            QCOMPARE(w->PageControl1->count(), before + 1);
            QCOMPARE(w->PageControl1->tabToolTip(w->PageControl1->currentIndex()), d + "/" + name);
        }
    }

    void switchingTabsSelectsTheFile()
    {
        TestEnv::writeFile(d + "/lib/uart.c", "int u;");
        TestEnv::writeFile(d + "/uart.c", "int top;");
        w->OpenMainProject(d);
        w->OpenFileInEditor(d + "/lib/uart.c");
        w->OpenFileInEditor(d + "/uart.c");
        w->PageControl1->setCurrentIndex(tabOf(w.get(), d + "/lib/uart.c"));
        QCOMPARE(w->TreeView1->currentItem()->data(0, ProjectTreeView::RelPathRole).toString(), QStringLiteral("lib\\uart.c"));
        QCOMPARE(w->edProjName->text(), d + "/lib/uart.c");
        w->PageControl1->setCurrentIndex(tabOf(w.get(), d + "/uart.c"));
        QCOMPARE(w->TreeView1->currentItem()->data(0, ProjectTreeView::RelPathRole).toString(), QStringLiteral("uart.c"));
        QCOMPARE(w->CurrentEditor, tab("uart.c"));
    }

    void vanishedFileIsReportedAndNotWritten()
    {
        prompts->clear();
        QVERIFY(w->OpenFileInEditor(d + "/gone.c"));
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(prompts->messages[0].text.startsWith("Cannot read "));
        QVERIFY(tab("gone.c")->isReadOnly());
        QVERIFY(w->SaveAllTabs());
        QVERIFY(!QFileInfo::exists(d + "/gone.c"));
    }

    void captionsAndSaving()
    {
        TestEnv::writeFile(d + "/a_rather_long_file_name_for_a_tab.c", "int a;\r\n");
        w->OpenFileInEditor(d + "/a_rather_long_file_name_for_a_tab.c");
        QCOMPARE(w->PageControl1->tabText(w->PageControl1->currentIndex()), QStringLiteral("a_rather_l..."));
        EditorTab *m = tab("main.c");
        QVERIFY(!w->actSaveAll->isEnabled());
        m->setText("int main(void) { return 1; }\r\n");
        QCOMPARE(w->PageControl1->tabText(w->PageControl1->indexOf(m)), QStringLiteral("*main.c"));
        QVERIFY(w->actSaveAll->isEnabled());
        QVERIFY(w->SaveAllTabs());
        QCOMPARE(TestEnv::readFile(d + "/main.c"), QByteArray("int main(void) { return 1; }\r\n"));
        QCOMPARE(w->PageControl1->tabText(w->PageControl1->indexOf(m)), QStringLiteral("main.c"));
        QVERIFY(!w->actSaveAll->isEnabled());
    }

    void closingTabs()
    {
        TestEnv::writeFile(d + "/other.c", "int o;\r\n");
        w->OpenFileInEditor(d + "/other.c");
        // Unmodified: closes without a question.
        w->CloseTab(w->PageControl1->indexOf(tab("other.c")));
        QVERIFY(prompts->messages.isEmpty());
        QVERIFY(!tab("other.c"));
        // Modified: asked about that file, saved on Yes.
        w->OpenFileInEditor(d + "/other.c");
        tab("other.c")->setText("int changed;");
        tab("main.c")->setText("int also_changed;");
        prompts->messageAnswers << int(Prompt::Yes);
        w->CloseTab(w->PageControl1->indexOf(tab("other.c")));
        QCOMPARE(prompts->messages.last().text, QStringLiteral("File  [  other.c  ] is changed, Save it ? "));
        QCOMPARE(TestEnv::readFile(d + "/other.c"), QByteArray("int changed;"));
        QVERIFY2(w->actSaveAll->isEnabled(), "main.c is still modified");
        // The last tab stays.
        prompts->clear();
        w->CloseTab(0);
        QCOMPARE(w->PageControl1->count(), 1);
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Tej zakładki nie da się zamknąć"));
    }

    void fileWatcher_data()
    {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("shows");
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
        w->RefreshFiles();
        QCOMPARE(m->text(), shows);
        QCOMPARE(prompts->messages.size(), modified ? 1 : 0);
        QCOMPARE(TestEnv::readFile(d + "/main.c"), QByteArray("from outside"));
        // The next tick sees nothing new.
        w->RefreshFiles();
        QCOMPARE(prompts->messages.size(), modified ? 1 : 0);
    }

    void stampSourceReloadsUntracked()
    {
        TestEnv::writeFile(d + "/tv_build.c", "old stamp");
        w->OpenFileInEditor(d + "/tv_build.c");
        tab("tv_build.c")->setText("edited");
        touchLater(d + "/tv_build.c", "new stamp");
        w->RefreshFiles();
        QCOMPARE(tab("tv_build.c")->text(), QStringLiteral("new stamp"));
        QCOMPARE(tab("tv_build.c")->changeState, -1);
        QVERIFY(prompts->messages.isEmpty());
    }

    void encodings_data()
    {
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("saved"); // after appending "!"
        QTest::newRow("UTF-8 option drops the BOM") << true << QByteArray("\xEF\xBB\xBFint \xC5\xBC;") << QString::fromUtf8("int ż;")
                                                    << QByteArray("int \xC5\xBC;!");
        QTest::newRow("without the option the BOM stays") << false << QByteArray("\xEF\xBB\xBFint \xC5\xBC;") << QString::fromUtf8("int ż;")
                                                          << QByteArray("\xEF\xBB\xBFint \xC5\xBC;!");
        QTest::newRow("8-bit file stays 8-bit") << false << QByteArray("char c = '\xB3';") << QString::fromLatin1("char c = '\xB3';")
                                                << QByteArray("char c = '\xB3';!");
        QTest::newRow("invalid UTF-8 with the option loses no character")
            << true << QByteArray("char c = '\xB3';") << QString::fromLatin1("char c = '\xB3';") << QByteArray("char c = '\xC2\xB3';!");
    }
    void encodings()
    {
        QFETCH(bool, utf8);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QByteArray, saved);
        w->mnuUtf8->setChecked(utf8);
        TestEnv::writeFile(d + "/enc.c", bytes);
        w->OpenFileInEditor(d + "/enc.c");
        QCOMPARE(tab("enc.c")->text(), text);
        tab("enc.c")->append("!");
        QVERIFY(w->SaveAllTabs());
        QCOMPARE(TestEnv::readFile(d + "/enc.c"), saved);
        w->mnuUtf8->setChecked(false);
    }

    void commentToggle_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("comment at column 0") << "  a();\r\nb();\r\n" << "//  a();\r\n//b();\r\n";
        QTest::newRow("indented comments lose only the slashes") << "  // a();\r\n\t//b();\r\n" << "   a();\r\n\tb();\r\n";
        QTest::newRow("mixed lines are commented") << "// a();\r\nb();\r\n" << "//// a();\r\n//b();\r\n";
    }
    void commentToggle()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        EditorTab *m = tab("main.c");
        m->setText(before);
        m->setSelection(0, 0, 1, 2);
        w->CommentUncomment();
        QCOMPARE(m->text(), after);
    }

    void fontSize_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("error");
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
        w->FontSizeClick();
        QCOMPARE(prompts->inputs.last().instruction, QStringLiteral("Get font size:"));
        QCOMPARE(w->EditorFontSize, size);
        QCOMPARE(IniReadInt(dataDir() + "torvane.ini", "project", "fontsize", 0), size);
        QCOMPARE(!prompts->messages.isEmpty() && prompts->messages.last().text == "Invalid font size ! (range: 7-38)", error);
        QCOMPARE(w->mConsole->font().pointSize(), size);
        IniWriteInt(dataDir() + "torvane.ini", "project", "fontsize", 10);
    }

    void findTakesThePasteKey()
    {
        QCOMPARE(w->actPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
        w->ShowFind(false);
        QVERIFY(w->actPaste->shortcut().isEmpty());
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->windowTitle() == "Find")
                top->close();
        }
        QTRY_COMPARE(w->actPaste->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_V));
    }

    void printsToPdf()
    {
        const QString pdf = TestEnv::home() + "/print.pdf";
        QFile::remove(pdf);
        TForm1::PrintSetup = [pdf](QPrinter *p) {
            p->setOutputFormat(QPrinter::PdfFormat);
            p->setOutputFileName(pdf);
            return true;
        };
        w->PageControl1->setCurrentIndex(w->PageControl1->indexOf(tab("main.c")));
        w->PrintClick();
        QVERIFY(TestEnv::readFile(pdf).startsWith("%PDF"));
        TForm1::PrintSetup = nullptr;
    }

    void pictureFit_data()
    {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("small: natural size, halves to even") << QSize(100, 100) << QSize(50, 31) << QRect(25, 34, 50, 31);
        QTest::newRow("wide: fits the width") << QSize(100, 100) << QSize(200, 100) << QRect(0, 28, 90, 45);
        QTest::newRow("tall: fits the height") << QSize(100, 100) << QSize(100, 300) << QRect(35, 0, 30, 90);
        // Only the side that was fitted first is centred, as the rule says.
        QTest::newRow("wide but the height limits") << QSize(300, 50) << QSize(400, 100) << QRect(0, 5, 160, 40);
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
        m->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        const int at = code.toUtf8().indexOf(word.toUtf8());
        QCOMPARE(int(m->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, long(at))), style);
    }

    void ownFunctionsAreRefillable()
    {
        EditorTab *m = tab("main.c");
        m->setText("blink_led();");
        m->styler()->setOwnFunctions({"blink_led"});
        m->SendScintilla(QsciScintilla::SCI_COLOURISE, 0L, -1L);
        QCOMPARE(int(m->SendScintilla(QsciScintilla::SCI_GETSTYLEAT, 0L)), int(CMemoStyler::OwnFunctions));
    }

    void themeColours()
    {
        const QList<std::tuple<int, QColor, QColor>> rows = {
            {0, QColor("#A600A6"), QColor("#EA00EA")}, {2, QColor("#A600A6"), QColor("#EA00EA")},
            {3, QColor("#0000FF"), QColor("#9DCEFF")}, {4, QColor("#0000FF"), QColor("#9DCEFF")},
            {5, QColor("#0000FF"), QColor("#80FF80")}};
        for (const auto &[group, light, dark] : rows) {
            QCOMPARE(CMemoStyler::elementColour(group, false), light);
            QCOMPARE(CMemoStyler::elementColour(group, true), dark);
        }
        EditorTab *m = tab("main.c");
        w->mnuDarkTheme->trigger();
        // The project was reopened, its tab rebuilt in the dark colours.
        QCOMPARE(tab("main.c")->styler()->color(CMemoStyler::Comment), QColor("#808080"));
        QCOMPARE(tab("main.c")->styler()->color(CMemoStyler::Number), QColor("#FF80FF"));
        Q_UNUSED(m);
        w->mnuDarkTheme->trigger();
        QCOMPARE(tab("main.c")->styler()->color(CMemoStyler::Comment), QColor("#008040"));
    }
};

TV_TEST_MAIN(TestEditor, QApplication)
#include "tst_editor.moc"
