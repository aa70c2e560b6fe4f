#pragma once

#include "AvrDudeSession.h"
#include "PortChoices.h"
#include "TargetBox.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class ConsoleOutput;
class HardwareArbiter;
class ProgressPanel;
class ProjectSession;
class QAction;
class QComboBox;
class QMenu;
class QRadioButton;
class QToolBar;
class QToolButton;
class Settings;
class TTvAvrDude;
class TTvBootload;
class TTvFT232a;
class TTvUsbDetector;
class TerminalLauncher;
class TfrmZivod;
class TvVoice;
struct TBLSINFO;

// The target bar: chip, clock, programmer and its second box (speed row, serial port or WiFi
// module), and what they drive: Upload (F9), the chip check, Reset (F10), Stop, the terminal on
// the target's port and the voice. Its choices go into the project session, and every decision
// is taken from the session, never from a box's text.
class TargetBar : public QObject, public TargetBox, public PortChoices
{
    Q_OBJECT
public:
    // What the bar works with; the window owns all of it.
    struct Parts {
        ProjectSession *project = nullptr;
        TTvBootload *boot = nullptr;
        TTvAvrDude *avrdudeRunner = nullptr;
        AvrDudeSession *avrdude = nullptr;
        HardwareArbiter *hardware = nullptr;
        ConsoleOutput *console = nullptr;
        ProgressPanel *progress = nullptr; // the status bar's progress panel
        // The window's actions the bar routes to and keeps enabled as the hardware allows.
        QAction *upload = nullptr, *check = nullptr, *reset = nullptr, *stop = nullptr;
        QMenu *terminalSpeedMenu = nullptr; // the Settings menu's "Terminal speed"
        std::function<QString()> dataDir;
    };
    // Puts its widgets into `bar`, with the check, reset and stop actions among them.
    TargetBar(const Parts &parts, QToolBar *bar, QWidget *window);

    void setSettings(Settings *settings) { m_settings = settings; }
    // Port arrivals and removals in the console, with a balloon at the second box.
    void watchDevices(TTvUsbDetector *detector, TTvFT232a *ft232);

    // Choices.
    void SelectMcuByName(const QString &name);
    void ProgrammerChange();
    void ChipChange(int row);
    void FamilyChange(bool updi);
    void FCpuEdited(const QString &text);
    // The chip and clock a project file names (empty: the boxes keep theirs) go into the boxes,
    // and the boxes' chip and clock into the session.
    void ShowStoredChip(const QString &mcu, const QString &fCpu);
    // An open reads the project's stored programmer into the session; until the bar chooses it,
    // the session holds what the bar shows.
    void KeepShownProgrammer();
    // The programmer the project was last used with, when the bar lists it; true when chosen.
    bool ShowStoredProgrammer(const QString &programmer);
    // No project: the first chip and the given clock.
    void ShowDefaults(const QString &fCpu);
    QStringList chipNames() const;
    QStringList clockNames() const;
    void ApplyTerminalSpeedSetting(const QString &stored);

    // The second box's hint: the bootloader's baud rate, or the WiFi module's address and port.
    QString targetHint() const override { return m_targetHint; }
    void setTargetHint(const QString &hint) override;
    void setTargetText(const QString &text) override;
    void setTargetColour(const QColor &background) override;
    QPoint belowTarget() const override;
    void focusProgrammer() override;
    QToolButton *settingsButton() const override { return btnBlsSettings; }

    // The ports for other areas (the serial monitor): the machine's, and the bootloader's last.
    QStringList serialPortNames() const override;
    QString lastTargetPort() const override;

    // Commands.
    void AvrUploadExecute();
    void CheckMcuExecute();
    void ResetExecute();
    void TerminalExecute();
    void StopExecute();
    void Say(const QString &phrase);
    // Whether F9 may run once no hardware job holds it (a build or a project open decides).
    void setUploadEnabled(bool on);
    // The serial ports of the machine in the second box of "TvBoot RS232", keeping the choice.
    void RefreshPortBox();
    // The bootloader's serial port: the box's port, or where its stored adapter is now (with a
    // console note). StoreBootPort keeps a chosen port with its adapter's identity.
    QString BootPort();
    void StoreBootPort(const QString &port);
    // The avrdude programmer, speed row, chip and tool folder the bar stands for now.
    AvrDudeSession::Target AvrDudeTarget() const;
    // The upload button's hint: when the HEX file was built; empty when there is none.
    QString UploadHint() const;
    QString AvrdudeToolDir() const;

    QComboBox *cbMcu = nullptr;        // "ComboBox1": the chip
    QComboBox *cbFCpu = nullptr;       // "ComboBox2": F_CPU
    QComboBox *cbProgrammer = nullptr; // "ComboBox3": the programmer row
    QComboBox *cbTarget = nullptr;     // "ComboBox4": its speed row, serial port or WiFi module
    QRadioButton *rbISP_TPI = nullptr;
    QRadioButton *rbUPDI = nullptr;
    QToolButton *btnBlsSettings = nullptr; // "Image4"
    QToolButton *btnPutty = nullptr;
    QMenu *PuttyMenu = nullptr;    // the terminal's speeds, the button's drop-down
    QMenu *puttyCOMmenu = nullptr; // the terminal's port

    TerminalLauncher *Terminal1 = nullptr;
    TvVoice *Voice1 = nullptr;
    // The voice companion's picture while a phrase is spoken; null between phrases.
    QPointer<TfrmZivod> frmZivod;
    QString DeviceRoot = QStringLiteral("/"); // where /sys and /dev are read; tests use a fixture
    bool BlsCheckPending = false;
    // The running bootloader upload got as far as sending (OnUploadStart).
    bool BootUploadStarted = false;
    QString sGlobalUploadTime;
    QElapsedTimer sw;

Q_SIGNALS:
    // The status bar's programmer panels.
    void programmerShown(const QString &name, const QString &count);
    // A choice was made in the bar; the window gives the keyboard back to its work area.
    void choiceDone();
    // The chip check found the chip; the window gives the keyboard back to the editor.
    void chipDiscovered();
    // Just before a WiFi upload: the module's framing must be set now.
    void wifiUploadStarting();
    // The voice failed and is off for this run.
    void voiceOff();

private:
    void createTerminalButton(QToolBar *bar);
    void wireBootloaderEvents();
    void wireAvrDude();
    // Loads the project's image into the bootloader client; false, with the reason in the
    // console, when the file gives none.
    bool LoadHexForBootloader(const QString &hex);
    void InfoBLS(const TBLSINFO &info, int action, bool &stopBadTarget);
    // Asks for a bootloader job's grant; false (with the console line) when refused.
    bool acquireBootJob(int job, const QString &port);
    void releaseBootJobIfIdle();
    // True, with the console line, while another hardware job runs.
    bool refuseWhileBusy(int job);
    void refreshHardwareButtons();
    QString hexFile() const;

    Parts m_parts;
    ProjectSession *Project;
    TTvBootload *TvBootload1;
    AvrDudeSession *AvrDude;
    HardwareArbiter *Hardware;
    ConsoleOutput *Console;
    ProgressPanel *BuildProgress;
    Settings *m_settings = nullptr;
    TTvUsbDetector *TvUsbDetector1 = nullptr;
    TTvFT232a *TvFT232a = nullptr;
    QWidget *m_window;
    QString m_targetHint;
    bool m_avrUploading = false;
    bool m_uploadWanted = false;
    quint64 m_bootToken = 0; // the bootloader job's grant, released when its worker ends
};
