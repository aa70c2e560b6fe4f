// Opening and closing projects, the "as BLS section" items and the target bar of the main window.
#include "TForm1.h"

#include "ChipLists.h"
#include "EditorTab.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ProjectTreeView.h"
#include "Settings.h"
#include "TvTools.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

void TForm1::SetBuildActionsEnabled(bool on)
{
    for (QAction *a : {actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW})
        a->setEnabled(on);
}

void TForm1::EnableBlsMenu()
{
    mnuBls->setEnabled(!ProjectDir.isEmpty());
}

void TForm1::SetDatasheetHint()
{
    Image5->setToolTip(QStringLiteral("Download / Open PDF for ") + McuName + QStringLiteral(" microcontroller  "));
}

void TForm1::OpenProjectExecute()
{
    const QString folder = SelectFolder(tr("Open project folder"), m_settings->stringValue(Setting::OpenFolder));
    if (folder.isEmpty())
        return;
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    QString f = QDir::cleanPath(folder);
    OpenMainProject(f);
}

void TForm1::CloseMainProject()
{
    if (actSaveAll->isEnabled()) {
        if (ShowMessageBox(QStringLiteral("There are unsaved files. Save all ? "), QStringLiteral("Question"),
                           Prompt::Question, Prompt::Yes | Prompt::No) == Prompt::Yes)
            SaveAllTabs();
    }
    actSaveAll->setEnabled(false);
    while (PageControl1->count() > 0) {
        QWidget *w = PageControl1->widget(0);
        PageControl1->removeTab(0);
        if (w != AboutTab)
            w->deleteLater();
    }
    TreeView1->clear();
    lbProjName->setText(QStringLiteral("Project explorer"));
    mConsole->setPlainText(QStringLiteral("Console"));
    ExcludedFiles.clear();
    OpenFiles.clear();
    CurrentEditor = nullptr;
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setEditText(QStringLiteral("8000000"));
    edProjName->setText(QStringLiteral("..."));
    for (QAction *a : {actBuild, actClean, actUpload, actCopy, actCopyHL, actCut, actPaste, actFormat})
        a->setEnabled(false);
}

void TForm1::SelectMcuByName(const QString &name)
{
    ComboBox1->setCurrentIndex(-1);
    if (ChipLists::indexOf(ChipLists::updi(), name) >= 0) {
        // The UPDI family is never active: choosing it returns at once to ISP/TPI, row 0.
        FamilyChange(true);
        return;
    }
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), name);
    if (row >= 0) {
        rbISP_TPI->setChecked(true);
        ComboBox1->setCurrentIndex(row);
    }
}

void TForm1::OpenMainProject(const QString &folder)
{
    // 1
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (m_building) {
        mConsole->appendPlainText(tr("A build is running: open the project again when it has ended."));
        return;
    }
    // 2
    ProjectFile::ensureMarker(folder);
    // 3, 4
    FullRebuildPending = true;
    CloseMainProject();
    // 5, 6
    ProjectDir = folder;
    ExcludedFiles = ProjectFile::readExcluded(ProjectDir);
    // 7
    ReadProjectFolder();
    // 8
    mnuBlsAddress->setText(QStringLiteral("address = ")
                           + ProjectFile::readString(ProjectDir, QStringLiteral("project"), QStringLiteral("bls_address"),
                                                     QString::fromLatin1(ProjectFile::DefaultBlsAddress)));
    // 9
    AddRecentProject(ProjectDir);
    m_settings->setValue(Setting::OpenFolder, ProjectDir);
    // 10
    const bool hasProjectFile = QFileInfo::exists(ProjectFile::path(ProjectDir));
    bool imported = false;
    if (!hasProjectFile) {
        if (const auto eclipse = ProjectFile::readEclipseSettings(ProjectDir)) {
            if (eclipse->fCpu) {
                FCpu = *eclipse->fCpu;
                ComboBox2->setEditText(FCpu);
            }
            if (eclipse->mcu)
                SelectMcuByName(*eclipse->mcu);
            imported = true;
        }
    }
    // 11
    if (!imported && hasProjectFile) {
        SelectMcuByName(ProjectFile::readString(ProjectDir, QStringLiteral("project"), QStringLiteral("mcu"),
                                                QString::fromLatin1(ProjectFile::DefaultMcu)));
        FCpu = ProjectFile::readString(ProjectDir, QStringLiteral("project"), QStringLiteral("f_cpu"),
                                       QString::fromLatin1(ProjectFile::DefaultFCpu));
        ComboBox2->setEditText(FCpu);
        ExcludedFiles = ProjectFile::readExcluded(ProjectDir);
    }
    // 12
    RefreshFwLabel();
    // 13
    McuName = ComboBox1->currentText().toLower();
    FCpu = ComboBox2->currentText();
    // 14
    ProjectName = ProjectFile::projectNameOf(ProjectDir);
    lbProjName->setText(ProjectName);
    StatusPanel[0]->setText(QStringLiteral(" Proj: ") + ProjectName);
    // 15
    setWindowTitle(QStringLiteral("Torvane  ") + programVersion() + QStringLiteral("    [ ") + ProjectDir + QStringLiteral(" ]"));
    // 16
    ReadProjectFolder();
    // 17: the build preparation writes the project file, creates Release and refreshes the lists.
    QString composeError;
    ComposeBuildCommands(&composeError);
    if (!QFileInfo::exists(ProjectFile::path(ProjectDir)))
        mConsole->appendPlainText(tr("Cannot write the project file %1").arg(QDir::toNativeSeparators(ProjectFile::path(ProjectDir))));
    // 18
    SetBuildActionsEnabled(true);
    actUpload->setEnabled(QFileInfo::exists(ProjectDir + QStringLiteral("/Release/") + ProjectName + QStringLiteral(".hex")));
    EnableBlsMenu();
    // 19
    const QString mainC = ProjectDir + QStringLiteral("/main.c");
    if (QFileInfo::exists(mainC) && !ExcludedFiles.join(QLatin1Char('\n')).contains(QLatin1String("main.c"))) {
        OpenFileInEditor(mainC);
        SelectTreeNodeByText(TreeView1, QStringLiteral("main.c"), true, true);
    }
    // 20
    SetDatasheetHint();
    // 21
    ProjectOpen = true;
    // 22
    const QString programmer = ProjectFile::readString(ProjectDir, QStringLiteral("project"), QStringLiteral("programmer"), QString());
    const int row = programmer.isEmpty() ? -1 : ComboBox3->findText(programmer, Qt::MatchFixedString);
    if (row >= 0) {
        ComboBox3->setCurrentIndex(row);
        ProgrammerChange();
        ProjectFile::writeString(ProjectDir, QStringLiteral("project"), QStringLiteral("programmer"), ComboBox3->currentText());
    }
    Q_EMIT projectOpened(ProjectDir);
}

void TForm1::BlsAddressClick()
{
    if (!QFileInfo::exists(ProjectFile::path(ProjectDir)))
        return;
    Prompt::Input in;
    in.caption = QStringLiteral("as BLS section");
    in.instruction = QStringLiteral("Get address for BLS section:");
    in.footer = QStringLiteral("Main will be started from this address");
    in.text = ProjectFile::readString(ProjectDir, QStringLiteral("project"), QStringLiteral("bls_address"),
                                      QString::fromLatin1(ProjectFile::DefaultBlsAddress));
    QString text;
    if (!InputQuery(in, &text))
        return;
    if (ShowMessageBox(QStringLiteral("Set address = [ ") + text + QStringLiteral(" ]  Are you sure ?"),
                       QStringLiteral(" PYTANIE"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    if (!ProjectFile::isValidBlsAddress(text)) {
        ShowMessageBox(QStringLiteral("Bad address: [ ") + text + QStringLiteral(" ]"), QStringLiteral(" BŁĄD !"), Prompt::Error);
        return;
    }
    mnuBlsAddress->setText(QStringLiteral("address = ") + text);
    ProjectFile::writeString(ProjectDir, QStringLiteral("project"), QStringLiteral("bls_address"), text);
}

void TForm1::BlsDefaultClick()
{
    if (!QFileInfo::exists(ProjectFile::path(ProjectDir)))
        return;
    const QString def = QString::fromLatin1(ProjectFile::DefaultBlsAddress);
    mnuBlsAddress->setText(QStringLiteral("address = ") + def);
    ProjectFile::writeString(ProjectDir, QStringLiteral("project"), QStringLiteral("bls_address"), def);
}

void TForm1::ChipChange(int row)
{
    if (row < 0)
        return;
    if (ComboBox1->itemText(row) == QLatin1String(ChipLists::Separator)) {
        ComboBox1->setCurrentIndex(0);
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"),
                       Prompt::Error);
        return;
    }
    McuName = ComboBox1->itemText(row).toLower();
    SetDatasheetHint();
}

void TForm1::FCpuEdited(const QString &text)
{
    FCpu = StripWhiteSpace(text);
}

void TForm1::FamilyChange(bool updi)
{
    if (updi) {
        ComboBox1->clear();
        ComboBox1->addItems(ChipLists::updi());
    }
    // ISP/TPI, and the return to it from UPDI.
    SetCheckedSilently(rbISP_TPI, true);
    ComboBox1->clear();
    ComboBox1->addItems(ChipLists::ispTpi());
    ComboBox1->setCurrentIndex(0);
    ComboBox3->clear();
    ComboBox3->addItems(ChipLists::programmers());
    ComboBox3->setCurrentIndex(0);
    ProgrammerChange();
    ChipChange(ComboBox1->currentIndex());
    if (updi) {
        ProgrammerChange();
        ChipChange(ComboBox1->currentIndex());
    }
}

void TForm1::ProgrammerChange()
{
    const QString programmer = ComboBox3->currentText();
    ComboBox4->setToolTip(QString());
    if (programmer != QLatin1String("programmer")) {
        QString panel2 = programmer.isEmpty() ? QStringLiteral(" ") : programmer;
        StatusPanel[2]->setText(panel2);
        StatusPanel[3]->setText(QString::number(ComboBox3->count()));
    } else {
        StatusPanel[2]->setText(QStringLiteral(" "));
        StatusPanel[3]->setText(QStringLiteral(" "));
    }
    ComboBox4->clear();
    ComboBox4->setEditable(false);
    QFont plain = ComboBox4->font();
    plain.setItalic(false);
    ComboBox4->setFont(plain);
    if (programmer == QLatin1String("ZRB-USBASP")) {
        ComboBox4->addItems({QStringLiteral("Turbo SCK SPEED"), QStringLiteral("Normal SCK SPEED"),
                             QStringLiteral("Slow SCK SPEED"), QStringLiteral("Slowmotion SPEED")});
        ComboBox4->setCurrentIndex(1);
    } else if (programmer == QLatin1String("ZRB-FT232R")) {
        ComboBox4->addItems({QStringLiteral("Normal SCK SPEED"), QStringLiteral("Slow SCK SPEED")});
        ComboBox4->setCurrentIndex(0);
    } else if (programmer == QLatin1String("TvBoot RS232")) {
        // The machine's serial ports come with the device detector; the stored port is shown
        // even when it is not listed.
        const QString port = m_settings->stringValue(Setting::Comport);
        ComboBox4->setToolTip(m_settings->stringValue(Setting::Baudrate));
        ComboBox4->setEditable(true);
        ComboBox4->lineEdit()->setReadOnly(true);
        ComboBox4->setEditText(port);
    } else if (programmer == QLatin1String("TvBoot WiFi")) {
        ComboBox4->setEditable(true);
        ComboBox4->setToolTip(m_settings->stringValue(Setting::WifiIpPort));
        ComboBox4->setEditText(m_settings->stringValue(Setting::WifiName));
    } else {
        QFont italic = ComboBox4->font();
        italic.setItalic(true);
        ComboBox4->setFont(italic);
        ComboBox4->addItem(QStringLiteral("sck speed"));
        ComboBox4->setCurrentIndex(0);
    }
    TreeView1->setFocus();
}
