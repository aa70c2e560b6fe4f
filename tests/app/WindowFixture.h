#pragma once

#include "BuildController.h"
#include "ConsolePane.h"
#include "TargetBar.h"
#include "WiFiPane.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "ProjectFile.h"
#include "PreferencesPane.h"
#include "UserButtonsBar.h"
#include "ProjectTreeView.h"
#include "TForm1.h"
#include "TestEnv.h"

#include <QDir>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

// The real main window started as the program starts it, and small projects to open in it.
namespace WindowFixture {

inline QString dataDir()
{
    return TestEnv::home() + QStringLiteral("/Documents/Torvane/");
}

// A project folder with the given project file (none when empty) and a main.c.
inline QString project(const QString &name, const QByteArray &projectFile, bool withMain = true)
{
    const QString d = TestEnv::home() + QStringLiteral("/projects/") + name;
    QDir(d).removeRecursively();
    QDir().mkpath(d);
    if (!projectFile.isEmpty())
        TestEnv::writeFile(ProjectFile::path(d), projectFile);
    if (withMain)
        TestEnv::writeFile(d + QStringLiteral("/main.c"), "int main(void) { return 0; }\r\n");
    return d;
}

// Starts the window and waits for its deferred start (the limit only ends a start that hangs).
inline std::unique_ptr<TForm1> start(const QString &arg = QString(), int limitMs = 5000)
{
    auto w = std::make_unique<TForm1>(arg);
    QSignalSpy deferred(w.get(), &TForm1::deferredStartDone);
    w->show();
    if (!deferred.wait(limitMs))
        return nullptr;
    return w;
}

inline int tabOf(TForm1 *w, const QString &path)
{
    for (int i = 0; i < w->Editor->PageControl1->count(); ++i) {
        if (w->Editor->PageControl1->tabToolTip(i) == path)
            return i;
    }
    return -1;
}

// The editor tab showing the file, or null.
inline EditorTab *editorTab(TForm1 *w, const QString &path)
{
    const int i = tabOf(w, path);
    return i < 0 ? nullptr : qobject_cast<EditorTab *>(w->Editor->PageControl1->widget(i));
}

// Keys typed with QTest reach the window's shortcuts only in the active window.
inline bool focusEditor(TForm1 *w, EditorTab *e)
{
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w))
        return false;
    e->setFocus();
    return QTest::qWaitFor([e] { return e->hasFocus(); });
}

// The explorer's node of a project-relative path, found by the path it stores, not its label.
inline QTreeWidgetItem *nodeOf(QTreeWidget *tree, const QString &relPath)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if ((*it)->data(0, ProjectTreeView::RelPathRole).toString() == relPath)
            return *it;
    }
    return nullptr;
}

inline bool hasTab(TForm1 *w, const QString &caption)
{
    for (int i = 0; i < w->Editor->PageControl1->count(); ++i) {
        if (w->Editor->PageControl1->tabText(i) == caption)
            return true;
    }
    return false;
}

// The build F7, F8 or F12 started runs in workers while the window goes on: its end, as the
// window sees it.
inline bool buildEnded(TForm1 *w)
{
    return QTest::qWaitFor([w] { return !w->Build->running(); }, 600000);
}

} // namespace WindowFixture
