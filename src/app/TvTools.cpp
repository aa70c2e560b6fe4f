/*
 * Widget and process helpers used across the window. Tree helpers compare trimmed, upper-cased
 * text. Process ending is POSIX only. Dialogs all pass through ShowDialog, whose runner can be
 * swapped out.
 */
#include "TvTools.h"

#include <QAbstractButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <QTreeWidget>
#include <QWidget>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#endif

void SetCheckedSilently(QAbstractButton *box, bool state)
{
    if (!box)
        return;
    // The blocker stops all signals of the button until it goes out of scope, not only the click
    // signals.
    const QSignalBlocker block(box);
    box->setChecked(state);
}

static bool matches(QTreeWidgetItem *item, const QString &wanted)
{
    return item->text(0).trimmed().toUpper() == wanted;
}

static void selectNode(QTreeWidget *tree, QTreeWidgetItem *item, bool makeVisible, bool expand)
{
    if (makeVisible)
        tree->scrollToItem(item);
    item->setExpanded(expand);
    tree->setCurrentItem(item);
}

bool SelectTreeNodeByText(QTreeWidget *tree, const QString &text, bool makeVisible, bool expand)
{
    if (!tree || tree->topLevelItemCount() == 0)
        return false;
    // The first node is made current before the search, so a miss still leaves a defined
    // selection.
    tree->setCurrentItem(tree->topLevelItem(0));
    const QString wanted = text.trimmed().toUpper();
    // The iterator visits every item, children of collapsed nodes included, in depth-first order.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (matches(*it, wanted)) {
            selectNode(tree, *it, makeVisible, expand);
            return true;
        }
    }
    return false;
}

bool SelectChildNodeByText(QTreeWidget *tree, QTreeWidgetItem *parent, const QString &text, bool expand, bool makeVisible)
{
    if (!tree || !parent || parent->childCount() == 0)
        return false;
    tree->setCurrentItem(parent->child(0));
    const QString wanted = text.trimmed().toUpper();
    for (int i = 0; i < parent->childCount(); ++i) {
        if (matches(parent->child(i), wanted)) {
            selectNode(tree, parent->child(i), makeVisible, expand);
            return true;
        }
    }
    return false;
}

void EnsureOnScreen(QWidget *form)
{
    if (!form)
        return;
    const QPoint centre = form->frameGeometry().center();
    for (QScreen *s : QGuiApplication::screens()) {
        if (s->availableGeometry().contains(centre))
            return;
    }
    if (QScreen *p = QGuiApplication::primaryScreen()) {
        const QRect a = p->availableGeometry();
        // For example, an available area of 1920 by 1040 has its centre at (959, 519); a 400 by
        // 300 window moves to (759, 369).
        form->move(a.center() - QPoint(form->width() / 2, form->height() / 2));
    }
}

bool CloseWindowAndProcess(qint64 pid)
{
#ifdef Q_OS_WIN
    Q_UNUSED(pid);
    // On Windows nothing is signalled and the result is always false.
    return false;
#else
    // Zero and negative values are refused because kill would then signal a whole process group.
    if (pid <= 0 || ::kill(pid_t(pid), SIGTERM) != 0)
        return false;
    QElapsedTimer t;
    t.start();
    // Signal 0 only checks whether the process still exists; polling every 5 ms gives about ten
    // checks.
    while (t.elapsed() < 50) {
        if (::kill(pid_t(pid), 0) != 0)
            return true;
        // Reap it if it is our own child, so it does not linger as a zombie that still answers.
        ::waitpid(pid_t(pid), nullptr, WNOHANG);
        QThread::msleep(5);
    }
    ::kill(pid_t(pid), SIGKILL);
    ::waitpid(pid_t(pid), nullptr, WNOHANG);
    return true;
#endif
}

namespace {
std::function<int(QDialog *)> g_dialogRunner;
}

int ShowDialog(QDialog *dialog)
{
    return g_dialogRunner ? g_dialogRunner(dialog) : dialog->exec();
}

void SetDialogRunner(std::function<int(QDialog *)> runner)
{
    // An empty function restores the plain modal exec.
    g_dialogRunner = std::move(runner);
}
