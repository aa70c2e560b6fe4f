#pragma once

#include "Templates.h"

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// What the new source, header and folder dialogs share: the name, the folder it goes in
// (read-only, "\" for the project's top level), OK and Cancel, and the tint of a refused name.
// OK checks the name and writes; a refusal keeps the dialog open with the name tinted.
class NewItemDialog : public QDialog
{
    Q_OBJECT
public:
    QLineEdit *edName = nullptr;
    QLineEdit *edFolder = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    NewItemDialog(const QString &caption, const QString &nameLabel, const QString &projectDir, const QString &folderField,
                  QWidget *parent);
    // The path of `name` in the dialog's folder.
    QString pathOf(const QString &name) const;
    // Refuses (with the message) a name that would leave the folder.
    bool nameStaysInFolder(const QString &name);
    void refuse(const QString &text, const QString &caption, int icon);
    void tint(bool on);
    QVBoxLayout *m_extra = nullptr; // the dialog's own check boxes go here
    QString m_projectDir;
};

class TfrmNewSourceFile : public NewItemDialog
{
    Q_OBJECT
public:
    TfrmNewSourceFile(const QString &projectDir, const QString &folderField, const Templates::Values &values, QWidget *parent = nullptr);
    QCheckBox *cbxTwinHeader = nullptr;
    QCheckBox *cbxMainTemplate = nullptr;
    // Valid once accepted; headerPath is empty without a twin header.
    QString sourcePath() const { return m_source; }
    QString headerPath() const { return m_header; }
    void accept() override;

private:
    Templates::Values m_values;
    QString m_source;
    QString m_header;
};

class TfrmNewHeaderFile : public NewItemDialog
{
    Q_OBJECT
public:
    TfrmNewHeaderFile(const QString &projectDir, const QString &folderField, const Templates::Values &values, QWidget *parent = nullptr);
    QString headerPath() const { return m_header; }
    void accept() override;

private:
    Templates::Values m_values;
    QString m_header;
};

class TfrmNewFolder : public NewItemDialog
{
    Q_OBJECT
public:
    TfrmNewFolder(const QString &projectDir, const QString &folderField, QWidget *parent = nullptr);
    QString folderPath() const { return m_folder; }
    QString folderName() const { return m_name; }
    void accept() override;

private:
    QString m_folder;
    QString m_name;
};
