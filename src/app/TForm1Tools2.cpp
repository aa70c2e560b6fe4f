// The Author / Default MCU / Default F_CPU items and the external editor; New, Format and the user
// buttons' row placed in the window.
#include "TForm1.h"
#include "TargetBar.h"

#include "ConsolePane.h"

#include "ChipLists.h"
#include "EditorArea.h"
#include "ExplorerPane.h"
#include "Settings.h"
#include "TfrmComboInput.h"
#include "TvTools.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// A menu caption shows "&" as it is, not as a keyboard mnemonic.
QString caption(QString text)
{
    // For example, "R&D" becomes "R&&D", which a menu shows as "R&D".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool isOneLine(const QString &text)
{
    // Both line break characters are checked, so neither a CR nor an LF can enter a one-line
    // setting.
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

// A clock in hertz: digits only, above zero.
bool isHertz(const QString &text)
{
    bool ok = false;
    // The isEmpty test comes first so text[0] is only read when it exists. Requiring a leading
    // digit rejects a sign or leading space. "8000000" passes, while "0" and "8e6" fail.
    return !text.isEmpty() && text[0].isDigit() && text.toULongLong(&ok) > 0 && ok;
}

const char *const BadFCpu = "F_CPU must be a frequency in Hz, for example 8000000 !  ";
} // namespace

void TForm1::createToolActions()
{
    actNewProject = new QAction(tr("New"), this);
    actNewProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    actNewProject->setToolTip(QStringLiteral(" New project  ( Ctrl+N ) "));
    // actFormat is not created here, so it must already exist when this runs.
    actFormat->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(actFormat, &QAction::triggered, this, [this] { Editor->actFormatCodeExecute(); });
}

void TForm1::wireToolItems()
{
    // The user buttons get a row of their own: beside the target bar they would fall into the
    // overflow menu.
    addToolBarBreak();
    addToolBar(Editor->ubToolbar);
    // The user buttons are built only once the window signals startupLoaded.
    connect(this, &TForm1::startupLoaded, Editor, &EditorArea::BuildUserToolbar);
}

void TForm1::AuthorClick()
{
    Prompt::Input in;
    in.caption = QStringLiteral("Author");
    in.instruction = QStringLiteral("Get author name:");
    in.footer = QStringLiteral("It will be used in created files");
    in.text = AuthorName;
    QString text;
    if (!InputQuery(in, &text))
        return;
    // A multi-line name is rejected before anything changes.
    if (!isOneLine(text)) {
        ShowMessageBox(QStringLiteral("The author name must be one line !  "), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    AuthorName = text;
    mnuAuthorItem->setText(caption(AuthorName));
    // A failed write is only noted on the console; the new name is still used for this session.
    if (!m_settings->setValue(Setting::AuthorName, AuthorName))
        Console->note(tr("Cannot write the author name into %1").arg(QDir::toNativeSeparators(settingsFile())));
}

void TForm1::DefaultMcuClick()
{
    const QStringList chips = Target->chipNames();
    TfrmComboInput dlg(QStringLiteral("Default MCU"), QStringLiteral("Get default MCU:"), QString(), chips, false, DefaultMcu, this);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    const QString chip = dlg.text();
    // An empty entry or the chip list's separator line is rejected, and the previous default
    // stays.
    if (chip.isEmpty() || chip == QLatin1String(ChipLists::Separator)) {
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"), Prompt::Error);
        return;
    }
    DefaultMcu = chip;
    mnuDefaultMcuItem->setText(caption(DefaultMcu));
    if (!m_settings->setValue(Setting::DefaultMcu, DefaultMcu))
        Console->note(tr("Cannot write the default MCU into %1").arg(QDir::toNativeSeparators(settingsFile())));
}

void TForm1::DefaultFCpuClick()
{
    const QStringList clocks = Target->clockNames();
    TfrmComboInput dlg(QStringLiteral("Default F_CPU"), QStringLiteral("Get default F_CPU:"), QString(), clocks, true, DefaultFCpu, this);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    // The list writes its clocks in digit groups; the value is kept as one number.
    const QString hz = StripWhiteSpace(dlg.text());
    // A value such as "8 MHz" or "0" fails here and leaves DefaultFCpu unchanged.
    if (!isHertz(hz)) {
        ShowMessageBox(QString::fromLatin1(BadFCpu), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    DefaultFCpu = hz;
    // The menu shows the value with a unit, for example "8000000 Hz".
    mnuDefaultFCpuItem->setText(DefaultFCpu + QStringLiteral(" Hz"));
    if (!m_settings->setValue(Setting::DefaultFCpu, DefaultFCpu))
        Console->note(tr("Cannot write the default F_CPU into %1").arg(QDir::toNativeSeparators(settingsFile())));
}

void TForm1::ChooseExternalEditor()
{
    const QString file = OpenFileDialog(QStringLiteral("External editor"), m_settings->stringValue(Setting::OpenExtEdFolder),
                                        QStringLiteral("All files (*)"));
    if (file.isEmpty())
        return;
    const QFileInfo fi(file);
    // Folders and files without execute permission are rejected before the menu or the setting
    // changes.
    if (!fi.isFile() || !fi.isExecutable()) {
        ShowMessageBox(QStringLiteral("This is not a program that can be started:\r\n") + QDir::toNativeSeparators(file),
                       QStringLiteral("Error"), Prompt::Error);
        return;
    }
    mnuExtEditorItem->setText(caption(fi.fileName()));
    mnuExtEditor->setChecked(true);
    // The absolute path is stored, so the choice does not depend on the current directory.
    ExtEditorPath = fi.absoluteFilePath();
    if (!m_settings->setValue(Setting::ExtEditor, ExtEditorPath))
        Console->note(tr("Cannot write the external editor into %1").arg(QDir::toNativeSeparators(settingsFile())));
    // The Explorer pane re-reads its "open externally" state once the new editor is stored.
    Explorer->UpdateOpenExtEnabled();
}
