#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ConsoleOutput;
class ProjectSession;
class QColor;
class QComboBox;
class QPoint;
class QRadioButton;
class QToolBar;
class QWidget;
class Settings;
class TTvBootload;
class TTvUsbDetector;

// What is programmed and how: the family, the chip, the clock, the programmer and its second box
// (speed row, serial port or WiFi module). Every choice goes into the project session; the
// boxes only show it. The target bar's commands read the session, and the second box here.
class TargetChoice : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        TTvBootload *boot = nullptr;
        ConsoleOutput *console = nullptr;
        std::function<QString()> terminalPort; // the FT232R programmer's status panel names it
    };
    // Puts the family buttons and the four boxes into `bar`.
    TargetChoice(const Parts &parts, QToolBar *bar, QObject *owner);

    void setSettings(Settings *settings) { m_settings = settings; }
    // The serial ports of the machine, for the second box of "TvBoot RS232".
    void setDetector(TTvUsbDetector *detector) { m_detector = detector; }

    void SelectMcuByName(const QString &name);
    void ProgrammerChange();
    void ChipChange(int row);
    void FamilyChange(bool updi);
    void FCpuEdited(const QString &text);
    // The chip and clock a project file names (empty: the boxes keep theirs) go into the boxes,
    // and the boxes' chip and clock into the session.
    void ShowStoredChip(const QString &mcu, const QString &fCpu);
    // The programmer the project was last used with, when the bar lists it; true when chosen.
    bool ShowStoredProgrammer(const QString &programmer);
    // No project: the first chip and the given clock.
    void ShowDefaults(const QString &fCpu);
    // A chip found on the desk (avrdude's signature row, or a bootloader's report with its clock).
    void ShowFoundChip(int row);
    void ShowReportedChip(const QString &name, const QString &fCpu);
    QStringList chipNames() const;
    QStringList clockNames() const;

    // The second box.
    QString targetHint() const { return m_targetHint; }
    void setTargetHint(const QString &hint);
    void setTargetText(const QString &text);
    void setTargetColour(const QColor &background);
    QPoint belowTarget() const;
    int targetRow() const;
    // The serial ports of the machine in the second box of "TvBoot RS232", keeping the choice.
    void RefreshPortBox();
    // The bootloader's serial port: the box's port, or where its stored adapter is now (with a
    // console note). StoreBootPort keeps a chosen port with its adapter's identity.
    QString BootPort();
    // The stored serial port; "" when none was chosen (the stored "COM1" names no port outside
    // Windows: the first port found is the choice there).
    QString StoredBootPort() const;
    void StoreBootPort(const QString &port);

    QComboBox *cbMcu = nullptr;        // "ComboBox1": the chip
    QComboBox *cbFCpu = nullptr;       // "ComboBox2": F_CPU
    QComboBox *cbProgrammer = nullptr; // "ComboBox3": the programmer row
    QComboBox *cbTarget = nullptr;     // "ComboBox4": its speed row, serial port or WiFi module
    QRadioButton *rbISP_TPI = nullptr;
    QRadioButton *rbUPDI = nullptr;
    QString DeviceRoot = QStringLiteral("/"); // where /sys and /dev are read; tests use a fixture

Q_SIGNALS:
    // The status bar's programmer panels.
    void programmerShown(const QString &name, const QString &count);
    // A choice was made; the window gives the keyboard back to its work area.
    void choiceDone();

private:
    // The second box when no programmer is chosen: the placeholder, in italics.
    void showNoProgrammer();
    QStringList portNames() const;
    // The session names a programmer: the box shows it, or, when the box does not list it, the
    // session takes the box's row back.
    void followSession(const QString &programmer);

    ProjectSession *Project;
    TTvBootload *TvBootload1;
    ConsoleOutput *Console;
    std::function<QString()> m_terminalPort;
    Settings *m_settings = nullptr;
    TTvUsbDetector *m_detector = nullptr;
    QString m_targetHint;
};
