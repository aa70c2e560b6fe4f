// The target bar's choices: family, chip, clock, programmer and the programmer's second box.
#include "TargetChoice.h"

#include "ChipLists.h"
#include "ConsoleOutput.h"
#include "PopupComboBox.h"
#include "PortIdentity.h"
#include "ProjectSession.h"
#include "Prompt.h"
#include "Settings.h"
#include "ProgrammerTable.h"
#include "TTvBootload.h"
#include "TTvUsbDetector.h"
#include "TvTools.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QToolBar>

// The session, bootloader and console pointers are used without null checks, so Parts must carry
// all three, and terminalPort must be set if any programmer row names a terminal port. setSettings
// must come before BootPort, StoredBootPort, StoreBootPort or a ProgrammerChange to a serial or
// WiFi row.
TargetChoice::TargetChoice(const Parts &parts, QToolBar *bar, QObject *owner)
    : QObject(owner), Project(parts.project), TvBootload1(parts.boot), Console(parts.console), m_terminalPort(parts.terminalPort)
{
    rbISP_TPI = new QRadioButton(QStringLiteral("ISP/TPI"), bar);
    rbISP_TPI->setObjectName(QStringLiteral("rbISP_TPI"));
    rbISP_TPI->setChecked(true);
    rbUPDI = new QRadioButton(QStringLiteral("UPDI"), bar);
    rbUPDI->setObjectName(QStringLiteral("rbUPDI"));
    // UPDI stays disabled; its click handler would still go through FamilyChange, which ends on
    // ISP/TPI either way.
    rbUPDI->setEnabled(false);
    bar->addWidget(rbISP_TPI);
    bar->addWidget(rbUPDI);
    connect(rbUPDI, &QRadioButton::clicked, this, [this] { FamilyChange(true); });
    connect(rbISP_TPI, &QRadioButton::clicked, this, [this] { FamilyChange(false); });

    cbMcu = new QComboBox(bar);
    cbMcu->setObjectName(QStringLiteral("cbMcu"));
    cbMcu->addItems(ChipLists::ispTpi());
    cbMcu->setMaxVisibleItems(30);
    connect(cbMcu, &QComboBox::activated, this, &TargetChoice::ChipChange);
    bar->addWidget(cbMcu);

    cbFCpu = new QComboBox(bar);
    cbFCpu->setObjectName(QStringLiteral("cbFCpu"));
    cbFCpu->setEditable(true);
    cbFCpu->setInsertPolicy(QComboBox::NoInsert);
    cbFCpu->addItems(ChipLists::fCpuPresets());
    cbFCpu->setEditText(QStringLiteral("8000000"));
    // A picked preset and every keystroke both send the clock to the session. When editing ends,
    // the box is rewritten with the session's form, so a typed "16 000 000" ends up shown as
    // "16000000".
    connect(cbFCpu, &QComboBox::textActivated, this, &TargetChoice::FCpuEdited);
    connect(cbFCpu->lineEdit(), &QLineEdit::textEdited, this, &TargetChoice::FCpuEdited);
    connect(cbFCpu->lineEdit(), &QLineEdit::editingFinished, this, [this] { cbFCpu->setEditText(Project->fCpu()); });
    bar->addWidget(cbFCpu);

    cbProgrammer = new QComboBox(bar);
    cbProgrammer->setObjectName(QStringLiteral("cbProgrammer"));
    cbProgrammer->setPlaceholderText(QStringLiteral("programmer"));
    // ProgrammerChange reads the programmer from the session, not from the box; the
    // currentTextChanged connection below is what puts the box's row there.
    connect(cbProgrammer, &QComboBox::activated, this, [this] { ProgrammerChange(); });
    // The box is where the programmer is chosen; the project session holds the choice, and what
    // uploads, checks and resets do is decided from the session.
    connect(cbProgrammer, &QComboBox::currentTextChanged, Project, &ProjectSession::setProgrammer);
    bar->addWidget(cbProgrammer);

    cbTarget = new PopupComboBox(bar);
    cbTarget->setObjectName(QStringLiteral("cbTarget"));
    cbTarget->setPlaceholderText(QStringLiteral("sck speed"));
    cbTarget->setMinimumContentsLength(16);
    bar->addWidget(cbTarget);
    // An open names the project's programmer in the session before anything else looks at it.
    connect(Project, &ProjectSession::programmerChanged, this, &TargetChoice::followSession);

    // The port list is rebuilt just before the drop-down opens, and only for the serial
    // bootloader. Ports plugged in since the last refresh then show up, and the current choice is
    // kept.
    if (auto *box = dynamic_cast<PopupComboBox *>(cbTarget)) {
        box->beforePopup = [this] {
            if (ProgrammerTable::is(Project->programmer(), ProgrammerTable::Kind::TvBootSerial))
                RefreshPortBox();
        };
    }
    // Enter or a pick stores the trimmed port with its adapter's identity and hands it to the
    // bootloader; for other programmers, or an empty entry, nothing happens.
    connect(cbTarget, &QComboBox::textActivated, this, [this](const QString &typed) {
        const QString port = typed.trimmed();
        if (!ProgrammerTable::is(Project->programmer(), ProgrammerTable::Kind::TvBootSerial) || port.isEmpty())
            return;
        StoreBootPort(port);
        TvBootload1->ComPort = port;
    });
}

QStringList TargetChoice::portNames() const
{
    return m_detector ? m_detector->GetAvailableComPortNames(false) : QStringList();
}

void TargetChoice::followSession(const QString &programmer)
{
    // MatchFixedString makes the lookup case-insensitive: a session naming "tvboot rs232" selects
    // the row "TvBoot RS232", and the session then takes that spelling. An empty or unlisted name
    // leaves the box as it is and sends its current row back instead.
    const int row = programmer.isEmpty() ? -1 : cbProgrammer->findText(programmer, Qt::MatchFixedString);
    if (row >= 0) {
        cbProgrammer->setCurrentIndex(row);
        Project->setProgrammer(cbProgrammer->itemText(row)); // the row's own spelling
    } else {
        Project->setProgrammer(cbProgrammer->currentText());
    }
}

void TargetChoice::setTargetHint(const QString &hint)
{
    m_targetHint = hint;
    cbTarget->setToolTip(hint);
}

void TargetChoice::setTargetText(const QString &text)
{
    cbTarget->setEditText(text);
}

void TargetChoice::setTargetColour(const QColor &background)
{
    // An invalid colour replaces the box's palette with a default one, so the theme's colours
    // apply again.
    if (!background.isValid()) {
        cbTarget->setPalette(QPalette());
        return;
    }
    // Dark text on the light state colours, whatever the theme's text colour is.
    QPalette p = cbTarget->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
        p.setColor(role, background);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(role, Qt::black);
    cbTarget->setPalette(p);
}

QPoint TargetChoice::belowTarget() const
{
    return cbTarget->mapToGlobal(QPoint(0, cbTarget->height()));
}

int TargetChoice::targetRow() const
{
    // No current row (-1, as after clear) reads as row 0.
    return qMax(0, cbTarget->currentIndex());
}

// With an empty argument, the session is filled from what the box already shows; the chip name is
// always stored lowercased.
void TargetChoice::ShowStoredChip(const QString &mcu, const QString &fCpu)
{
    if (!fCpu.isEmpty())
        cbFCpu->setEditText(fCpu);
    if (!mcu.isEmpty())
        SelectMcuByName(mcu);
    Project->setMcuName(cbMcu->currentText().toLower());
    Project->setFCpu(cbFCpu->currentText());
}

bool TargetChoice::ShowStoredProgrammer(const QString &programmer)
{
    // An unlisted or empty name returns false and leaves all boxes and the session untouched.
    // Selecting the row updates the session through currentTextChanged before ProgrammerChange
    // reads it.
    const int row = programmer.isEmpty() ? -1 : cbProgrammer->findText(programmer, Qt::MatchFixedString);
    if (row < 0)
        return false;
    cbProgrammer->setCurrentIndex(row);
    ProgrammerChange();
    return true;
}

void TargetChoice::ShowDefaults(const QString &fCpu)
{
    // Only the boxes change; neither ChipChange nor FCpuEdited runs, so the session keeps its
    // previous chip and clock.
    cbMcu->setCurrentIndex(0);
    cbFCpu->setEditText(fCpu);
}

QStringList TargetChoice::chipNames() const
{
    QStringList chips;
    for (int i = 0; i < cbMcu->count(); ++i)
        chips << cbMcu->itemText(i);
    return chips;
}

QStringList TargetChoice::clockNames() const
{
    QStringList clocks;
    for (int i = 0; i < cbFCpu->count(); ++i)
        clocks << cbFCpu->itemText(i);
    return clocks;
}

// The stored adapter identity is consulted only when the box shows exactly the stored port. An
// empty note from resolve means that port still stands.
QString TargetChoice::BootPort()
{
    const QString shown = cbTarget->currentText();
    // Only the stored choice carries an identity; a port typed or picked just now is used as is.
    if (shown.isEmpty() || shown != m_settings->stringValue(Setting::Comport))
        return shown;
    const PortIdentity::Resolved r =
        PortIdentity::resolve(shown, m_settings->stringValue(Setting::ComportIdentity), DeviceRoot);
    if (r.note.isEmpty())
        return shown;
    // Example: the stored port is "/dev/ttyUSB0" and the adapter now answers at "/dev/ttyUSB1".
    // The note goes to the console, the box shows ttyUSB1 without emitting signals, and ttyUSB1
    // becomes the stored port.
    Console->addLine(QStringLiteral("# ") + r.note);
    {
        const QSignalBlocker quiet(cbTarget);
        const int row = cbTarget->findText(r.port);
        if (row >= 0)
            cbTarget->setCurrentIndex(row);
        else
            cbTarget->setEditText(r.port);
    }
    m_settings->setValue(Setting::Comport, r.port);
    return r.port;
}

QString TargetChoice::StoredBootPort() const
{
    // Outside Windows, a stored COMn in any case ("com3" too) reads as no choice, so
    // ProgrammerChange falls back to the first detected port.
    const QString port = m_settings->stringValue(Setting::Comport);
#ifndef Q_OS_WIN
    static const QRegularExpression windowsName(QStringLiteral("^COM\\d+$"), QRegularExpression::CaseInsensitiveOption);
    if (windowsName.match(port).hasMatch())
        return QString();
#endif
    return port;
}

void TargetChoice::StoreBootPort(const QString &port)
{
    m_settings->setValue(Setting::Comport, port);
    m_settings->setValue(Setting::ComportIdentity, PortIdentity::toText(PortIdentity::of(port, DeviceRoot)));
}

void TargetChoice::RefreshPortBox()
{
    // Signals stay blocked while the list is emptied and refilled. Example: a typed "/dev/pts/3"
    // that detection does not report is appended after the detected ports and selected again.
    const QString chosen = cbTarget->currentText();
    const QSignalBlocker quiet(cbTarget);
    cbTarget->clear();
    cbTarget->addItems(portNames());
    // A typed port stays in the list, found or not.
    if (!chosen.isEmpty() && cbTarget->findText(chosen) < 0)
        cbTarget->addItem(chosen);
    const int row = cbTarget->findText(chosen);
    if (row >= 0)
        cbTarget->setCurrentIndex(row);
    else
        cbTarget->setEditText(chosen);
}

void TargetChoice::SelectMcuByName(const QString &name)
{
    // The row is cleared first, so a name found in neither list leaves no chip chosen. The index
    // found in ChipLists::ispTpi() is used as a box row; this holds because FamilyChange and the
    // constructor leave that list in the box. The session is not updated here.
    cbMcu->setCurrentIndex(-1);
    if (ChipLists::indexOf(ChipLists::updi(), name) >= 0) {
        // The UPDI family is never active: choosing it returns at once to ISP/TPI, row 0.
        FamilyChange(true);
        return;
    }
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), name);
    if (row >= 0) {
        rbISP_TPI->setChecked(true);
        cbMcu->setCurrentIndex(row);
    }
}

void TargetChoice::ChipChange(int row)
{
    // Negative rows (nothing chosen, or a name findText missed) are ignored. A separator row snaps
    // back to row 0 with an error box, and the session keeps its chip.
    if (row < 0)
        return;
    if (cbMcu->itemText(row) == QLatin1String(ChipLists::Separator)) {
        cbMcu->setCurrentIndex(0);
        ShowMessageBox(QStringLiteral("Please set right microcontroller, not seprarator line!"), QStringLiteral(" BŁĄD !"),
                       Prompt::Error);
        return;
    }
    Project->setMcuName(cbMcu->itemText(row).toLower());
}

void TargetChoice::FCpuEdited(const QString &text)
{
    Project->setFCpu(StripWhiteSpace(text));
}

void TargetChoice::FamilyChange(bool updi)
{
    if (updi) {
        cbMcu->clear();
        cbMcu->addItems(ChipLists::updi());
    }
    // ISP/TPI, and the return to it from UPDI.
    SetCheckedSilently(rbISP_TPI, true);
    cbMcu->clear();
    cbMcu->addItems(ChipLists::ispTpi());
    cbMcu->setCurrentIndex(0);
    cbProgrammer->clear();
    cbProgrammer->addItems(ProgrammerTable::names());
    cbProgrammer->setCurrentIndex(0);
    ProgrammerChange();
    ChipChange(cbMcu->currentIndex());
    if (updi) {
        ProgrammerChange();
        ChipChange(cbMcu->currentIndex());
    }
}

void TargetChoice::ProgrammerChange()
{
    // A programmer the table does not know is treated as a speed box with no row and gets the
    // italic placeholder.
    const QString programmer = Project->programmer();
    const ProgrammerTable::Row *row = ProgrammerTable::find(programmer);
    setTargetHint(QString());
    // The placeholder text counts as no programmer, and both panels are blanked. Otherwise the
    // count is the number of rows in the box, e.g. "12 programmers" for twelve rows.
    if (programmer != QLatin1String("programmer")) {
        QString panel2 = programmer.isEmpty() ? QStringLiteral(" ") : programmer;
        if (row && row->namesTerminalPort)
            panel2 += QStringLiteral(" (") + m_terminalPort() + QStringLiteral(")");
        // A bare number beside the programmer reads as its speed or its port: it is the count of
        // programmers to choose from, and says so.
        Q_EMIT programmerShown(panel2, QStringLiteral("%1 programmers").arg(cbProgrammer->count()));
    } else {
        Q_EMIT programmerShown(QStringLiteral(" "), QStringLiteral(" "));
    }
    // The box is reset before each kind fills it, so an earlier serial, WiFi or placeholder layout
    // never carries over.
    cbTarget->clear();
    cbTarget->setEditable(false);
    QFont plain = cbTarget->font();
    plain.setItalic(false);
    cbTarget->setFont(plain);
    switch (row ? row->box : ProgrammerTable::SecondBox::Speeds) {
    case ProgrammerTable::SecondBox::Speeds:
    case ProgrammerTable::SecondBox::Pace:
        if (row) {
            cbTarget->addItems(row->boxItems);
            cbTarget->setCurrentIndex(row->boxDefault);
            break;
        }
        showNoProgrammer();
        break;
    case ProgrammerTable::SecondBox::SerialPorts: {
        // The machine's serial ports; the stored port stays the choice even while it is not
        // plugged in, so an upload never goes to another device than the one chosen. Any
        // device path may be typed (a pseudo-terminal, /dev/rfcomm0, a /dev/serial/by-id name):
        // Enter puts it in the list and chooses it.
        const QString port = StoredBootPort();
        TvBootload1->UseVELOR_WIFI = false;
        setTargetHint(m_settings->stringValue(Setting::Baudrate));
        cbTarget->setEditable(true);
        cbTarget->setInsertPolicy(QComboBox::InsertAtBottom);
        cbTarget->addItems(portNames());
        if (!port.isEmpty() && cbTarget->findText(port) < 0)
            cbTarget->addItem(port);
        // A stored port is in the list by now, so findText finds it. With none stored, qMin(0,
        // count - 1) gives row 0 when any port was detected and -1 (nothing selected) when none
        // was.
        const int at = port.isEmpty() ? qMin(0, cbTarget->count() - 1) : cbTarget->findText(port);
        if (at >= 0)
            cbTarget->setCurrentIndex(at);
        TvBootload1->SetWiFiActive(false);
        // BootPort may swap the shown port for the one where the stored adapter now is; the baud
        // rate is the hint set above.
        TvBootload1->ComPort = BootPort();
        TvBootload1->Baudrate = m_targetHint;
        break;
    }
    case ProgrammerTable::SecondBox::WiFiModule:
        // The WiFi box has no rows: its text is the stored module name, and its hint is the stored
        // address and port.
        TvBootload1->UseVELOR_WIFI = true;
        cbTarget->setEditable(true);
        setTargetHint(m_settings->stringValue(Setting::WifiIpPort));
        cbTarget->setEditText(m_settings->stringValue(Setting::WifiName));
        break;
    }
    Q_EMIT choiceDone();
}

void TargetChoice::showNoProgrammer()
{
    // The placeholder is a real row 0 in italics; the next ProgrammerChange clears it and restores
    // the upright font.
    QFont italic = cbTarget->font();
    italic.setItalic(true);
    cbTarget->setFont(italic);
    cbTarget->addItem(QStringLiteral("sck speed"));
    cbTarget->setCurrentIndex(0);
}

void TargetChoice::ShowFoundChip(int row)
{
    cbMcu->setCurrentIndex(row);
    ChipChange(row);
}

void TargetChoice::ShowReportedChip(const QString &name, const QString &fCpu)
{
    // An unlisted name gives -1: the box shows no chip, and ChipChange leaves the session's chip
    // alone.
    const int row = cbMcu->findText(name, Qt::MatchFixedString);
    cbMcu->setCurrentIndex(row);
    ChipChange(row);
    // The F_CPU rows are written with thousands spaces; the bootloader reports plain digits.
    for (int i = 0; i < cbFCpu->count(); ++i) {
        // Example: a report of "16000000" matches the row "16 000 000"; the session gets the
        // digits, and the edit text is rewritten from the session. With no match, the clock stays
        // as it was.
        if (StripWhiteSpace(cbFCpu->itemText(i)) == fCpu) {
            cbFCpu->setCurrentIndex(i);
            FCpuEdited(cbFCpu->itemText(i));
            cbFCpu->setEditText(Project->fCpu());
            break;
        }
    }
}
