#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

// An input dialog whose field is a drop-down list (the Default MCU and Default F_CPU items):
// the instruction above it, an optional footer below, OK and Cancel.
class TfrmComboInput : public QDialog
{
    Q_OBJECT
public:
    TfrmComboInput(const QString &caption, const QString &instruction, const QString &footer, const QStringList &items,
                   bool editable, const QString &current, QWidget *parent = nullptr);
    QComboBox *cbValue = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
    QString text() const;
};
