// The project explorer: kinds and order, the context menu's enabling, deleting, dropped files
// and the exclude dialog, on the real window.
#include "ExplorerPane.h"
#include "EditorTab.h"
#include "IniFile.h"
#include "ProjectTreeView.h"
#include "ScriptedPrompts.h"
#include "TfrmExcludeFiles.h"
#include "TfrmNewFile.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QMimeData>
#include <QDropEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QUrl>

using namespace WindowFixture;

namespace {
// Collects the column-0 text of each top-level item in view order, so a comparison checks both the
// names and their order; child nodes are not visited.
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
    // The window under test, rebuilt by init for every test and data row, so no test sees
    // another's open project, tabs or tree.
    std::unique_ptr<TForm1> w;

    // Builds the "explore" project, whose ini excludes lib\UART.c. That entry differs in case from
    // lib/uart.c on disk, yet kindsAndOrder and excludeDialog both expect it to apply to that
    // file. The names mix hidden entries, Release output, headers, assembler, images, binaries and
    // nested folders.
    QString fullProject()
    {
        const QString d = project("explore", "[project]\r\nmcu=atmega8\r\n[excluded]\r\nfiles0=lib\\UART.c\r\n");
        // Every file holds the single byte "x". droppedFolderAsksForEachFileItWouldReplace relies
        // on this to tell an untouched file from a replaced one.
        for (const char *f : {"b.c", "A.h", ".hidden.c", ".settings/x.prefs", "lib/uart.c", "lib/uart.h", "Release/explore.hex",
                              "Release/lib/uart.o", "img.png", "data.bin", "x.S", "notes.txt", "docs/readme.pdf"})
            TestEnv::writeFile(d + "/" + f, "x");
        return d;
    }

private Q_SLOTS:
    // A failing QVERIFY here stops the test before its body runs on a missing window.
    void init()
    {
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
    }
    // Clearing the dialog runner matters because some runners capture test locals by reference,
    // such as the dialogs counter. They must not outlive the test that installed them.
    void cleanup()
    {
        w.reset();
        delete prompts;
        SetDialogRunner(nullptr);
    }

    // Folders come first, then files. Both groups are sorted without regard to case: A.h precedes
    // b.c, and Release follows lib. A case-sensitive order would put Release before docs and A.h
    // before b.c only by accident. Names starting with a dot are left out of the tree.
    void kindsAndOrder()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        QCOMPARE(topLevel(w->Explorer->TreeView1), (QStringList{"docs", "lib", "Release", "A.h", "b.c", "data.bin", "img.png", "main.c",
                                                      "notes.txt", "tvproj.tvc", "tvproj.txt", "x.S"}));
        const QList<QPair<QString, int>> kinds = {{"lib", 0},       {"A.h", 3},       {"b.c", 2},         {"data.bin", 5},
                                                  {"img.png", 31},  {"notes.txt", 1}, {"tvproj.tvc", 11}, {"x.S", 9},
                                                  {"lib\\uart.c", 8}, {"lib\\uart.h", 3}, {"Release\\explore.hex", 4}};
        for (const auto &[rel, image] : kinds) {
            QTreeWidgetItem *node = nodeOf(w->Explorer->TreeView1, rel);
            QVERIFY2(node, qPrintable(rel));
            QCOMPARE(node->data(0, ProjectTreeView::ImageRole).toInt(), image);
        }
        QVERIFY(!nodeOf(w->Explorer->TreeView1, ".hidden.c"));
        QVERIFY(!nodeOf(w->Explorer->TreeView1, ".settings"));
        QStringList sources;
        for (const auto &s : w->Project->files().SourceFiles)
            sources << s.first;
        QCOMPARE(sources, (QStringList{"lib\\uart.c", "b.c", "main.c", "x.S"}));
        // Subfolders carry a trailing backslash. Release and the hidden .settings are not among
        // them.
        QCOMPARE(w->Project->files().ProjectSubfolders, (QStringList{"docs\\", "lib\\"}));
    }

    // The tree as a user drives it: keys, a double click, a right click and files dropped from
    // the desktop.
    void treeAnswersKeysMouseAndDrops()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        w->activateWindow();
        QTreeWidget *tree = w->Explorer->TreeView1;
        // Scrolling first makes sure the returned point lies inside the viewport, so a click sent
        // there hits the item and not empty space.
        auto centre = [tree](QTreeWidgetItem *item) {
            tree->scrollToItem(item);
            return tree->visualItemRect(item).center();
        };
        // Enter on a file opens it, like a double click.
        tree->setFocus();
        tree->setCurrentItem(nodeOf(tree, "notes.txt"));
        QTest::keyClick(tree, Qt::Key_Return);
        // tabOf gives -1 when no tab shows that path.
        QVERIFY(tabOf(w.get(), d + "/notes.txt") >= 0);
        // A double click: the first click, then the second.
        const QPoint xs = centre(nodeOf(tree, "x.S"));
        // A real double click delivers a press and release before the double-click event. Sending
        // both reproduces that sequence.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, xs);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, xs);
        QVERIFY(tabOf(w.get(), d + "/x.S") >= 0);
        // Delete on a file asks to delete it; on a folder, the folder.
        tree->setCurrentItem(nodeOf(tree, "A.h"));
        // Answering No leaves both A.h and docs on disk, which the check after the second Delete
        // confirms.
        prompts->messageAnswers << int(Prompt::No);
        QTest::keyClick(tree, Qt::Key_Delete);
        // Note the two spaces after the colon. The text must match exactly.
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete file:  [ A.h ] ?"));
        tree->setCurrentItem(nodeOf(tree, "docs"));
        prompts->messageAnswers << int(Prompt::No);
        QTest::keyClick(tree, Qt::Key_Delete);
        // Only the start is compared, because the folder question continues with further text (see
        // deletingAFolderKeepsItsTabs).
        QVERIFY(prompts->messages.last().text.startsWith(QStringLiteral("Are you sure to delete folder:  [ docs ] ?")));
        QVERIFY(QFileInfo::exists(d + "/A.h") && QFileInfo::exists(d + "/docs"));
        // A right click selects the node under it and opens the menu for it.
        // Through the window system, as a real click comes, so the context menu event follows.
        const QPoint onFile = tree->viewport()->mapTo(w.get(), centre(nodeOf(tree, "b.c")));
        QTest::mouseClick(w->windowHandle(), Qt::RightButton, {}, onFile);
        // QTRY waits because the menu appears only after the context-menu event is processed by
        // the event loop.
        QTRY_VERIFY(w->Explorer->TreePopup->isVisible());
        // The right click itself must have made b.c current, since the last item set current was
        // docs.
        QCOMPARE(tree->currentItem(), nodeOf(tree, "b.c"));
        QVERIFY(w->Explorer->mnuDeleteFile->isEnabled());
        w->Explorer->TreePopup->close();
        // Files dropped from the desktop onto a folder node land in that folder.
        TestEnv::writeFile(TestEnv::home() + "/outside3/new.c", "int n;");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(TestEnv::home() + "/outside3/new.c")});
        const QPoint at = centre(nodeOf(tree, "lib"));
        // A drag enter followed by a move, as a real drag sends them. The move's acceptance is
        // what a drag source sees as "drop allowed here".
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &move);
        QVERIFY(move.isAccepted());
        // A single Yes answers the copy question. There is no clash, so nothing else is asked.
        prompts->messageAnswers << int(Prompt::Yes);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(tree->viewport(), &drop);
        QVERIFY(QFileInfo::exists(d + "/lib/new.c"));
        // The new node must exist right after the drop, without waiting for any disk watching.
        QVERIFY(nodeOf(tree, "lib\\new.c"));
    }

    // uart.c and Uart.c are two files on this file system, so they are two tabs.
    void namesDifferingInCaseAreTwoTabs()
    {
        const QString d = project("cases", "[project]\r\n");
        TestEnv::writeFile(d + "/uart.c", "int lower;");
        TestEnv::writeFile(d + "/Uart.c", "int upper;");
        w->OpenMainProject(d);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/uart.c"));
        QVERIFY(w->Editor->OpenFileInEditor(d + "/Uart.c"));
        const int lower = tabOf(w.get(), d + "/uart.c"), upper = tabOf(w.get(), d + "/Uart.c");
        // Two distinct, valid tab indexes prove the paths were not folded together by case.
        QVERIFY(lower >= 0 && upper >= 0 && lower != upper);
        QCOMPARE(qobject_cast<EditorTab *>(w->Editor->PageControl1->widget(upper))->text(), QStringLiteral("int upper;"));
        // Opening one again activates its own tab.
        QVERIFY(w->Editor->OpenFileInEditor(d + "/uart.c"));
        QCOMPARE(w->Editor->PageControl1->currentIndex(), lower);
    }

    // Files added or removed from outside show up in the tree without a build.
    void treeFollowsTheDisk()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        // lib is expanded before the disk changes so the later check can show that a re-read keeps
        // it open.
        nodeOf(w->Explorer->TreeView1, "lib")->setExpanded(true);
        TestEnv::writeFile(d + "/added.c", "int added;");
        TestEnv::writeFile(d + "/lib/deep.h", "#define DEEP 1");
        QFile::remove(d + "/notes.txt");
        // The tree updates asynchronously after disk changes, so this polls for up to five seconds
        // instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(nodeOf(w->Explorer->TreeView1, "added.c") && nodeOf(w->Explorer->TreeView1, "lib\\deep.h"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!nodeOf(w->Explorer->TreeView1, "notes.txt"), 5000);
        QVERIFY2(nodeOf(w->Explorer->TreeView1, "lib")->isExpanded(), "a re-read keeps open folders open");
        QStringList sources;
        for (const auto &src : w->Project->files().SourceFiles)
            sources << src.first;
        // The watched update also refreshes the project's source list, not only the tree.
        QVERIFY(sources.contains("added.c"));
        // A folder made from outside is watched too.
        TestEnv::writeFile(d + "/newdir/inner.c", "int inner;");
        QTRY_VERIFY_WITH_TIMEOUT(nodeOf(w->Explorer->TreeView1, "newdir\\inner.c"), 5000);
        // second.c changes only newdir, not the project folder. It therefore appears only if
        // newdir itself became watched after it was created from outside.
        TestEnv::writeFile(d + "/newdir/second.c", "int second;");
        QTRY_VERIFY_WITH_TIMEOUT(nodeOf(w->Explorer->TreeView1, "newdir\\second.c"), 5000);
    }

    // A double click on a compiler message in the console opens its file at its line.
    void consoleMessageOpensItsFile()
    {
        const QString d = fullProject();
        // CRLF line ends. The third line, "int c = x;", is the one the compiler message points at.
        TestEnv::writeFile(d + "/lib/uart.c", "int a;\r\nint b;\r\nint c = x;\r\nint d;\r\n");
        w->OpenMainProject(d);
        w->Console->mConsole->setPlainText(QStringLiteral("avr-gcc ... -c lib/uart.c\nlib/uart.c:3:9: error: 'x' undeclared here\nother text"));
        // Block 1 is the second console line, the "lib/uart.c:3:9: error" message. Block 0 is the
        // compile command.
        const QTextBlock block = w->Console->mConsole->document()->findBlockByNumber(1);
        QTextCursor cursor(block);
        // Moved 20 pixels right, the point lands on the message's text rather than its left edge.
        const QPoint at = w->Console->mConsole->cursorRect(cursor).center() + QPoint(20, 0);
        QTest::mouseDClick(w->Console->mConsole->viewport(), Qt::LeftButton, {}, at);
        const int tab = tabOf(w.get(), d + "/lib/uart.c");
        QVERIFY(tab >= 0);
        QCOMPARE(w->Editor->PageControl1->currentIndex(), tab);
        int line = -1, index = -1;
        qobject_cast<EditorTab *>(w->Editor->PageControl1->widget(tab))->getCursorPosition(&line, &index);
        QCOMPARE(line, 2);
        // A line that names no file opens nothing.
        QVERIFY(!w->Editor->OpenConsoleLocation(QStringLiteral("compiling process, please wait...")));
        // gone.c matches the message format but does not exist in the project, so nothing opens.
        QVERIFY(!w->Editor->OpenConsoleLocation(QStringLiteral("gone.c:3:1: error: x")));
    }

    void thousandsOfFiles()
    {
        const QString d = project("many", "[project]\r\n");
        for (int i = 0; i < 3000; ++i)
            TestEnv::writeFile(d + QStringLiteral("/gen/f%1.c").arg(i, 4, 10, QLatin1Char('0')), "int x;");
        w->OpenMainProject(d);
        QCOMPARE(nodeOf(w->Explorer->TreeView1, "gen")->childCount(), 3000);
        // 3001 counts the 3000 generated files plus main.c.
        QCOMPARE(w->Project->files().SourceFiles.size(), 3001);
    }

    void menuEnabling()
    {
        // With no project open, every item that creates, deletes or excludes is disabled.
        w->Explorer->UpdateTreeMenu();
        for (QAction *a : {w->Explorer->mnuNewSource, w->Explorer->mnuNewHeader, w->Explorer->mnuNewFolder, w->Explorer->mnuDeleteFile, w->Explorer->mnuDeleteFolder, w->actExclude})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        w->OpenMainProject(fullProject());
        // With nothing selected, only creating is enabled. Deleting and opening externally need a
        // selected node.
        w->Explorer->TreeView1->clearSelection();
        w->Explorer->UpdateTreeMenu();
        QVERIFY(w->Explorer->mnuNewSource->isEnabled() && w->Explorer->mnuNewHeader->isEnabled() && w->Explorer->mnuNewFolder->isEnabled());
        QVERIFY(!w->Explorer->mnuDeleteFile->isEnabled() && !w->Explorer->mnuDeleteFolder->isEnabled() && !w->Explorer->mnuOpenExt->isEnabled());
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "b.c"));
        w->Explorer->UpdateTreeMenu();
        QVERIFY(w->Explorer->mnuDeleteFile->isEnabled() && !w->Explorer->mnuDeleteFolder->isEnabled());
        // Opening externally stays disabled for a file while no external editor is set, and also
        // for a folder.
        QVERIFY2(!w->Explorer->mnuOpenExt->isEnabled(), "no external editor is chosen");
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "lib"));
        w->Explorer->UpdateTreeMenu();
        QVERIFY(!w->Explorer->mnuDeleteFile->isEnabled() && w->Explorer->mnuDeleteFolder->isEnabled() && !w->Explorer->mnuOpenExt->isEnabled());
    }

    void deletingAFileClosesItsTab()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        // main.c already has a tab, which tabOf finds below. Opening b.c gives a second modified
        // tab, so closing one of them still leaves unsaved work.
        QVERIFY(w->Editor->OpenFileInEditor(d + "/b.c"));
        for (const QString &f : {d + "/main.c", d + "/b.c"}) {
            auto *e = qobject_cast<EditorTab *>(w->Editor->PageControl1->widget(tabOf(w.get(), f)));
            e->setText("changed");
        }
        QVERIFY(w->actSaveAll->isEnabled());
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "b.c"));
        // The first attempt is refused and must leave the file in place. The second is accepted.
        prompts->messageAnswers << int(Prompt::No);
        w->Explorer->DeleteFileClick();
        QVERIFY(QFileInfo::exists(d + "/b.c"));
        prompts->messageAnswers << int(Prompt::Yes);
        w->Explorer->DeleteFileClick();
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete file:  [ b.c ] ?"));
        QVERIFY(!QFileInfo::exists(d + "/b.c"));
        QCOMPARE(tabOf(w.get(), d + "/b.c"), -1);
        // Closing b.c's modified tab must not reset Save All while main.c is still modified.
        QVERIFY2(w->actSaveAll->isEnabled(), "main.c is still modified");
        QVERIFY(!nodeOf(w->Explorer->TreeView1, "b.c"));
        // With b.c's tab gone, the editor's name field shows main.c.
        QCOMPARE(w->Editor->edProjName->text(), d + "/main.c");
    }

    // Unlike deleting a single file, deleting a folder leaves the tabs of the files that were in
    // it open.
    void deletingAFolderKeepsItsTabs()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/lib/uart.h"));
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "lib"));
        prompts->messageAnswers << int(Prompt::Yes);
        w->Explorer->DeleteFolderClick();
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Are you sure to delete folder:  [ lib ] ?\r\n\r\nCan't be undone ! "));
        QVERIFY(!QFileInfo::exists(d + "/lib"));
        QVERIFY(tabOf(w.get(), d + "/lib/uart.h") >= 0);
    }

    // Every build deletes Release with all that is in it: nothing new is made there, at any depth.
    void newItemsInRelease_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("made"); // empty: refused
        // Refused cases check for the Release message and expect no dialog. Accepted cases name
        // the path that "made" becomes.
        QTest::newRow("folder in Release") << "Release" << int(ExplorerPane::NewFolder) << "";
        QTest::newRow("source in a folder inside Release") << "Release\\lib" << int(ExplorerPane::NewSource) << "";
        QTest::newRow("folder inside Release") << "Release\\lib" << int(ExplorerPane::NewFolder) << "";
        // A file node places the new item beside it, in its folder, so a file inside Release is
        // refused too.
        QTest::newRow("header beside a file in Release") << "Release\\explore.hex" << int(ExplorerPane::NewHeader) << "";
        // A source named "made" gets a .c suffix.
        QTest::newRow("a folder named like it elsewhere is fine") << "lib" << int(ExplorerPane::NewSource) << "lib/made.c";
        // The check is on the Release folder itself, not on names that merely contain it.
        QTest::newRow("prerelease is no Release") << "prerelease" << int(ExplorerPane::NewFolder) << "prerelease/made";
    }
    void newItemsInRelease()
    {
        QFETCH(QString, node);
        QFETCH(int, kind);
        QFETCH(QString, made);
        const QString d = fullProject();
        // Created before the project opens, so the tree shows the empty prerelease folder as a
        // node.
        QDir().mkpath(d + "/prerelease");
        w->OpenMainProject(d);
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, node));
        int dialogs = 0;
        // The runner counts the dialogs shown, names the item "made" and presses OK. Its parameter
        // d is the dialog and shadows the project path.
        SetDialogRunner([&dialogs](QDialog *dlg) {
            ++dialogs;
            auto *d = qobject_cast<NewItemDialog *>(dlg);
            d->edName->setText("made");
            d->btnOk->click();
            return d->result();
        });
        // kind comes from the data table as an int and is cast back to the enum here.
        w->Explorer->NewItemClick(ExplorerPane::NewKind(kind));
        if (made.isEmpty()) {
            QCOMPARE(prompts->messages.last().text,
                     QStringLiteral("\"Release\" is only working folder, you can't create here any other files and folders! "));
            // A count of zero shows the refusal happens before any name is asked for.
            QCOMPARE(dialogs, 0);
            QVERIFY(!QFileInfo::exists(d + "/Release/made") && !QFileInfo::exists(d + "/Release/lib/made.c"));
        } else {
            QVERIFY(QFileInfo::exists(d + "/" + made));
        }
    }

    void namesThatLeaveTheFolderAreRefused()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        w->Explorer->TreeView1->setCurrentItem(nodeOf(w->Explorer->TreeView1, "lib"));
        SetDialogRunner([](QDialog *dlg) {
            auto *n = qobject_cast<NewItemDialog *>(dlg);
            // A name that climbs out of lib would land in the project root as escape.c if it were
            // accepted.
            n->edName->setText("../escape");
            n->btnOk->click();
            return n->result();
        });
        w->Explorer->NewItemClick(ExplorerPane::NewSource);
        QVERIFY(!QFileInfo::exists(d + "/escape.c"));
        QCOMPARE(prompts->messages.last().text, QStringLiteral("\"../escape\" is not a name for a file or folder"));
    }

    // A dropped folder that holds a link to itself is copied once, with the link as a link.
    void droppedFolderWithALinkToItself()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        const QString outside = TestEnv::home() + "/loops";
        QDir(outside).removeRecursively();
        TestEnv::writeFile(outside + "/pack/a.c", "int a;");
        // pack/self points back at pack, so a copy that followed links would descend into pack
        // without end.
        QVERIFY(QFile::link(outside + "/pack", outside + "/pack/self"));
        prompts->messageAnswers << int(Prompt::Yes);
        // A null target drops into the project's own folder.
        w->Explorer->DropFiles({outside + "/pack"}, nullptr);
        QCOMPARE(TestEnv::readFile(d + "/pack/a.c"), QByteArray("int a;"));
        QVERIFY(QFileInfo(d + "/pack/self").isSymLink());
        // NoSymLinks keeps self out of the listing, so an empty list means no real folder was made
        // from the link.
        QVERIFY2(QDir(d + "/pack").entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks).isEmpty(),
                 "no real folder was made for the link");
        QVERIFY(!w->Console->mConsole->toPlainText().contains(QStringLiteral("Cannot copy")));
    }

    // A dropped file that cannot be read leaves the project's file of that name as it was; a
    // readable one the user lets replace it replaces it whole.
    void droppedFileReplacesOnlyWhenCopied_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::newRow("unreadable source keeps the project's main.c") << false;
        QTest::newRow("readable source replaces it") << true;
    }
    void droppedFileReplacesOnlyWhenCopied()
    {
        QFETCH(bool, readable);
        const QString d = fullProject();
        w->OpenMainProject(d);
        // The project's main.c must hold something, so keeping it can be told apart from emptying
        // it.
        const QByteArray mine = TestEnv::readFile(d + "/main.c");
        QVERIFY(!mine.isEmpty());
        const QString outside = TestEnv::freshDir("dropsource");
        QString dropped = outside + "/main.c";
        if (readable) {
            TestEnv::writeFile(dropped, "int main(void) { return 7; }\r\n");
        } else {
            // A main.c whose every read fails, for root too: a link (named main.c) to a link to a
            // file of the kernel that cannot be read.
            QVERIFY(QDir().mkpath(outside + "/inner"));
            QVERIFY(QFile::link("/proc/self/clear_refs", outside + "/inner/main.c"));
            QVERIFY(QFile::link(outside + "/inner/main.c", dropped));
            // The name left after resolving is main.c, so the drop clashes with the project's
            // main.c.
            QCOMPARE(QFileInfo(ResolveShortcut(dropped)).fileName(), QStringLiteral("main.c"));
            // isFile follows the links to the kernel file, so the drop treats it as a file, not a
            // folder or a broken link.
            QVERIFY(QFileInfo(dropped).isFile());
            QFile probe(dropped);
            // Either opening or reading must fail, or the unreadable case would not test anything.
            QVERIFY(!probe.open(QIODevice::ReadOnly) || probe.read(16).isEmpty());
        }
        prompts->messageAnswers << int(Prompt::Yes) << int(Prompt::Yes); // copy them, and replace main.c
        w->Explorer->DropFiles({dropped}, nullptr);
        // An unreadable source leaves main.c byte for byte as it was, and Cannot copy is reported.
        // A readable one replaces the whole content.
        QCOMPARE(TestEnv::readFile(d + "/main.c"), readable ? QByteArray("int main(void) { return 7; }\r\n") : mine);
        QCOMPARE(w->Console->mConsole->toPlainText().contains(QStringLiteral("Cannot copy")), !readable);
        // Whether the copy worked or not, no file matching these patterns may remain beside main.c
        // in the project folder.
        QVERIFY(QDir(d).entryList({"*.tmp", ".*main.c*", "main.c.*"}, QDir::Files | QDir::Hidden).isEmpty()); // no leftovers
    }

    // A file dropped from a file manager that offers a move, with the name of a file of the
    // project: the tree asks what to do with the clash, and only then tells the source what it
    // did. A copy is reported as a copy, so the source keeps its original, unless the user chose
    // to move (Shift, or a source that can only move) and everything arrived; a drop that copied
    // nothing is reported as nothing done. The project's file is open in an unmodified tab.
    void droppedFileClashesAreAsked_data()
    {
        QTest::addColumn<int>("possible");       // what the source allows
        QTest::addColumn<bool>("shift");         // the user holds Shift: a move
        QTest::addColumn<QList<int>>("replies"); // to the copy question, then to the clash
        QTest::addColumn<QByteArray>("mainAfter");
        QTest::addColumn<bool>("keptBoth");
        QTest::addColumn<int>("reported"); // the drop's action as the source sees it
        // both lets the source accept a copy or a move. moveOnly refuses a copy.
        const int both = Qt::CopyAction | Qt::MoveAction, moveOnly = Qt::MoveAction;
        const QByteArray mine = "int main(void) { return 0; }\r\n", theirs = "int main(void) { return 9; }\r\n";
        // The first reply answers the copy question, and the second, when present, answers the
        // clash. A single No ends the drop before any clash is asked.
        const QList<int> no{Prompt::No}, replace{Prompt::Yes, Prompt::Yes}, keepBoth{Prompt::Yes, Prompt::No}, skip{Prompt::Yes, Prompt::Cancel};
        QTest::newRow("No to copying: nothing done") << both << false << no << mine << false << int(Qt::IgnoreAction);
        QTest::newRow("Replace: a copy") << both << false << replace << theirs << false << int(Qt::CopyAction);
        QTest::newRow("Keep both: a copy beside") << both << false << keepBoth << mine << true << int(Qt::CopyAction);
        QTest::newRow("Escape on the clash: nothing done") << both << false << skip << mine << false << int(Qt::IgnoreAction);
        QTest::newRow("Shift, No to copying: nothing done") << both << true << no << mine << false << int(Qt::IgnoreAction);
        QTest::newRow("Shift, Replace: moved") << both << true << replace << theirs << false << int(Qt::MoveAction);
        QTest::newRow("Shift, skipped: nothing done") << both << true << skip << mine << false << int(Qt::IgnoreAction);
        // Even when the drop reports a move, the source's main.c is still in place afterwards. A
        // move reported to the source does not delete the source file here.
        QTest::newRow("move-only source, Keep both: moved") << moveOnly << false << keepBoth << mine << true << int(Qt::MoveAction);
        QTest::newRow("move-only source, skipped: nothing done") << moveOnly << false << skip << mine << false << int(Qt::IgnoreAction);
    }
    void droppedFileClashesAreAsked()
    {
        QFETCH(int, possible);
        QFETCH(bool, shift);
        QFETCH(QList<int>, replies);
        QFETCH(QByteArray, mainAfter);
        QFETCH(bool, keptBoth);
        QFETCH(int, reported);
        const QString d = project("clash", "[project]\r\nmcu=atmega8\r\n");
        w->OpenMainProject(d);
        QVERIFY(editorTab(w.get(), d + "/main.c"));
        const QString outside = TestEnv::freshDir("clashsource");
        const QByteArray theirs = "int main(void) { return 9; }\r\n";
        TestEnv::writeFile(outside + "/main.c", theirs);
        QTreeWidget *tree = w->Explorer->TreeView1;
        // Below the last node: the project's own folder.
        const QPoint at(tree->viewport()->width() / 2, tree->viewport()->height() - 4);
        QVERIFY(!tree->itemAt(at));
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(outside + "/main.c")});
        const auto actions = Qt::DropActions(possible);
        const Qt::KeyboardModifiers keys = shift ? Qt::ShiftModifier : Qt::NoModifier;
        // The source proposes a move, as a file manager does on its own disk.
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, keys);
        // Each event proposes a move, as a file manager does on its own disk. The tree is expected
        // to change this proposal.
        enter.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(tree->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, keys);
        move.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(tree->viewport(), &move);
        QVERIFY(move.isAccepted());
        // While hovering, the source is told what the drop will be.
        const bool moves = shift || !(possible & Qt::CopyAction);
        QCOMPARE(int(move.dropAction()), moves ? int(Qt::MoveAction) : int(Qt::CopyAction));
        // Clearing the record means the count below covers only the drop's own questions.
        prompts->clear();
        for (int r : std::as_const(replies))
            prompts->messageAnswers << r;
        QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, keys);
        drop.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(tree->viewport(), &drop);
        // One prompt per queued reply. The clash is asked only after Yes to copying.
        QCOMPARE(prompts->messages.size(), replies.size());
        if (replies.size() > 1) {
            // Index 1 is the clash question. Index 0 is the copy question.
            const Prompt::Message &clash = prompts->messages[1];
            QVERIFY2(clash.text.startsWith("File  [ main.c ]  already exists in [ " + QDir::toNativeSeparators(d) + " ]."),
                     qPrintable(clash.text));
            // The question names the name that Keep both would use.
            QVERIFY(clash.text.contains("\"main (2).c\""));
            QCOMPARE(clash.buttons, int(Prompt::Yes | Prompt::No | Prompt::Cancel));
            // The clash dialog relabels the standard buttons: Yes replaces, No keeps both and
            // Cancel skips.
            QCOMPARE(clash.labels, (QList<QPair<int, QString>>{{Prompt::Yes, "Replace"}, {Prompt::No, "Keep both"}, {Prompt::Cancel, "Skip"}}));
        }
        QCOMPARE(int(drop.dropAction()), reported);
        // A drop reported as nothing done must also be left unaccepted.
        QCOMPARE(drop.isAccepted(), reported != int(Qt::IgnoreAction));
        QCOMPARE(TestEnv::readFile(d + "/main.c"), mainAfter);
        QCOMPARE(QFileInfo::exists(d + "/main (2).c"), keptBoth);
        if (keptBoth)
            QCOMPARE(TestEnv::readFile(d + "/main (2).c"), theirs);
        QCOMPARE(TestEnv::readFile(outside + "/main.c"), theirs);
        // The tab follows what is on disk, and nothing more.
        w->Editor->RefreshFiles();
        QCOMPARE(editorTab(w.get(), d + "/main.c")->text().toUtf8(), mainAfter);
    }

    // A dropped folder merges into the project's folder of that name: each file it would
    // replace is asked about, and a skipped one stays as it was while its neighbours arrive.
    void droppedFolderAsksForEachFileItWouldReplace()
    {
        const QString d = fullProject();
        w->OpenMainProject(d);
        const QString outside = TestEnv::freshDir("folderclash");
        TestEnv::writeFile(outside + "/lib/uart.c", "new uart");
        TestEnv::writeFile(outside + "/lib/uart.h", "new header");
        TestEnv::writeFile(outside + "/lib/spi.c", "spi");
        // Yes to copying, Cancel (skip) on the first clash asked, Yes (replace) on the second.
        prompts->messageAnswers << int(Prompt::Yes) << int(Prompt::Cancel) << int(Prompt::Yes);
        // One file skipped while others arrived gives PartlyCopied, not a full copy or none.
        QCOMPARE(w->Explorer->DropFiles({outside + "/lib"}, nullptr), ProjectTreeView::DropOutcome::PartlyCopied);
        QStringList clashes;
        // mid(1) drops the copy question. Cutting at the first ']' leaves "File  [ name " for each
        // clash.
        for (const Prompt::Message &m : std::as_const(prompts->messages).mid(1))
            clashes << m.text.section(']', 0, 0);
        // Sorted because the order of the two questions depends on the folder listing.
        clashes.sort();
        QCOMPARE(clashes, (QStringList{"File  [ uart.c ", "File  [ uart.h "}));
        QCOMPARE(TestEnv::readFile(d + "/lib/spi.c"), QByteArray("spi"));
        // Asked in the folder's listing order; whichever came first was skipped, the other replaced.
        const QByteArray c = TestEnv::readFile(d + "/lib/uart.c"), h = TestEnv::readFile(d + "/lib/uart.h");
        // The skipped file still holds "x" from fullProject, while the other holds its dropped
        // content.
        QVERIFY2((c == "x" && h == "new header") || (c == "new uart" && h == "x"), (c + " / " + h).constData());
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
        // link.h is a symbolic link to real.h.
        QFile::link(outside + "/real.h", outside + "/link.h");
        prompts->messageAnswers << int(Prompt::Yes);
        // An empty onto means a null target, which is the project folder. Otherwise the files go
        // into the named folder node.
        w->Explorer->DropFiles({outside + "/drv.c", outside + "/pack", outside + "/link.h"}, onto.isEmpty() ? nullptr : nodeOf(w->Explorer->TreeView1, onto));
        // With three elements dropped, only one question is asked: the copy confirmation, answered
        // Yes.
        QVERIFY(prompts->messages.last().text.startsWith("Are you sure to copy these elements into this project [ "));
        QCOMPARE(TestEnv::readFile(d + "/" + landsIn + "drv.c"), QByteArray("void drv(void) {}"));
        QCOMPARE(TestEnv::readFile(d + "/" + landsIn + "pack/a.h"), QByteArray("#define A 1"));
        // The file a link points to is copied, not the link.
        QVERIFY(QFileInfo::exists(d + "/" + landsIn + "real.h"));
        QVERIFY(!QFileInfo(d + "/" + landsIn + "real.h").isSymLink());
        // landsIn uses '/' for disk paths, while nodes are keyed with '\\'. An empty landsIn gives
        // the plain "drv.c".
        QVERIFY(nodeOf(w->Explorer->TreeView1, QString(landsIn).replace('/', '\\') + "drv.c"));
    }

    void dropsBeforeAnyProjectOrRefused()
    {
        const QString outside = TestEnv::home() + "/outside2";
        TestEnv::writeFile(outside + "/drv.c", "x");
        // No project is open yet, so the drop is refused with a message and no answer is needed.
        w->Explorer->DropFiles({outside + "/drv.c"}, nullptr);
        QCOMPARE(prompts->messages.last().text,
                 QStringLiteral("You have Open existing or Create new project first.\r\nIf you want Drag & Drop here!"));
        const QString d = fullProject();
        w->OpenMainProject(d);
        // With a project open, answering No to copying leaves the project folder untouched.
        prompts->messageAnswers << int(Prompt::No);
        w->Explorer->DropFiles({outside + "/drv.c"}, nullptr);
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
        QCOMPARE(nodeOf(w->Explorer->TreeView1, "b.c")->data(0, ProjectTreeView::ImageRole).toInt(), 8);
        QCOMPARE(nodeOf(w->Explorer->TreeView1, "lib\\uart.c")->data(0, ProjectTreeView::ImageRole).toInt(), 2);
        // The ini's lib\UART.c entry is gone, and only b.c is listed as excluded.
        QCOMPARE(ProjectFile::readExcluded(d), QStringList{"b.c"});
    }
};

TV_TEST_MAIN(TestExplorer, QApplication)
#include "tst_explorer.moc"
