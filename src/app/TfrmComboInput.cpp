#include "TfrmComboInput.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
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
    if (editable) {
        cbValue->setInsertPolicy(QComboBox::NoInsert);
        cbValue->setEditText(current);
    } else {
        cbValue->setCurrentIndex(qMax(0, cbValue->findText(current, Qt::MatchFixedString)));
    }
    top->addWidget(cbValue);
    if (!footer.isEmpty())
        top->addWidget(new QLabel(footer, this));
    btnOk = new QPushButton(QStringLiteral("OK"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    top->addLayout(buttons);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TfrmComboInput::text() const
{
    return cbValue->currentText();
}
