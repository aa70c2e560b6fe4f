// Format, the external editor, the Author / Default MCU / Default F_CPU items and the user tool bar.
#include "TForm1.h"
#include "TargetBar.h"

#include "ConsolePane.h"

#include "ChipLists.h"
#include "EditorTab.h"
#include "ExternalTools.h"
#include "ExplorerPane.h"
#include "Settings.h"
#include "TfrmComboInput.h"
#include "TfrmUserButtons.h"
#include "TvTools.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// A menu caption shows "&" as it is, not as a keyboard mnemonic.
QString caption(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool isOneLine(const QString &text)
{
    return !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'));
}

// A clock in hertz: digits only, above zero.
bool isHertz(const QString &text)
{
    bool ok = false;
    return !text.isEmpty() && text[0].isDigit() && text.toULongLong(&ok) > 0 && ok;
}

const char *const BadFCpu = "F_CPU must be a frequency in Hz, for example 8000000 !  ";
} // namespace

void TForm1::createToolActions()
{
    actNewProject = new QAction(tr("New"), this);
    actNewProject->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    actNewProject->setToolTip(QStringLiteral(" New project  ( Ctrl+N ) "));
    actFormat->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(actFormat, &QAction::triggered, this, &TForm1::actFormatCodeExecute);
}

void TForm1::wireToolItems()
{
    // Format works on the tab in front when it is a text editor.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        auto *e = qobject_cast<EditorTab *>(PageControl1->currentWidget());
        actFormat->setEnabled(e && !e->isListing() && !e->isReadOnly());
    });
    // A row of its own: beside the target bar its buttons would fall into the overflow menu.
    addToolBarBreak();
    ubToolbar = addToolBar(tr("User buttons"));
    ubToolbar->setObjectName(QStringLiteral("ubToolbar"));
    ubToolbar->setVisible(false);
    connect(this, &TForm1::startupLoaded, this, &TForm1::BuildUserToolbar);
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
    if (!isOneLine(text)) {
        ShowMessageBox(QStringLiteral("The author name must be one line !  "), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    AuthorName = text;
    mnuAuthorItem->setText(caption(AuthorName));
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
    if (!isHertz(hz)) {
        ShowMessageBox(QString::fromLatin1(BadFCpu), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    DefaultFCpu = hz;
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
    if (!fi.isFile() || !fi.isExecutable()) {
        ShowMessageBox(QStringLiteral("This is not a program that can be started:\r\n") + QDir::toNativeSeparators(file),
                       QStringLiteral("Error"), Prompt::Error);
        return;
    }
    mnuExtEditorItem->setText(caption(fi.fileName()));
    mnuExtEditor->setChecked(true);
    ExtEditorPath = fi.absoluteFilePath();
    if (!m_settings->setValue(Setting::ExtEditor, ExtEditorPath))
        Console->note(tr("Cannot write the external editor into %1").arg(QDir::toNativeSeparators(settingsFile())));
    Explorer->UpdateOpenExtEnabled();
}

void TForm1::actFormatCodeExecute()
{
    auto *e = qobject_cast<EditorTab *>(PageControl1->currentWidget());
    if (!e || e->isListing() || e->isReadOnly())
        return;
    const QString before = e->text();
    const ExternalTools::FormatResult r =
        ExternalTools::Format(before, DataDir + QStringLiteral("AStyle/") + Paths::exeName(QStringLiteral("AStyle")));
    if (!r.ok) {
        Console->note(tr("Format: %1 - the text is unchanged.").arg(r.error));
        return;
    }
    if (r.text == before)
        return;
    int line = 0, index = 0;
    e->getCursorPosition(&line, &index);
    // One undo step takes the whole formatting back.
    e->beginUndoAction();
    e->selectAll();
    e->replaceSelectedText(r.text);
    e->endUndoAction();
    e->setCursorPosition(line, index);
}

bool TForm1::GetIconFromFile(const QString &file, QPixmap *bitmap)
{
    return DrawFileIcon(file, bitmap);
}

void TForm1::BuildUserToolbar()
{
    const bool show = m_settings->boolValue(Setting::ShowUserButtons);
    ubToolbar->setVisible(show);
    if (!show)
        return;
    const QList<QAction *> old = ubToolbar->actions();
    ubToolbar->clear();
    qDeleteAll(old);
    // The terminal program is always the first button, even after the user removed it.
    const QString terminal = DataDir + Paths::exeName(QStringLiteral("putty"));
    if (!UserButtonList.contains(terminal))
        UserButtonList.prepend(terminal);
    for (int i = 0; i < UserButtonList.size(); ++i) {
        const QString path = UserButtonList[i];
        auto *a = new QAction(ubToolbar);
        QPixmap px;
        if (GetIconFromFile(path, &px)) {
            a->setIcon(QIcon(px));
            a->setToolTip(path);
            connect(a, &QAction::triggered, this, [this, path] { OpenUserButton(path); });
        }
        ubToolbar->addAction(a);
        if (QWidget *b = ubToolbar->widgetForAction(a))
            b->setObjectName(QStringLiteral("bt") + QString::number(i));
    }
}

void TForm1::OpenUserButton(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return;
    // Started directly, never through a shell: the path is the program or its one argument.
    if (fi.isFile() && fi.isExecutable()) {
        if (!QProcess::startDetached(path, {}, fi.absolutePath()))
            Console->note(tr("Cannot start %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        Console->note(tr("No program opens %1: xdg-open is not installed.").arg(QDir::toNativeSeparators(path)));
        return;
    }
    if (!QProcess::startDetached(opener, {fi.absoluteFilePath()}))
        Console->note(tr("Cannot start %1 for %2").arg(opener, QDir::toNativeSeparators(path)));
}

void TForm1::Userbuttons1Click()
{
    if (m_userButtonsShown)
        return;
    m_userButtonsShown = true;
    TfrmUserButtons dlg(m_settings, settingsFile(), &UserButtonList, this);
    connect(&dlg, &TfrmUserButtons::writeFailed, this, [this](const QString &file) {
        Console->note(tr("Cannot write the user buttons into %1").arg(QDir::toNativeSeparators(file)));
    });
    ShowDialog(&dlg);
    m_userButtonsShown = false;
    BuildUserToolbar();
    if (!ProjectDir().isEmpty() && !Project->writeProjectFile(settingsFile(), UserButtonList))
        Console->note(tr("Cannot write the project file of %1").arg(QDir::toNativeSeparators(ProjectDir())));
}
