/*
 * Dialogs that create a source file, a header or a folder inside the folder named in the read-only
 * folder field. NewItemDialog lays out the name field, the folder field, a layout that subclasses
 * fill, and OK/Cancel. Each subclass overrides accept() to check the name and create the item, and
 * closes only after that succeeds. Every refusal shows a message box, tints the name field pink
 * and keeps the dialog open; the next edit of the name turns it white again. On success, the
 * created paths are kept in members for the caller.
 */
#include "TfrmNewFile.h"

#include "OkCancelButtons.h"
#include "TvTools.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NewItemDialog::NewItemDialog(const QString &caption, const QString &nameLabel, const QString &projectDir, const QString &folderField,
                             QWidget *parent)
    : QDialog(parent), m_projectDir(projectDir)
{
    setWindowTitle(caption);
    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    edFolder = new QLineEdit(folderField, this);
    edFolder->setObjectName(QStringLiteral("edFolder"));
    edFolder->setReadOnly(true);
    createOkCancel(this, btnOk, btnCancel);
    auto *form = new QFormLayout;
    form->addRow(nameLabel, edName);
    form->addRow(QStringLiteral("Source Folder:"), edFolder);
    m_extra = new QVBoxLayout;
    auto *top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addLayout(m_extra);
    top->addLayout(okCancelRow(btnOk, btnCancel));
    resize(420, sizeHint().height());
    connect(edName, &QLineEdit::textEdited, this, [this] { tint(false); });
}

QString NewItemDialog::pathOf(const QString &name) const
{
    // The folder field's first character is dropped before the name is appended: a field of
    // "/src/" with the name "a.c" gives "src/a.c", which is then joined to the project directory.
    return JoinProjectPath(m_projectDir, edFolder->text().mid(1) + name);
}

bool NewItemDialog::nameStaysInFolder(const QString &name)
{
    const QString t = name.trimmed();
    // Checked after trimming: any slash or backslash, "." or ".." is refused, so the new item can
    // only land directly in the shown folder.
    if (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('\\')) || t == QLatin1String(".") || t == QLatin1String("..")) {
        refuse(QStringLiteral("\"%1\" is not a name for a file or folder").arg(t), QStringLiteral("Error"), Prompt::Error);
        return false;
    }
    return true;
}

void NewItemDialog::refuse(const QString &text, const QString &caption, int icon)
{
    ShowMessageBox(text, caption, Prompt::Icon(icon));
    tint(true);
}

void NewItemDialog::tint(bool on)
{
    edName->setStyleSheet(on ? QStringLiteral("background-color: #FFD5D5;") : QStringLiteral("background-color: white;"));
}

namespace {
QString badFileName(const QString &reason)
{
    // The reason, when there is one, follows after a blank line.
    return QStringLiteral("Bad file name  ") + (reason.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + reason);
}
} // namespace

TfrmNewSourceFile::TfrmNewSourceFile(const QString &projectDir, const QString &folderField, const Templates::Values &values,
                                     QWidget *parent)
    : NewItemDialog(QStringLiteral("Source File"), QStringLiteral("Source File name:"), projectDir, folderField, parent),
      m_values(values)
{
    setObjectName(QStringLiteral("frmNewSourceFile"));
    cbxTwinHeader = new QCheckBox(QStringLiteral("Create a twin header file"), this);
    cbxMainTemplate = new QCheckBox(QStringLiteral("Add main.c template"), this);
    cbxMainTemplate->setChecked(true);
    // Checked by default, but shown only while the trimmed name is exactly "main.c".
    cbxMainTemplate->setVisible(false);
    m_extra->addWidget(cbxTwinHeader);
    m_extra->addWidget(cbxMainTemplate);
    // Clicking the twin-header box hands the focus straight back to the name field.
    connect(cbxTwinHeader, &QCheckBox::clicked, edName, qOverload<>(&QWidget::setFocus));
    connect(edName, &QLineEdit::textChanged, this,
            [this](const QString &text) { cbxMainTemplate->setVisible(text.trimmed() == QLatin1String("main.c")); });
}

void TfrmNewSourceFile::accept()
{
    const QString typed = edName->text();
    // Whitespace alone counts as empty.
    if (typed.trimmed().isEmpty()) {
        refuse(QStringLiteral("Source name can't be empty !  "), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    if (!nameStaysInFolder(typed))
        return;
    const QString fileName = Templates::sourceFileName(typed);
    const QString source = pathOf(fileName);
    if (QFileInfo::exists(source)) {
        refuse(QStringLiteral("File Exists !  "), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    // isVisibleTo reflects the visibility set by the name's textChanged handler, so a name other
    // than "main.c" never gets the main template, whatever its check box says.
    const bool mainTemplate = cbxMainTemplate->isVisibleTo(this) && cbxMainTemplate->isChecked();
    const bool twin = cbxTwinHeader->isChecked();
    const QString headerName = Templates::twinHeaderName(fileName);
    const QString header = pathOf(headerName);
    // A header of the twin's name may be the user's own work: it is replaced only when the user
    // says so, and No or Escape keeps it (the new source includes it either way).
    bool writeHeader = twin;
    if (twin && QFileInfo::exists(header)) {
        writeHeader = ShowMessageBox(QStringLiteral("File [ ") + headerName + QStringLiteral(" ] exists !  Overwrite ?"),
                                     QStringLiteral("Warning"), Prompt::Question, Prompt::Yes | Prompt::No)
                      == Prompt::Yes;
    }
    QString error;
    if (!Templates::writeNew(source, Templates::newSource(fileName, m_values, mainTemplate, twin), false, &error)) {
        refuse(badFileName(error), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    // writeHeader is false when the user kept an existing header, which then stays untouched;
    // m_header below still names it, because the new source includes it.
    if (writeHeader && !Templates::writeNew(header, Templates::newHeader(headerName, m_values), true, &error)) {
        // The source made a moment ago goes again, so that OK can be pressed once more.
        QFile::remove(source);
        refuse(badFileName(error), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    m_source = source;
    m_header = twin ? header : QString();
    QDialog::accept();
}

TfrmNewHeaderFile::TfrmNewHeaderFile(const QString &projectDir, const QString &folderField, const Templates::Values &values,
                                     QWidget *parent)
    : NewItemDialog(QStringLiteral("Header File"), QStringLiteral("Header File name:"), projectDir, folderField, parent),
      m_values(values)
{
    setObjectName(QStringLiteral("frmNewHeaderFile"));
}

void TfrmNewHeaderFile::accept()
{
    const QString typed = edName->text();
    if (typed.trimmed().isEmpty()) {
        refuse(QStringLiteral("Header name can't be empty !  "), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    if (!nameStaysInFolder(typed))
        return;
    const QString header = pathOf(Templates::headerFileName(typed));
    // Anything already at that path is refused before anything is written.
    if (QFileInfo::exists(header)) {
        refuse(QStringLiteral("File Exists !  "), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    QString error;
    if (!Templates::writeNew(header, Templates::newHeader(typed, m_values), false, &error)) {
        refuse(badFileName(error), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    m_header = header;
    QDialog::accept();
}

TfrmNewFolder::TfrmNewFolder(const QString &projectDir, const QString &folderField, QWidget *parent)
    : NewItemDialog(QStringLiteral("New Folder"), QStringLiteral("Folder name:"), projectDir, folderField, parent)
{
    setObjectName(QStringLiteral("frmNewFolder"));
}

void TfrmNewFolder::accept()
{
    const QString name = edName->text().trimmed();
    if (name.isEmpty()) {
        refuse(QStringLiteral("Folder name can't be empty !  "), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    if (!nameStaysInFolder(name))
        return;
    const QString folder = pathOf(name);
    // Anything at that path, file or folder, blocks the name.
    if (QFileInfo::exists(folder)) {
        refuse(QStringLiteral("Directory Exists !  "), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    // QDir::mkdir creates only the last level, so it fails when the parent folder is missing or
    // cannot be written.
    if (!QDir().mkdir(folder)) {
        refuse(QStringLiteral("Can't create the folder:\r\n") + QDir::toNativeSeparators(folder) + QStringLiteral("  "),
               QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    // m_name keeps the trimmed name, and m_folder the full path.
    m_folder = folder;
    m_name = name;
    QDialog::accept();
}
