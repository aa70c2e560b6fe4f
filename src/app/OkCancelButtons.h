#pragma once

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

// OK (the default button, so Enter takes it) and Cancel of a dialog, wired to its accept() and
// reject(); made where the dialog makes its other widgets, so the tab order stays theirs.
inline void createOkCancel(QDialog *dialog, QPushButton *&ok, QPushButton *&cancel)
{
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

// The row at the dialog's foot holding them on the right.
inline QHBoxLayout *okCancelRow(QPushButton *ok, QPushButton *cancel)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}
