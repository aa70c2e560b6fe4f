/*
 * Builds the Settings menu's items and keeps them in step with the stored preferences. The
 * constructor creates the items and connects each one to a handler. setSettings must come before
 * load or any click, because every path reads or writes through m_settings. load fills the ticks
 * and captions from the stored values. Each click handler asks the user, checks the answer against
 * a Settings or ProjectSession rule, then updates its item's caption and stores the value; a
 * refused answer stops it with a message. The boot-address items follow the open project through
 * ProjectSession's signals.
 */
#include "PreferencesPane.h"

#include "ChipLists.h"
#include "CompileCache.h"
#include "ConsoleOutput.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "Settings.h"
#include "TfrmComboInput.h"
#include "TvTools.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>

namespace {
// A menu caption shows "&" as it is, not as a keyboard mnemonic.
QString caption(QString text)
{
    // "R&D" becomes "R&&D", which the menu shows as R&D.
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString addressCaption(const QString &address)
{
    return QStringLiteral("address = ") + address;
}
} // namespace

PreferencesPane::PreferencesPane(const Parts &parts, QMenu *set, QWidget *window)
    : QObject(window), m_parts(parts), m_window(window)
{
    // Each preference becomes a checkable action in the Settings menu, in the order created here.
    auto tick = [set](const QString &text) {
        QAction *a = set->addAction(text);
        a->setCheckable(true);
        return a;
    };
    mnuAutoOpen = tick(tr("Auto open last project"));
    mnuVoice = tick(tr("Use Voice"));
    mnuVerifyUpload = tick(tr("Verify after upload"));
    mnuCompileCache = tick(tr("Compile cache"));
    mnuUtf8 = tick(tr("Encode in UTF8"));
    mnuFloat = tick(tr("FLOAT Support"));
    mnuWarnAsError = tick(tr("Warnings as ERRORS"));
    mnuCodeFolding = tick(tr("Code Folding"));
    mnuFwPrefixes = tick(tr("FW version/build prefix"));
    mnuDarkTheme = tick(tr("Dark Theme"));
    struct Tick {
        QAction *item;
        Setting setting;
    };
    // The dark theme's tick is the window's: switching it reopens the project.
    const Tick ticks[] = {
        {mnuAutoOpen, Setting::AutoOpenLastProj}, {mnuVoice, Setting::Voice},       {mnuVerifyUpload, Setting::VerifyUpload},
        {mnuCompileCache, Setting::CompileCache}, {mnuUtf8, Setting::Utf8Encode},   {mnuFloat, Setting::FloatSupport},
        {mnuWarnAsError, Setting::WarnAsError},   {mnuCodeFolding, Setting::CodeFolding}, {mnuFwPrefixes, Setting::FWprefixes},
    };
    // The lambda copies t, so each connection keeps its own action and setting after the local
    // array is gone; the tick's new state goes straight into Settings.
    for (const Tick &t : ticks)
        connect(t.item, &QAction::triggered, this, [this, t](bool on) { m_settings->setValue(t.setting, on); });
    set->addSeparator();
    // The submenu holds one item whose text is the author's name, which load fills in.
    mnuAuthorItem = set->addMenu(tr("Author"))->addAction(QString());
    connect(mnuAuthorItem, &QAction::triggered, this, &PreferencesPane::AuthorClick);

    mnuBls = set->addMenu(tr("as BLS section"));
    // Stays disabled until a project opens, because the address belongs to the project.
    mnuBls->setEnabled(false);
    mnuBlsAddress = mnuBls->addAction(addressCaption(QString()));
    connect(mnuBlsAddress, &QAction::triggered, this, &PreferencesPane::BlsAddressClick);
    mnuBlsDefault = mnuBls->addAction(QStringLiteral("Set Default address"));
    connect(mnuBlsDefault, &QAction::triggered, this, &PreferencesPane::BlsDefaultClick);
    // The boot address is the project's: the item shows the open project's and follows it.
    connect(m_parts.project, &ProjectSession::opened, this, [this] {
        mnuBlsAddress->setText(addressCaption(m_parts.project->blsAddress()));
        mnuBls->setEnabled(true);
    });
    // Whenever the session reports a new address, the caption shows it.
    connect(m_parts.project, &ProjectSession::blsAddressChanged, this,
            [this](const QString &address) { mnuBlsAddress->setText(addressCaption(address)); });

    QMenu *ext = set->addMenu(tr("External editor"));
    mnuExtEditor = ext->menuAction();
    // The submenu's own entry is ticked while an editor path is set, as load and
    // ChooseExternalEditor keep it.
    mnuExtEditor->setCheckable(true);
    mnuExtEditorItem = ext->addAction(QString());
    connect(mnuExtEditorItem, &QAction::triggered, this, &PreferencesPane::ChooseExternalEditor);
    mnuDefaultMcuItem = set->addMenu(tr("Default MCU"))->addAction(QString());
    connect(mnuDefaultMcuItem, &QAction::triggered, this, &PreferencesPane::DefaultMcuClick);
    mnuDefaultFCpuItem = set->addMenu(tr("Default F_CPU"))->addAction(QString());
    connect(mnuDefaultFCpuItem, &QAction::triggered, this, &PreferencesPane::DefaultFCpuClick);
}

void PreferencesPane::load()
{
    const Settings &s = *m_settings;
    mnuUtf8->setChecked(s.boolValue(Setting::Utf8Encode));
    mnuFloat->setChecked(s.boolValue(Setting::FloatSupport));
    mnuWarnAsError->setChecked(s.boolValue(Setting::WarnAsError));
    mnuVoice->setChecked(s.boolValue(Setting::Voice));
    mnuVerifyUpload->setChecked(s.boolValue(Setting::VerifyUpload));
    // Without ccache there is no cache to use: the item says so by being off and greyed.
    mnuCompileCache->setEnabled(CompileCache::available());
    mnuCompileCache->setChecked(mnuCompileCache->isEnabled() && s.boolValue(Setting::CompileCache));
    mnuCodeFolding->setChecked(s.boolValue(Setting::CodeFolding));
    mnuFwPrefixes->setChecked(s.boolValue(Setting::FWprefixes));
    AuthorName = s.stringValue(Setting::AuthorName);
    mnuAuthorItem->setText(caption(AuthorName));
    ExtEditorPath = s.stringValue(Setting::ExtEditor);
    // The item shows only the file name; the full path stays in ExtEditorPath.
    mnuExtEditorItem->setText(caption(QFileInfo(ExtEditorPath).fileName()));
    // A path made only of spaces counts as no editor.
    mnuExtEditor->setChecked(!ExtEditorPath.trimmed().isEmpty());
    DefaultMcu = s.stringValue(Setting::DefaultMcu);
    mnuDefaultMcuItem->setText(DefaultMcu);
    DefaultFCpu = s.stringValue(Setting::DefaultFCpu);
    bool isInt = false;
    const qlonglong hz = DefaultFCpu.toLongLong(&isInt);
    // A stored clock that is not a whole number shows as 8,000,000 Hz. The English locale groups
    // digits with commas, so "16000000" reads "16,000,000 Hz".
    mnuDefaultFCpuItem->setText(QLocale(QLocale::English).toString(isInt ? hz : 8000000LL) + QStringLiteral(" Hz"));
    mnuDarkTheme->setChecked(s.boolValue(Setting::DarkStyle));
}

void PreferencesPane::store(Setting setting, const QString &value, const QString &what)
{
    // setValue reports whether the write succeeded. On failure the console names the settings
    // file, as in "Cannot write the author name into" followed by its native path.
    if (!m_settings->setValue(setting, value))
        m_parts.console->note(tr("Cannot write the %1 into %2").arg(what, QDir::toNativeSeparators(m_settings->iniFile())));
}

void PreferencesPane::AuthorClick()
{
    Prompt::Input in;
    in.caption = QStringLiteral("Author");
    in.instruction = QStringLiteral("Get author name:");
    in.footer = QStringLiteral("It will be used in created files");
    in.text = AuthorName;
    QString text;
    // InputQuery returns false when the user cancels, which leaves the name and the item as they
    // were.
    if (!InputQuery(in, &text))
        return;
    // authorNameProblem returns an empty string for an acceptable name and otherwise the reason to
    // show; a refused name is not stored.
    if (const QString why = Settings::authorNameProblem(text); !why.isEmpty()) {
        ShowMessageBox(why, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    AuthorName = text;
    mnuAuthorItem->setText(caption(AuthorName));
    store(Setting::AuthorName, AuthorName, tr("author name"));
}

void PreferencesPane::DefaultMcuClick()
{
    // The combo offers the target bar's chip names and starts at the current default.
    TfrmComboInput dlg(QStringLiteral("Default MCU"), QStringLiteral("Get default MCU:"), QString(), m_parts.chipNames(), false,
                       DefaultMcu, m_window);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    const QString chip = dlg.text();
    // The chip list can contain a separator entry; choosing it, or choosing nothing, is refused.
    if (chip.isEmpty() || chip == QLatin1String(ChipLists::Separator)) {
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"), Prompt::Error);
        return;
    }
    DefaultMcu = chip;
    mnuDefaultMcuItem->setText(caption(DefaultMcu));
    store(Setting::DefaultMcu, DefaultMcu, tr("default MCU"));
}

void PreferencesPane::DefaultFCpuClick()
{
    TfrmComboInput dlg(QStringLiteral("Default F_CPU"), QStringLiteral("Get default F_CPU:"), QString(), m_parts.clockNames(), true,
                       DefaultFCpu, m_window);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    // The list writes its clocks in digit groups; the value is kept as one number.
    const QString hz = StripWhiteSpace(dlg.text());
    // fCpuProblem checks the stripped text, and only a value it accepts replaces DefaultFCpu.
    if (const QString why = Settings::fCpuProblem(hz); !why.isEmpty()) {
        ShowMessageBox(why, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    DefaultFCpu = hz;
    mnuDefaultFCpuItem->setText(DefaultFCpu + QStringLiteral(" Hz"));
    store(Setting::DefaultFCpu, DefaultFCpu, tr("default F_CPU"));
}

void PreferencesPane::ChooseExternalEditor()
{
    // The dialog opens in the stored folder; an empty result means the user cancelled.
    const QString file = OpenFileDialog(QStringLiteral("External editor"), m_settings->stringValue(Setting::OpenExtEdFolder),
                                        QStringLiteral("All files (*)"));
    if (file.isEmpty())
        return;
    if (const QString why = Settings::externalEditorProblem(file); !why.isEmpty()) {
        ShowMessageBox(why, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    const QFileInfo fi(file);
    mnuExtEditorItem->setText(caption(fi.fileName()));
    mnuExtEditor->setChecked(true);
    // The absolute path is stored so that it does not depend on the current directory.
    ExtEditorPath = fi.absoluteFilePath();
    store(Setting::ExtEditor, ExtEditorPath, tr("external editor"));
    // Emitted after the path is stored, so a listener that reads ExtEditorPath gets the new one.
    Q_EMIT externalEditorChanged();
}

void PreferencesPane::BlsAddressClick()
{
    // Without a project file in the session's folder there is nowhere to store an address, so the
    // click does nothing.
    const QString dir = m_parts.project->folder();
    if (!QFileInfo::exists(ProjectFile::path(dir)))
        return;
    Prompt::Input in;
    in.caption = QStringLiteral("as BLS section");
    in.instruction = QStringLiteral("Get address for BLS section:");
    in.footer = QStringLiteral("Main will be started from this address");
    // Prefills with the project file's address, or with the default when the file has none.
    in.text = ProjectFile::readString(dir, QStringLiteral("project"), QStringLiteral("bls_address"),
                                      QString::fromLatin1(ProjectFile::DefaultBlsAddress));
    QString text;
    if (!InputQuery(in, &text))
        return;
    // Any answer other than Yes leaves the address as it was.
    if (ShowMessageBox(QStringLiteral("Set address = [ ") + text + QStringLiteral(" ]  Are you sure ?"),
                       QStringLiteral(" PYTANIE"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    // When storeBlsAddress refuses the address, the caption keeps the old one.
    if (!m_parts.project->storeBlsAddress(text)) {
        ShowMessageBox(QStringLiteral("Bad address: [ ") + text + QStringLiteral(" ]"), QStringLiteral(" BŁĄD !"), Prompt::Error);
        return;
    }
    mnuBlsAddress->setText(addressCaption(text));
}

void PreferencesPane::BlsDefaultClick()
{
    const QString def = QString::fromLatin1(ProjectFile::DefaultBlsAddress);
    // Resets without asking; if storing fails, the caption stays as it was.
    if (m_parts.project->storeBlsAddress(def))
        mnuBlsAddress->setText(addressCaption(def));
}
