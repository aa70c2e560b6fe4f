/*
 * A fixed-size dialog with an editable list of twelve common baud rates, showing 115200 at first.
 * The caller may preset() a rate, runs the dialog, and reads chosen() once it is accepted. OK is
 * enabled only while the trimmed text parses to a number above zero, and this is checked again on
 * every text change.
 */
#include "TfrmBaudrate.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TfrmBaudrate::TfrmBaudrate(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmBaudrate"));
    setWindowTitle(QStringLiteral("Baudrate"));
    cbBaud = new QComboBox(this);
    cbBaud->setObjectName(QStringLiteral("cbBaud"));
    cbBaud->setEditable(true);
    cbBaud->setInsertPolicy(QComboBox::NoInsert);
    cbBaud->addItems(rates());
    cbBaud->setEditText(QStringLiteral("115200"));
    // A rate that is not a number would reach the port as 9600 without a word; only digits
    // can be typed, and OK waits for a rate above zero.
    cbBaud->lineEdit()->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,7}")), this));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnOK->setAutoDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cbBaud, &QComboBox::editTextChanged, this, &TfrmBaudrate::updateOk);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(cbBaud);
    layout->addWidget(btnOK, 0, Qt::AlignRight);
    setFixedSize(sizeHint());
}

const QStringList &TfrmBaudrate::rates()
{
    // Built once on the first call and shared by every dialog.
    static const QStringList list{QStringLiteral("4800"),   QStringLiteral("9600"),   QStringLiteral("19200"),
                                  QStringLiteral("28800"),  QStringLiteral("38400"),  QStringLiteral("57600"),
                                  QStringLiteral("76800"),  QStringLiteral("115200"), QStringLiteral("230400"),
                                  QStringLiteral("250000"), QStringLiteral("500000"), QStringLiteral("1000000")};
    return list;
}

void TfrmBaudrate::preset(const QString &rate)
{
    const int row = cbBaud->findText(rate.trimmed());
    if (row >= 0)
        cbBaud->setCurrentIndex(row);
    // The edit text is set even when no row matched, so an unlisted rate such as "31250" still
    // stands in the box as given.
    cbBaud->setEditText(rate.trimmed());
    updateOk();
}

QString TfrmBaudrate::chosen() const
{
    return cbBaud->currentText().trimmed();
}

void TfrmBaudrate::updateOk()
{
    btnOK->setEnabled(chosen().toLongLong() > 0);
}
