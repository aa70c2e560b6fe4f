#pragma once

#include "AvrDudeSession.h"
#include "ChipTarget.h"
#include "ProgrammerTable.h"
#include "PortChoices.h"
#include "TargetBox.h"
#include "TargetChoice.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class AvrDudeTarget;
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
class SimulatorTarget;
class TTvAvrDude;
class TTvBootload;
class TTvFT232a;
class TTvUsbDetector;
class TerminalLauncher;
class TfrmZivod;
class TvVoice;
struct TBLSINFO;

// The target bar: the choices of chip, clock and programmer (TargetChoice), and what they drive:
// Upload (F9), the chip check, Reset (F10), Stop, the terminal on the target's port and the voice.
// The choices go into the project session, and every decision is taken from the session, never
// from a box's text.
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
        SimulatorTarget *simulator = nullptr; // the "Simulator" row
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

    void setSettings(Settings *settings)
    {
        m_settings = settings;
        Choice->setSettings(settings);
    }
    // Port arrivals and removals in the console, with a balloon at the second box.
    void watchDevices(TTvUsbDetector *detector, TTvFT232a *ft232);

    // The choices of chip, clock and programmer, and the programmer's second box.
    TargetChoice *Choice = nullptr;
    // What the window asks of the choices.
    void ShowStoredChip(const QString &mcu, const QString &fCpu) { Choice->ShowStoredChip(mcu, fCpu); }
    bool ShowStoredProgrammer(const QString &programmer) { return Choice->ShowStoredProgrammer(programmer); }
    void ShowDefaults(const QString &fCpu) { Choice->ShowDefaults(fCpu); }
    QStringList chipNames() const { return Choice->chipNames(); }
    QStringList clockNames() const { return Choice->clockNames(); }
    void ApplyTerminalSpeedSetting(const QString &stored);

    // The second box's hint: the bootloader's baud rate, or the WiFi module's address and port.
    QString targetHint() const override { return Choice->targetHint(); }
    void setTargetHint(const QString &hint) override { Choice->setTargetHint(hint); }
    void setTargetText(const QString &text) override { Choice->setTargetText(text); }
    void setTargetColour(const QColor &background) override { Choice->setTargetColour(background); }
    QPoint belowTarget() const override { return Choice->belowTarget(); }
    void focusProgrammer() override { Choice->cbProgrammer->setFocus(); }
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
    // The upload button's hint: when the HEX file was built; empty when there is none.
    QString UploadHint() const;
    QString AvrdudeToolDir() const;

    QToolButton *btnBlsSettings = nullptr; // "Image4"
    QToolButton *btnPutty = nullptr;
    QMenu *PuttyMenu = nullptr;    // the terminal's speeds, the button's drop-down
    QMenu *puttyCOMmenu = nullptr; // the terminal's port

    // The implementations of the programmer rows; the bar drives whichever the project names.
    ChipTargets *Targets = nullptr;

    TerminalLauncher *Terminal1 = nullptr;
    TvVoice *Voice1 = nullptr;
    // The voice companion's picture while a phrase is spoken; null between phrases.
    QPointer<TfrmZivod> frmZivod;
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
    void InfoBLS(const TBLSINFO &info, int action, bool &stopBadTarget);
    // The console, the cursor, the terminal and the voice around every target's jobs.
    void wireTargets();
    // What the choices say now, for a target's start.
    ChipTarget::Job currentJob() const;
    // True, with the console line, while another hardware job runs.
    bool refuseWhileBusy(int job);
    // The simulated chip holds the grant: F9 runs it anew and F10 resets it meanwhile.
    bool simulating() const;
    void refreshHardwareButtons();
    QString hexFile() const;

    Parts m_parts;
    ProjectSession *Project;
    TTvBootload *TvBootload1;
    AvrDudeSession *AvrDude;
    SimulatorTarget *Simulator;
    HardwareArbiter *Hardware;
    ConsoleOutput *Console;
    ProgressPanel *BuildProgress;
    Settings *m_settings = nullptr;
    TTvUsbDetector *TvUsbDetector1 = nullptr;
    TTvFT232a *TvFT232a = nullptr;
    QWidget *m_window;
    AvrDudeTarget *m_avrdudeTarget = nullptr;
    bool m_avrUploading = false;
    bool m_waitCursor = false; // a check or reset through avrdude shows the wait cursor until it ends
    bool m_uploadWanted = false;
};
