/*
 * Asks for one value from a drop-down list: the caption is the title, the instruction sits above
 * the list, the footer (if any) below, then OK and Cancel; text() returns what the box shows when
 * the dialog closes.
 */
#include "TfrmComboInput.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "OkCancelButtons.h"
#include <QVBoxLayout>

TfrmComboInput::TfrmComboInput(const QString &caption, const QString &instruction, const QString &footer, const QStringList &items,
                               bool editable, const QString &current, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmComboInput"));
    setWindowTitle(caption);
    auto *top = new QVBoxLayout(this);
    top->addWidget(new QLabel(instruction, this));
    cbValue = new QComboBox(this);
    cbValue->setObjectName(QStringLiteral("cbValue"));
    cbValue->setMaxVisibleItems(30);
    cbValue->addItems(items);
    cbValue->setEditable(editable);
    // Editable: the current value stands as typed, and typed text is never added as a row. Fixed
    // list: the case-insensitive match is selected, or row 0 when nothing matches.
    if (editable) {
        cbValue->setInsertPolicy(QComboBox::NoInsert);
        cbValue->setEditText(current);
    } else {
        cbValue->setCurrentIndex(qMax(0, cbValue->findText(current, Qt::MatchFixedString)));
    }
    top->addWidget(cbValue);
    if (!footer.isEmpty())
        top->addWidget(new QLabel(footer, this));
    createOkCancel(this, btnOk, btnCancel);
    top->addLayout(okCancelRow(btnOk, btnCancel));
}

QString TfrmComboInput::text() const
{
    return cbValue->currentText();
}
