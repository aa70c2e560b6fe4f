/*
 * A dialog that searches, and when built with replace set also replaces, text in whichever editor
 * was last given to attach. The constructor builds the fields and buttons and wires them to
 * findNext, replaceOne and replaceAll, each of which does nothing while no editor is attached.
 * replaceOne only rewrites the editor's current selection, so it depends on an earlier findNext
 * having selected a match. replaceAll runs its own search from the top of the document.
 */
#include "FindDialog.h"

#include "EditorTab.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FindDialog::FindDialog(bool replace, QWidget *parent) : QDialog(parent), m_replace(replace)
{
    setWindowTitle(replace ? tr("Find && Replace") : tr("Find"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    findText = new QLineEdit(this);
    form->addRow(tr("Find:"), findText);
    if (replace) {
        replaceText = new QLineEdit(this);
        form->addRow(tr("Replace with:"), replaceText);
    }
    layout->addLayout(form);
    m_case = new QCheckBox(tr("Match case"), this);
    m_word = new QCheckBox(tr("Whole words"), this);
    layout->addWidget(m_case);
    layout->addWidget(m_word);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *next = buttons->addButton(tr("Find Next"), QDialogButtonBox::ActionRole);
    next->setDefault(true);
    connect(next, &QPushButton::clicked, this, &FindDialog::findNext);
    if (replace) {
        connect(buttons->addButton(tr("Replace"), QDialogButtonBox::ActionRole), &QPushButton::clicked, this,
                &FindDialog::replaceOne);
        connect(buttons->addButton(tr("Replace All"), QDialogButtonBox::ActionRole), &QPushButton::clicked, this,
                &FindDialog::replaceAll);
    }
    connect(buttons->addButton(QDialogButtonBox::Close), &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(buttons);
}

// The editor is held in a QPointer, so if that tab is destroyed the pointer becomes null and the
// actions below return early.
void FindDialog::attach(EditorTab *editor)
{
    m_editor = editor;
}

bool FindDialog::findNext()
{
    if (!m_editor || findText->text().isEmpty())
        return false;
    // An empty search text returns false without searching. The match is taken as plain text (not
    // a regular expression), with the case and whole-word boxes, continuing from the caret and
    // wrapping past the end.
    return m_editor->findFirst(findText->text(), false, m_case->isChecked(), m_word->isChecked(), true);
}

void FindDialog::replaceOne()
{
    if (!m_editor || m_editor->isReadOnly())
        return;
    // Only a selection equal to the search text is replaced, compared with the same case rule as
    // the search. Otherwise the click only moves on to the next match.
    if (m_editor->hasSelectedText() && m_editor->selectedText().compare(findText->text(), m_case->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
        m_editor->replace(replaceText->text());
    findNext();
}

int FindDialog::replaceAll()
{
    if (!m_editor || m_editor->isReadOnly() || findText->text().isEmpty())
        return 0;
    int count = 0;
    m_editor->beginUndoAction();
    m_editor->setCursorPosition(0, 0);
    bool found = m_editor->findFirst(findText->text(), false, m_case->isChecked(), m_word->isChecked(), false, true, 0, 0);
    while (found) {
        m_editor->replace(replaceText->text());
        ++count;
        found = m_editor->findNext();
    }
    m_editor->endUndoAction();
    return count;
}
