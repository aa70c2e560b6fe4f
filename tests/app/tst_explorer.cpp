// The project explorer: kinds and order, the context menu's enabling, deleting, dropped files
// and the exclude dialog, on the real window.
#include "EditorTab.h"
#include "IniFile.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "TfrmExcludeFiles.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTreeWidget>

using namespace WindowFixture;

namespace {
QTreeWidgetItem *find(QTreeWidget *tree, const QString &relPath)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, ProjectTreeView::RelPathRole).toString() == relPath)
            return *it;
    }
    return nullptr;
}
QStringList topLevel(QTreeWidget *tree)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}
} // namespace

class TestExplorer : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;

    QString fullProject()
    {
        const QString d = project("explore", "[project]\r\nmcu=atmega8\r\n[excluded]\r\nfiles0=lib\\UART.c\r\n");
        for (const char *f : {"b.c", "A.h", ".hidden.c", ".settings/x.prefs", "lib/uart.c", "lib/uart.h", "Release/explore.hex",
                              "Release/lib/uart.o", "img.png", "data.bin", "x.S", "notes.txt", "docs/readme.pdf"})
            TestEnv::writeFile(d + "/" + f, "x");
        return d;
    }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
    }
    void cleanup()
    {
        w.reset();
        delete prompts;
        SetDialogRunner(nullptr);
    }

    void kindsAndOrder()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        QCOMPARE(topLevel(w->TreeView1), (QStringList{"docs", "lib", "Release", "A.h", "b.c", "data.bin", "img.png", "main.c",
                                                      "notes.txt", "tvproj.tvc", "tvproj.txt", "x.S"}));
        const QList<QPair<QString, int>> kinds = {{"lib", 0},       {"A.h", 3},       {"b.c", 2},         {"data.bin", 5},
                                                  {"img.png", 31},  {"notes.txt", 1}, {"tvproj.tvc", 11}, {"x.S", 9},
                                                  {"lib\\uart.c", 8}, {"lib\\uart.h", 3}, {"Release\\explore.hex", 4}};
        for (const auto &[rel, image] : kinds) {
            QTreeWidgetItem *node = find(w->TreeView1, rel);
            QVERIFY2(node, qPrintable(rel));
            QCOMPARE(node->data(0, ProjectTreeView::ImageRole).toInt(), image);
        }
        QVERIFY(!find(w->TreeView1, ".hidden.c"));
        QVERIFY(!find(w->TreeView1, ".settings"));
        QStringList sources;
        for (const auto &s : w->SourceFiles)
            sources << s.first;
        QCOMPARE(sources, (QStringList{"lib\\uart.c", "b.c", "main.c", "x.S"}));
        QCOMPARE(w->ProjectSubfolders, (QStringList{"docs\\", "lib\\"}));
    }

    void treeSignalsReachTheWindow()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        // A double-click opens the file; Delete on a file node asks to delete it.
        Q_EMIT w->TreeView1->itemDoubleClicked(find(w->TreeView1, "notes.txt"), 0);
        QVERIFY(tabOf(w.get(), d + "/notes.txt") >= 0);
        w->TreeView1->setCurrentItem(find(w->TreeView1, "A.h"));
        prompts->messageAnswers << int(Prompt::No);
        Q_EMIT w->TreeView1->deletePressed();
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete file:  [ A.h ] ?"));
        // Files dropped on the tree arrive at the window.
        TestEnv::writeFile(TestEnv::home() + "/outside3/new.c", "int n;");
        prompts->messageAnswers << int(Prompt::Yes);
        Q_EMIT w->TreeView1->filesDropped({TestEnv::home() + "/outside3/new.c"}, nullptr);
        QVERIFY(QFileInfo::exists(d + "/new.c"));
    }

    void thousandsOfFiles()
    {
        const QString d = project("many", "[project]\r\n");
        for (int i = 0; i < 3000; ++i)
            TestEnv::writeFile(d + QStringLiteral("/gen/f%1.c").arg(i, 4, 10, QLatin1Char('0')), "int x;");
        w->OpenMainProject(d);
        QCOMPARE(find(w->TreeView1, "gen")->childCount(), 3000);
        QCOMPARE(w->SourceFiles.size(), 3001);
    }

    void menuEnabling()
    {
        w->UpdateTreeMenu();
        for (QAction *a : {w->mnuNewSource, w->mnuNewHeader, w->mnuNewFolder, w->mnuDeleteFile, w->mnuDeleteFolder, w->actExclude})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        w->OpenMainProject(fullProject());
        w->TreeView1->clearSelection();
        w->UpdateTreeMenu();
        QVERIFY(w->mnuNewSource->isEnabled() && w->mnuNewHeader->isEnabled() && w->mnuNewFolder->isEnabled());
        QVERIFY(!w->mnuDeleteFile->isEnabled() && !w->mnuDeleteFolder->isEnabled() && !w->mnuOpenExt->isEnabled());
        w->TreeView1->setCurrentItem(find(w->TreeView1, "b.c"));
        w->UpdateTreeMenu();
        QVERIFY(w->mnuDeleteFile->isEnabled() && !w->mnuDeleteFolder->isEnabled());
        QVERIFY2(!w->mnuOpenExt->isEnabled(), "no external editor set");
        w->ExtEditorPath = "/usr/bin/true";
        w->UpdateTreeMenu();
        QVERIFY(w->mnuOpenExt->isEnabled());
        w->TreeView1->setCurrentItem(find(w->TreeView1, "lib"));
        w->UpdateTreeMenu();
        QVERIFY(!w->mnuDeleteFile->isEnabled() && w->mnuDeleteFolder->isEnabled() && !w->mnuOpenExt->isEnabled());
    }

    void deletingAFileClosesItsTab()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        QVERIFY(w->OpenFileInEditor(d + "/b.c"));
        for (const QString &f : {d + "/main.c", d + "/b.c"}) {
            auto *e = qobject_cast<EditorTab *>(w->PageControl1->widget(tabOf(w.get(), f)));
            e->setText("changed");
        }
        QVERIFY(w->actSaveAll->isEnabled());
        w->TreeView1->setCurrentItem(find(w->TreeView1, "b.c"));
        prompts->messageAnswers << int(Prompt::No);
        w->DeleteFileClick();
        QVERIFY(QFileInfo::exists(d + "/b.c"));
        prompts->messageAnswers << int(Prompt::Yes);
        w->DeleteFileClick();
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete file:  [ b.c ] ?"));
        QVERIFY(!QFileInfo::exists(d + "/b.c"));
        QCOMPARE(tabOf(w.get(), d + "/b.c"), -1);
        QVERIFY2(w->actSaveAll->isEnabled(), "main.c is still modified");
        QVERIFY(!find(w->TreeView1, "b.c"));
        QCOMPARE(w->edProjName->text(), d + "/main.c");
    }

    void deletingAFolderKeepsItsTabs()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        QVERIFY(w->OpenFileInEditor(d + "/lib/uart.h"));
        w->TreeView1->setCurrentItem(find(w->TreeView1, "lib"));
        prompts->messageAnswers << int(Prompt::Yes);
        w->DeleteFolderClick();
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete folder:  [ lib ] ?\r\n\r\nCan't be undone ! "));
        QVERIFY(!QFileInfo::exists(d + "/lib"));
        QVERIFY(tabOf(w.get(), d + "/lib/uart.h") >= 0);
    }

    void newItemsInRelease()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        w->TreeView1->setCurrentItem(find(w->TreeView1, "Release"));
        w->NewItemClick(TForm1::NewFolder);
        QCOMPARE(prompts->messages.last().text,
                 QStringLiteral("\"Release\" is only working folder, you can't create here any other files and folders! "));
        QVERIFY(prompts->inputs.isEmpty());
        w->TreeView1->setCurrentItem(find(w->TreeView1, "Release\\lib"));
        prompts->inputAnswers << "made";
        w->NewItemClick(TForm1::NewFolder);
        QVERIFY(QFileInfo(d + "/Release/lib/made").isDir());
        w->TreeView1->setCurrentItem(find(w->TreeView1, "lib"));
        prompts->inputAnswers << "../escape";
        w->NewItemClick(TForm1::NewSource);
        QVERIFY(!QFileInfo::exists(d + "/escape.c"));
    }

    void droppedFiles_data()
    {
        QTest::addColumn<QString>("onto"); // node relPath, or empty for empty space
        QTest::addColumn<QString>("landsIn");
        QTest::newRow("onto empty space") << "" << "";
        QTest::newRow("onto a folder") << "lib" << "lib/";
    }
    void droppedFiles()
    {
        QFETCH(QString, onto);
        QFETCH(QString, landsIn);
        const QString d = fullProject();
        w->OpenMainProject(d);
        const QString outside = TestEnv::home() + "/outside";
        QDir(outside).removeRecursively();
        TestEnv::writeFile(outside + "/drv.c", "void drv(void) {}");
        TestEnv::writeFile(outside + "/pack/a.h", "#define A 1");
        TestEnv::writeFile(outside + "/real.h", "#define REAL 1");
        QFile::link(outside + "/real.h", outside + "/link.h");
        prompts->messageAnswers << int(Prompt::Yes);
        w->DropFiles({outside + "/drv.c", outside + "/pack", outside + "/link.h"}, onto.isEmpty() ? nullptr : find(w->TreeView1, onto));
        QVERIFY(prompts->messages.last().text.startsWith("Are you sure to copy these elements into this project [ "));
        QCOMPARE(TestEnv::readFile(d + "/" + landsIn + "drv.c"), QByteArray("void drv(void) {}"));
        QCOMPARE(TestEnv::readFile(d + "/" + landsIn + "pack/a.h"), QByteArray("#define A 1"));
        // The file a link points to is copied, not the link.
        QVERIFY(QFileInfo::exists(d + "/" + landsIn + "real.h"));
        QVERIFY(!QFileInfo(d + "/" + landsIn + "real.h").isSymLink());
        QVERIFY(find(w->TreeView1, QString(landsIn).replace('/', '\\') + "drv.c"));
    }

    void dropsBeforeAnyProjectOrRefused()
    {
        const QString outside = TestEnv::home() + "/outside2";
        TestEnv::writeFile(outside + "/drv.c", "x");
        w->DropFiles({outside + "/drv.c"}, nullptr);
        QCOMPARE(prompts->messages.last().text,
                 QStringLiteral("You have Open existing or Create new project first.\r\nIf you want Drag & Drop here!"));
        const QString d = fullProject();
        w->OpenMainProject(d);
        prompts->messageAnswers << int(Prompt::No);
        w->DropFiles({outside + "/drv.c"}, nullptr);
        QVERIFY(!QFileInfo::exists(d + "/drv.c"));
    }

    void excludeDialog()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        SetDialogRunner([](QDialog *dlg) {
            auto *x = qobject_cast<TfrmExcludeFiles *>(dlg);
            for (int i = 0; i < x->ListView1->topLevelItemCount(); ++i) {
                QTreeWidgetItem *row = x->ListView1->topLevelItem(i);
                if (row->text(0) == "b.c")
                    row->setCheckState(1, Qt::Checked);
                if (row->text(0) == "lib\\uart.c") {
                    if (row->checkState(1) != Qt::Checked)
                        return 99; // it must show as excluded
                    row->setCheckState(1, Qt::Unchecked);
                }
            }
            return int(QDialog::Accepted);
        });
        w->actExclude->trigger();
        QCOMPARE(find(w->TreeView1, "b.c")->data(0, ProjectTreeView::ImageRole).toInt(), 8);
        QCOMPARE(find(w->TreeView1, "lib\\uart.c")->data(0, ProjectTreeView::ImageRole).toInt(), 2);
        QCOMPARE(ProjectFile::readExcluded(d), QStringList{"b.c"});
    }
};

TV_TEST_MAIN(TestExplorer, QApplication)
#include "tst_explorer.moc"
