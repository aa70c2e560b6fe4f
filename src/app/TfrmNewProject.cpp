/*
 * Builds the new C project dialog, seeds it from Settings and checks it on OK. The constructor
 * lays out the widgets, puts in the saved folder and check box states, fills the chip list for
 * ISP/TPI and picks the default chip, then connects the handlers. Browse and the two check boxes
 * write to Settings as soon as they are clicked, so Cancel does not undo them. The typed or chosen
 * F_CPU is kept in m_fCpu, separate from the edit text, and that copy is what accept checks.
 * accept runs its checks in a fixed order and records the folder only when all of them pass.
 */
#include "TfrmNewProject.h"

#include "ChipLists.h"
#include "OkCancelButtons.h"
#include "ProjectFile.h"
#include "Settings.h"
#include "TvTools.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmNewCproject::TfrmNewCproject(Settings *settings, const QString &defaultMcu, const QString &defaultFCpu, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("frmNewCproject"));
    setWindowTitle(QStringLiteral("C Project"));

    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    edLocation = new QLineEdit(this);
    edLocation->setObjectName(QStringLiteral("edLocation"));
    // Only Browse changes the location, and Browse also saves the folder it puts here.
    edLocation->setReadOnly(true);
    btnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    rbIspTpi = new QRadioButton(QStringLiteral("ISP/TPI"), this);
    rbUpdi = new QRadioButton(QStringLiteral("UPDI"), this);
    // The workbench opens no UPDI project (its chip box returns to ISP/TPI at once), so a UPDI
    // project made here would build for another chip than its main.c names.
    rbUpdi->setEnabled(false);
    cbMcu = new QComboBox(this);
    cbMcu->setObjectName(QStringLiteral("cbMcu"));
    cbMcu->setMaxVisibleItems(30);
    cbFCpu = new QComboBox(this);
    cbFCpu->setObjectName(QStringLiteral("cbFCpu"));
    cbFCpu->setEditable(true);
    cbFCpu->setInsertPolicy(QComboBox::NoInsert);
    // The presets group digits with spaces, and toULongLong in accept fails on "8 000 000"; a
    // preset passes only because the handlers below store it with its white space removed, as
    // "8000000".
    cbFCpu->addItems(fCpuList());
    cbxFirmware = new QCheckBox(QStringLiteral("Include firmware version"), this);
    cbxBeginner = new QCheckBox(QStringLiteral("Add comments for beginner"), this);
    createOkCancel(this, btnOk, btnCancel);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Project name:"), edName);
    auto *loc = new QHBoxLayout;
    loc->addWidget(edLocation, 1);
    loc->addWidget(btnBrowse);
    form->addRow(QStringLiteral("Location (folder):"), loc);
    auto *bus = new QHBoxLayout;
    bus->addWidget(rbIspTpi);
    bus->addWidget(rbUpdi);
    bus->addStretch(1);
    form->addRow(QString(), bus);
    form->addRow(QStringLiteral("MCU:"), cbMcu);
    auto *clock = new QHBoxLayout;
    clock->addWidget(cbFCpu, 1);
    clock->addWidget(new QLabel(QStringLiteral("Hz"), this));
    form->addRow(QStringLiteral("F_CPU:"), clock);
    auto *top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(cbxFirmware);
    top->addWidget(cbxBeginner);
    top->addLayout(okCancelRow(btnOk, btnCancel));
    // The layout set by the QVBoxLayout above fixes the dialog at its size hint, so the user
    // cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    edLocation->setText(m_settings->stringValue(Setting::CreateProject));
    // The clicked handlers that write back to Settings are connected only further down, so seeding
    // the boxes here cannot trigger them.
    SetCheckedSilently(cbxBeginner, m_settings->boolValue(Setting::Comfbeg));
    SetCheckedSilently(cbxFirmware, m_settings->boolValue(Setting::AddTvVersion));
    rbIspTpi->setChecked(true);
    fillMcuList(false);
    // The default chip is looked up in the ISP/TPI list that was just loaded; an unknown name
    // gives -1, and the first row is used instead.
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), defaultMcu);
    cbMcu->setCurrentIndex(row >= 0 ? row : 0);
    // m_fCpu holds the stripped value while the field shows the default as given; editingFinished
    // later makes the field match m_fCpu.
    m_fCpu = StripWhiteSpace(defaultFCpu);
    cbFCpu->setEditText(defaultFCpu);

    // Each click reloads the list and moves back to its first row, so the chip picked before is
    // dropped.
    connect(rbIspTpi, &QRadioButton::clicked, this, [this] { fillMcuList(false); });
    connect(rbUpdi, &QRadioButton::clicked, this, [this] { fillMcuList(true); });
    // Picking a preset and typing both go through this one handler, so m_fCpu always follows the
    // latest input.
    auto fCpuChanged = [this](const QString &text) { m_fCpu = StripWhiteSpace(text); };
    connect(cbFCpu, &QComboBox::textActivated, this, fCpuChanged);
    connect(cbFCpu->lineEdit(), &QLineEdit::textEdited, this, fCpuChanged);
    connect(cbFCpu->lineEdit(), &QLineEdit::editingFinished, this, [this] { cbFCpu->setEditText(m_fCpu); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const QString folder = SelectFolder(QStringLiteral("Project folder"), m_settings->stringValue(Setting::CreateProject));
        if (folder.isEmpty())
            return;
        m_settings->setValue(Setting::CreateProject, folder);
        edLocation->setText(folder);
        edName->setFocus();
    });
    // Saved at once and reported through the signal, before OK or Cancel.
    connect(cbxBeginner, &QCheckBox::clicked, this, [this](bool on) {
        m_settings->setValue(Setting::Comfbeg, on);
        Q_EMIT beginnerCommentsChanged(on);
    });
    connect(cbxFirmware, &QCheckBox::clicked, this, [this](bool on) { m_settings->setValue(Setting::AddTvVersion, on); });
    // Any change to the name clears a refusal tint left by accept.
    connect(edName, &QLineEdit::textEdited, this, [this] { tint(false); });
}

QStringList TfrmNewCproject::fCpuList()
{
    return {QStringLiteral("  1 000 000"), QStringLiteral("  1 843 200"), QStringLiteral("  2 000 000"),
            QStringLiteral("  3 686 400"), QStringLiteral("  3 333 333"), QStringLiteral("  4 000 000"),
            QStringLiteral("  7 372 800"), QStringLiteral("  8 000 000"), QStringLiteral("  9 600 000"),
            QStringLiteral("10 000 000"),  QStringLiteral("11 059 200"),  QStringLiteral("12 000 000"),
            QStringLiteral("14 745 600"),  QStringLiteral("16 000 000"),  QStringLiteral("18 432 000"),
            QStringLiteral("20 000 000"),  QStringLiteral("24 000 000")};
}

QString TfrmNewCproject::mcu() const
{
    return cbMcu->currentText();
}

QString TfrmNewCproject::fCpu() const
{
    return m_fCpu;
}

void TfrmNewCproject::fillMcuList(bool updi)
{
    cbMcu->clear();
    cbMcu->addItems(updi ? ChipLists::updi() : ChipLists::ispTpi());
    // The first entry becomes current; if it is the separator line, accept refuses it until
    // another chip is chosen.
    cbMcu->setCurrentIndex(0);
}

void TfrmNewCproject::tint(bool on)
{
    edName->setStyleSheet(on ? QStringLiteral("background-color: #FFD5D5;") : QStringLiteral("background-color: white;"));
}

void TfrmNewCproject::accept()
{
    const QString name = edName->text();
    if (name.trimmed().isEmpty()) {
        ShowMessageBox(QStringLiteral("Project name can't be empty !  "), QStringLiteral("Error"), Prompt::Error);
        tint(true);
        return;
    }
    // The name becomes one folder: a separator or "." / ".." would put the project somewhere
    // else than the location shows.
    const QString t = name.trimmed();
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || t == QLatin1String(".") || t == QLatin1String("..")) {
        ShowMessageBox(QStringLiteral("Project name can't hold \"/\" or \"\\\" and can't be \".\" or \"..\" !  "),
                       QStringLiteral("Error"), Prompt::Error);
        tint(true);
        return;
    }
    // No tint here, because the refused value is the chip and not the name.
    if (mcu().isEmpty() || mcu() == QLatin1String(ChipLists::Separator)) {
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"),
                       Prompt::Error);
        return;
    }
    bool number = false;
    const qulonglong hz = m_fCpu.toULongLong(&number);
    // For example "8000000" passes, while "0", "abc" and "+8000000" are refused; the explicit '+'
    // test means only plain digits count as a frequency.
    if (!number || hz == 0 || m_fCpu.startsWith(QLatin1Char('+'))) {
        ShowMessageBox(QStringLiteral("F_CPU must be a frequency in Hz, for example 8000000 !  "), QStringLiteral("Error"),
                       Prompt::Error);
        cbFCpu->setFocus();
        return;
    }
    const QString location = edLocation->text();
    const QString folder = QDir(location).filePath(name);
    // The empty location is tested first, so nothing is created. mkpath also succeeds when the
    // folder already exists, and isDir confirms the path is a folder and not a file.
    if (location.isEmpty() || !QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        ShowMessageBox(QStringLiteral("Can't create the project folder:\r\n") + QDir::toNativeSeparators(folder) + QStringLiteral("  "),
                       QStringLiteral("Error"), Prompt::Error);
        tint(true);
        return;
    }
    // A folder that already existed may be read-only even though mkpath succeeded.
    if (!QFileInfo(folder).isWritable()) {
        ShowMessageBox(QStringLiteral("Can't write into the project folder:\r\n") + QDir::toNativeSeparators(folder) + QStringLiteral("  "),
                       QStringLiteral("Error"), Prompt::Error);
        tint(true);
        return;
    }
    // Reset on every OK, so a Yes from an earlier attempt cannot carry over into this one.
    m_replace = false;
    if (QFileInfo::exists(ProjectFile::path(folder))) {
        tint(true);
        // Answering No returns with the name still tinted and the dialog open, so a new name can
        // be tried.
        if (ShowMessageBox(QStringLiteral("Project exists !  Overwrite ?"), QStringLiteral("Warning"), Prompt::Question,
                           Prompt::Yes | Prompt::No)
            != Prompt::Yes)
            return;
        m_replace = true;
    }
    // m_folder is set only here, so projectFolder() is empty until an OK has passed every check.
    m_folder = folder;
    QDialog::accept();
}
