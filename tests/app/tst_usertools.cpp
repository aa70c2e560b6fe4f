// Format through the real astyle, the external editor and the user buttons in the real window.
// Outside programs are played by a stand-in that writes down the arguments it was given.
#include "ExplorerPane.h"
#include "EditorTab.h"
#include "IniFile.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TfrmUserButtons.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryFile>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

using namespace WindowFixture;

namespace {
// Names a shell would split or run: spaces, quotes, "$", ";" and a command substitution.
const QString Nasty = QStringLiteral("a b'c\"d $(touch pwned);e");

const QByteArray Messy = "#include <avr/io.h>\r\nint main( void ){int a=1;if(a){a=a+2;}\r\n"
                         "for(int i=0;i<10;i++){ a += i ; }\r\n  while(1) {\r\n}\r\nreturn a;}\r\n";

// Debian's astyle with the options Format uses, run on a copy of the text.
QByteArray astyleReference(const QByteArray &text)
{
    QTemporaryFile f(QDir::tempPath() + QStringLiteral("/refXXXXXX.c"));
    if (!f.open())
        return {};
    f.write(text);
    f.close();
    if (QProcess::execute(QStringLiteral("/usr/bin/astyle"), {QStringLiteral("--style=java"), QStringLiteral("-pDUq"), f.fileName()}) != 0)
        return {};
    QFile::remove(f.fileName() + QStringLiteral(".orig"));
    return TestEnv::readFile(f.fileName());
}

// A copy of the stand-in, executable, at `path`.
bool placeStandin(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return QFile::copy(QStringLiteral(ARGV_STANDIN), path)
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the stand-in received, argv[0] first; empty when it did not run within the wait.
QStringList receivedArgs(const QString &out)
{
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(out); }, 5000))
        return {};
    QStringList args;
    for (const QByteArray &a : TestEnv::readFile(out).split('\0'))
        args << QString::fromUtf8(a);
    args.removeLast(); // after the last terminator
    return args;
}

QString freshOut(const QString &name)
{
    const QString out = TestEnv::home() + QStringLiteral("/") + name + QStringLiteral(".args");
    QFile::remove(out);
    qputenv("ARGV_STANDIN_OUT", out.toLocal8Bit());
    return out;
}

// Clicks a check box on its box, as a user does; its middle may lie past its label.
void clickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

} // namespace

class TestUserTools : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;
    QByteArray path;

    EditorTab *openInTab(const QString &file)
    {
        if (!w->Editor->OpenFileInEditor(file))
            return nullptr;
        auto *e = qobject_cast<EditorTab *>(w->Editor->PageControl1->currentWidget());
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return nullptr;
        e->setFocus();
        return e;
    }
    QString terminal() const { return w->DataDir + Paths::exeName(QStringLiteral("putty")); }

    // Drives the "User buttons" dialog through `act`, then closes it with its Close button.
    void userButtonsDialog(std::function<void(TfrmUserButtons *)> act)
    {
        SetDialogRunner([act](QDialog *dlg) {
            auto *d = qobject_cast<TfrmUserButtons *>(dlg);
            d->show();
            act(d);
            QTest::mouseClick(d->btnClose, Qt::LeftButton);
            return d->result();
        });
        w->mnuUserButtons->trigger();
        SetDialogRunner(nullptr);
    }

private Q_SLOTS:
    void initTestCase() { path = qgetenv("PATH"); }
    void init()
    {
        TestEnv::wipeHome();
        qputenv("PATH", path);
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
    }
    void cleanup()
    {
        w.reset();
        delete prompts;
        SetDialogRunner(nullptr);
        qputenv("PATH", path);
    }

    // Shift+F1 gives the tab what Debian's astyle makes of it with Format's options; one undo
    // takes it back; text that is already formatted stays unmodified with the caret in place.
    void formatEqualsAstyle_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("changes");
        QTest::newRow("messy source") << "messy.c" << Messy << true;
        QTest::newRow("header tab") << "messy.h" << Messy << true;
        QTest::newRow("already formatted") << "tidy.c" << astyleReference(Messy) << false;
    }
    void formatEqualsAstyle()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, text);
        QFETCH(bool, changes);
        const QByteArray reference = astyleReference(text);
        QVERIFY(!reference.isEmpty());
        QCOMPARE(reference != text, changes);
        const QString d = project("fmt", "[project]\r\n");
        TestEnv::writeFile(d + "/" + file, text);
        w->OpenMainProject(d);
        EditorTab *e = openInTab(d + "/" + file);
        QVERIFY(e);
        QVERIFY(w->actFormat->isEnabled());
        e->setCursorPosition(2, 3);
        QTest::keyClick(e, Qt::Key_F1, Qt::ShiftModifier);
        QCOMPARE(e->text().toUtf8(), reference);
        const int index = w->Editor->PageControl1->indexOf(e);
        QCOMPARE(w->Editor->PageControl1->tabText(index).startsWith(QLatin1Char('*')), changes);
        QCOMPARE(w->actSaveAll->isEnabled(), changes);
        int line = -1, col = -1;
        e->getCursorPosition(&line, &col);
        QCOMPARE(line, 2);
        if (!changes)
            QCOMPARE(col, 3);
        QCOMPARE(TestEnv::readFile(d + "/" + file), text); // the file waits for a save
        e->undo();
        QCOMPARE(e->text().toUtf8(), text);
    }

    // A formatter that is missing, fails or crashes leaves the tab as it was, with a console
    // line that says so.
    void formatterThatFailsLeavesTheTab_data()
    {
        QTest::addColumn<QByteArray>("launcher"); // the data folder's AStyle; empty: none at all
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("exits with an error") << QByteArray("#!/bin/sh\necho 'bad option' >&2\nexit 3\n");
        QTest::newRow("crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n");
        QTest::newRow("empties the file and fails") << QByteArray("#!/bin/sh\nfor f; do :; done\n: > \"$f\"\nexit 1\n");
    }
    void formatterThatFailsLeavesTheTab()
    {
        QFETCH(QByteArray, launcher);
        const QString astyle = w->DataDir + "AStyle/" + Paths::exeName("AStyle");
        QFile::remove(astyle);
        if (launcher.isEmpty()) {
            qputenv("PATH", TestEnv::freshDir("emptypath").toLocal8Bit());
        } else {
            TestEnv::writeFile(astyle, launcher);
            QFile::setPermissions(astyle, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QString d = project("fmtfail", "[project]\r\n");
        TestEnv::writeFile(d + "/messy.c", Messy);
        w->OpenMainProject(d);
        EditorTab *e = openInTab(d + "/messy.c");
        QVERIFY(e);
        QTest::keyClick(e, Qt::Key_F1, Qt::ShiftModifier);
        QCOMPARE(e->text().toUtf8(), Messy);
        QVERIFY(!w->Editor->PageControl1->tabText(w->Editor->PageControl1->indexOf(e)).startsWith(QLatin1Char('*')));
        QVERIFY(!w->actSaveAll->isEnabled());
        const QString console = w->Console->mConsole->toPlainText();
        QVERIFY2(console.contains(QStringLiteral("the text is unchanged")), qPrintable(console));
    }

    // The chosen editor is started directly with the file's path as its one argument: a name a
    // shell would split or run opens that file and runs nothing else.
    void externalEditorGetsOnePath()
    {
        const QString editor = TestEnv::home() + "/tools " + Nasty + "/my editor";
        QVERIFY(placeStandin(editor));
        // Something that is not a program is refused and changes nothing.
        TestEnv::writeFile(TestEnv::home() + "/notes.txt", "x");
        prompts->fileAnswers << TestEnv::home() + "/notes.txt";
        w->Prefs->mnuExtEditorItem->trigger();
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY(w->Prefs->ExtEditorPath.isEmpty());
        prompts->fileAnswers << editor;
        w->Prefs->mnuExtEditorItem->trigger();
        QCOMPARE(w->Prefs->mnuExtEditorItem->text(), QStringLiteral("my editor"));
        QVERIFY(w->Prefs->mnuExtEditor->isChecked());
        QCOMPARE(IniReadStr(w->settingsFile(), "ext_editor", "exename", QString()), editor);

        const QString d = project("ext " + Nasty, "[project]\r\n");
        const QString file = d + "/" + Nasty + ".c";
        TestEnv::writeFile(file, "int x;\r\n");
        w->OpenMainProject(d);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        // A folder is nothing to edit.
        QDir().mkpath(d + "/sub");
        w->Explorer->ReadProjectFolder();
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "sub"));
        QVERIFY(!w->Explorer->mnuOpenExt->isEnabled());
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, Nasty + ".c"));
        QVERIFY(w->Explorer->mnuOpenExt->isEnabled());
        const QString out = freshOut("editor");
        w->Explorer->TreeView1->setFocus();
        QTest::keyClick(w->Explorer->TreeView1, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(receivedArgs(out), (QStringList{editor, file}));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/pwned"));
        QVERIFY(!QFileInfo::exists(d + "/pwned") && !QFileInfo::exists(QFileInfo(editor).absolutePath() + "/pwned"));
        // The choice is there at the next start.
        w.reset();
        w = start();
        QCOMPARE(w->Prefs->ExtEditorPath, editor);
        QCOMPARE(w->Prefs->mnuExtEditorItem->text(), QStringLiteral("my editor"));
    }

    // Each button starts its file directly: a program with no arguments, a document through the
    // desktop's opener with its path as one argument. The terminal's button comes first.
    void userButtonsStartTheirFiles()
    {
        const QString program = TestEnv::home() + "/bin " + Nasty + "/tool";
        QVERIFY(placeStandin(program));
        const QString document = TestEnv::home() + "/docs " + Nasty + "/sheet.pdf";
        TestEnv::writeFile(document, "%PDF-1.4\n");
        const QString gone = TestEnv::home() + "/gone.txt";
        TestEnv::writeFile(gone, "x");
        const QString openers = TestEnv::freshDir("openers");
        QVERIFY(placeStandin(openers + "/xdg-open"));
        qputenv("PATH", (openers + ":" + path).toLocal8Bit());
        TestEnv::writeFile(terminal(), "");
        QVERIFY(!w->UserButtons->ubToolbar->isVisible());

        userButtonsDialog([&](TfrmUserButtons *d) {
            clickBox(d->cbxShow);
            for (const QString &f : {program, document, gone}) {
                prompts->fileAnswers << f;
                QTest::mouseClick(d->btnAdd, Qt::LeftButton);
            }
        });
        QVERIFY(w->settings()->boolValue(Setting::ShowUserButtons));
        QVERIFY(w->UserButtons->ubToolbar->isVisible());
        QCOMPARE(w->UserButtons->UserButtonList, (QStringList{terminal(), program, document, gone}));
        QFile::remove(gone);
        w->UserButtons->BuildUserToolbar();
        auto button = [this](int i) { return w->UserButtons->ubToolbar->findChild<QToolButton *>("bt" + QString::number(i)); };
        QCOMPARE(button(0)->toolTip(), terminal());
        QCOMPARE(button(1)->toolTip(), program);
        QVERIFY(!button(1)->icon().isNull());

        QString out = freshOut("program");
        QTRY_VERIFY(button(3)->isVisible()); // the tool bar has laid its buttons out
        QTest::mouseClick(button(1), Qt::LeftButton);
        QCOMPARE(receivedArgs(out), QStringList{program});
        out = freshOut("document");
        QTest::mouseClick(button(2), Qt::LeftButton);
        QCOMPARE(receivedArgs(out), (QStringList{openers + "/xdg-open", document}));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/pwned"));
        // A file that is gone: no picture, no hint, nothing started.
        QVERIFY(button(3)->icon().isNull() && button(3)->toolTip().isEmpty());
        out = freshOut("gone");
        QTest::mouseClick(button(3), Qt::LeftButton);
        QTest::qWait(300);
        QVERIFY(!QFileInfo::exists(out));
    }

    // Rows keep their order rules (the terminal stays first), a file added in this opening
    // survives a move, and the list is never longer than 11 rows.
    void userButtonsDialogRows()
    {
        const QString a = TestEnv::home() + "/a.txt", b = TestEnv::home() + "/b.txt", c = TestEnv::home() + "/c.txt";
        for (const QString &f : {a, b, c})
            TestEnv::writeFile(f, "x");
        w->settings()->setValue(Setting::ShowUserButtons, true);
        w->UserButtons->UserButtonList = {terminal(), a, b};
        userButtonsDialog([&](TfrmUserButtons *d) {
            prompts->fileAnswers << c;
            QTest::mouseClick(d->btnAdd, Qt::LeftButton);
            d->lv1->setCurrentItem(d->lv1->topLevelItem(3));
            QTest::mouseClick(d->btnUp, Qt::LeftButton);      // c above b
            d->lv1->setCurrentItem(d->lv1->topLevelItem(1));
            QTest::mouseClick(d->btnUp, Qt::LeftButton);      // a stays below the terminal
            d->lv1->setCurrentItem(d->lv1->topLevelItem(0));
            QTest::mouseClick(d->btnDown, Qt::LeftButton);    // the terminal does not move
            QCOMPARE(d->rows(), (QStringList{terminal(), a, c, b}));
            QCOMPARE(d->lv1->currentItem()->text(2), terminal());
            d->lv1->setCurrentItem(d->lv1->topLevelItem(3));
            QTest::mouseClick(d->btnRemove, Qt::LeftButton);
            // At most 11 rows: "Add file" asks no more once the list holds more than 10.
            for (int i = 0; i < 10; ++i) {
                prompts->fileAnswers << a;
                QTest::mouseClick(d->btnAdd, Qt::LeftButton);
            }
            QCOMPARE(d->lv1->topLevelItemCount(), 11);
            QCOMPARE(prompts->fileAnswers.size(), 2);
            for (int i = 3; i < 11; ++i)
                d->lv1->topLevelItem(i)->setSelected(true);
            QTest::mouseClick(d->btnRemove, Qt::LeftButton);
        });
        const QStringList expected{terminal(), a, c};
        QCOMPARE(w->UserButtons->UserButtonList, expected);
        QStringList stored;
        IniReadList(w->settingsFile(), "user_buttons", "bt", stored);
        QCOMPARE(stored, expected);
    }

    // Buttons the user removed stay removed at the next start; the terminal's comes back first.
    void emptiedListStaysEmpty()
    {
        const QString a = TestEnv::home() + "/a.txt";
        TestEnv::writeFile(a, "x");
        w->settings()->setValue(Setting::ShowUserButtons, true);
        IniWriteList(w->settingsFile(), "user_buttons", "bt", {a});
        w.reset();
        w = start();
        QCOMPARE(w->UserButtons->UserButtonList, (QStringList{terminal(), a}));
        userButtonsDialog([](TfrmUserButtons *d) {
            d->lv1->selectAll();
            QTest::mouseClick(d->btnRemove, Qt::LeftButton);
        });
        QCOMPARE(w->UserButtons->UserButtonList, QStringList{terminal()});
        w.reset();
        w = start();
        QCOMPARE(w->UserButtons->UserButtonList, QStringList{terminal()});
        QVERIFY(w->UserButtons->ubToolbar->findChild<QToolButton *>("bt0"));
        QVERIFY(!w->UserButtons->ubToolbar->findChild<QToolButton *>("bt1"));
    }
};

TV_TEST_MAIN(TestUserTools, QApplication)
#include "tst_usertools.moc"
