#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class Settings;

// The new C project dialog ("C Project"). OK checks the name and the folder and asks before an
// existing project file is given up; the tools pane then writes the project.
class TfrmNewCproject : public QDialog
{
    Q_OBJECT
public:
    TfrmNewCproject(Settings *settings, const QString &defaultMcu, const QString &defaultFCpu, QWidget *parent = nullptr);

    QLineEdit *edName = nullptr;
    QLineEdit *edLocation = nullptr;
    QPushButton *btnBrowse = nullptr;
    QRadioButton *rbIspTpi = nullptr;
    QRadioButton *rbUpdi = nullptr;
    QComboBox *cbMcu = nullptr;
    QComboBox *cbFCpu = nullptr;
    QCheckBox *cbxFirmware = nullptr;
    QCheckBox *cbxBeginner = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // Valid once the dialog has been accepted.
    QString projectFolder() const { return m_folder; }
    // The user agreed to give up the project file that was in the folder.
    bool replaceProjectFile() const { return m_replace; }
    QString mcu() const;  // as the list shows it
    QString fCpu() const; // without white space

    // The F_CPU presets, grouped by spaces and right-aligned as the list shows them.
    static QStringList fCpuList();

Q_SIGNALS:
    void beginnerCommentsChanged(bool on);

public:
    void accept() override;

private:
    void fillMcuList(bool updi);
    void tint(bool on);
    Settings *m_settings;
    QString m_folder;
    QString m_fCpu;
    bool m_replace = false;
};
