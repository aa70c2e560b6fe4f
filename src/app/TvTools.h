#pragma once

// The helpers every part of the window uses. The settings, path and prompt helpers live in the
// platform library; these are the ones that act on widgets or processes.
#include "FileAssociation.h"
#include "IniFile.h"
#include "Paths.h"
#include "Prompt.h"
#include "Registry.h"
#include "Wait.h"

#include <functional>

class QAbstractButton;
class QDialog;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

// Sets a check box (or any checkable button) without raising its click handlers.
void SetCheckedSilently(QAbstractButton *box, bool state);
// Selects the first node whose trimmed text equals `text` without regard to case, walking all
// nodes in tree order; false (first node selected) when none does.
bool SelectTreeNodeByText(QTreeWidget *tree, const QString &text, bool makeVisible, bool expand);
// The same among the direct children of `parent`.
bool SelectChildNodeByText(QTreeWidget *tree, QTreeWidgetItem *parent, const QString &text, bool expand, bool makeVisible);
// Centres the window on the primary screen when its centre lies on no screen.
void EnsureOnScreen(QWidget *form);
// Asks the process to end, and ends it when it is still there after 50 ms.
bool CloseWindowAndProcess(qint64 pid);

// Runs a dialog of the window modally; tests replace the runner to drive the dialog instead.
int ShowDialog(QDialog *dialog);
void SetDialogRunner(std::function<int(QDialog *)> runner);
