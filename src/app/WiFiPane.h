#pragma once

#include <QObject>
#include <QString>

class ConsoleOutput;
class ProjectSession;
class QAction;
class QWidget;
class Settings;
class TTvBootload;
class TTvUDPS;
class TargetBox;
class TfrmBaudrate;
class TfrmWiFiList;
struct TWIFIitem;

// The WiFi modules and the serial bootloader's settings: the module search and its list, the
// chosen module in the target bar's second box, the baud-rate picker, and the bootloader
// settings button (F5) with the "Quorvix" framing switch.
class WiFiPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        TTvBootload *boot = nullptr;
        TargetBox *box = nullptr;
        ConsoleOutput *console = nullptr;
        QAction *settingsAction = nullptr; // the window's F5 action, routed to BlsSettingsExecute
    };
    WiFiPane(const Parts &parts, QWidget *window);
    void setSettings(Settings *settings) { m_settings = settings; }

    void BlsSettingsExecute();
    void SearchWiFiModules();
    void ShowBaudratePicker();
    void ToggleQuorvixMode();
    // Before a WiFi upload: the "Quorvix" header while that mode is on and that module chosen,
    // otherwise the default framing.
    void ApplyOwnerHeader();
    void WiFiModuleChosen(const TWIFIitem &module);
    void WiFiConnected(bool success);

    TTvUDPS *TvUDPS1 = nullptr;
    TfrmWiFiList *frmWiFiList = nullptr;
    TfrmBaudrate *frmBaudrate = nullptr;
    bool QuorvixMode = false; // the "Quorvix" board's own framing for WiFi uploads
    QString WiFiModuleText;   // the chosen module as the second box shows it: " " + name + " "

private:
    ProjectSession *Project;
    TTvBootload *TvBootload1;
    TargetBox *Box;
    ConsoleOutput *Console;
    Settings *m_settings = nullptr;
};
