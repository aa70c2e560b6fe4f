#pragma once

#include <QDialog>

class QComboBox;
class QPushButton;

// The "Baudrate" picker of the serial bootloader: an editable list of the usual rates. It only
// offers a choice; the main window decides where the chosen rate goes (accepted()).
class TfrmBaudrate : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmBaudrate(QWidget *parent = nullptr);

    static const QStringList &rates();

    // Selects the row equal to the rate; a rate not in the list stands in the box as typed.
    void preset(const QString &rate);
    // The rate in the box; valid once accepted.
    QString chosen() const;

    QComboBox *cbBaud = nullptr;
    QPushButton *btnOK = nullptr;

private:
    void updateOk();
};
