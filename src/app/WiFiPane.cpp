// WiFi modules in the window: the module search and its list, choosing and dropping a module, the
// baud-rate picker of the serial bootloader, and the bootloader settings button (F5) with its
// Ctrl + right-click switch for the "Quorvix" board.
#include "WiFiPane.h"

#include "BootTypes.h"
#include "ConsoleOutput.h"
#include "ProjectSession.h"
#include "Settings.h"
#include "ProgrammerTable.h"
#include "TTvBootload.h"
#include "TTvUDPS.h"
#include "TargetBox.h"
#include "TfrmBaudrate.h"
#include "TfrmWiFiList.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHostAddress>
#include <QMouseEvent>
#include <QToolButton>

namespace {

bool serialRow(const QString &programmer)
{
    return ProgrammerTable::is(programmer, ProgrammerTable::Kind::TvBootSerial);
}

bool wifiRow(const QString &programmer)
{
    return ProgrammerTable::is(programmer, ProgrammerTable::Kind::TvBootWiFi);
}
const QString SearchTimeout = QStringLiteral("Get WiFi modules list - Timeout");

// The settings button reacts to the mouse only for the two bootloader rows: it sinks one pixel
// while held, and Ctrl with the right button switches the "Quorvix" framing.
class BlsButtonMouse : public QObject
{
public:
    BlsButtonMouse(WiFiPane *pane, ProjectSession *project, QToolButton *button)
        : QObject(button), m_pane(pane), m_project(project), m_button(button)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_button)
            return false;
        const ProgrammerTable::Row *row = ProgrammerTable::find(m_project->programmer());
        const bool bootRow = row && row->bootloader;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (!bootRow)
                break;
            if (me->button() == Qt::RightButton && (me->modifiers() & Qt::ControlModifier)) {
                m_pane->ToggleQuorvixMode();
                return true;
            }
            if (me->button() == Qt::LeftButton && !m_sunk) {
                m_sunk = true;
                m_button->move(m_button->pos() + QPoint(1, 1));
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            if (m_sunk && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                m_sunk = false;
                m_button->move(m_button->pos() - QPoint(1, 1));
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    WiFiPane *m_pane;
    ProjectSession *m_project;
    QToolButton *m_button;
    bool m_sunk = false;
};

} // namespace

WiFiPane::WiFiPane(const Parts &parts, QWidget *window)
    : QObject(window), Project(parts.project), TvBootload1(parts.boot), Box(parts.box), Console(parts.console)
{
    TvUDPS1 = new TTvUDPS(this);
    frmWiFiList = new TfrmWiFiList(window);
    frmBaudrate = new TfrmBaudrate(window);

    QToolButton *button = Box->settingsButton();
    button->setDefaultAction(parts.settingsAction);
    button->installEventFilter(new BlsButtonMouse(this, Project, button));
    // Its right button is the Quorvix switch; the tool bar's menu must not open over it.
    button->setContextMenuPolicy(Qt::PreventContextMenu);

    // Another programmer row: the module marks and the box's connection colour go.
    connect(Project, &ProjectSession::programmerChanged, this, [this] {
        Box->setTargetColour(QColor());
        frmWiFiList->markConnected(QString());
    });

    connect(frmWiFiList, &TfrmWiFiList::moduleChosen, this, &WiFiPane::WiFiModuleChosen);
    connect(frmWiFiList, &TfrmWiFiList::disconnectRequested, this, [this] { TvBootload1->SetWiFiActive(false); });
    connect(frmBaudrate, &QDialog::accepted, this, [this] {
        const QString rate = frmBaudrate->chosen();
        if (serialRow(Project->programmer()))
            Box->setTargetHint(rate);
        TvBootload1->Baudrate = rate;
        m_settings->setValue(Setting::Baudrate, rate);
    });

    TTvBootload *b = TvBootload1;
    b->OnGetWiFiList = [this](const QList<TWIFIitem> &modules, int) {
        frmWiFiList->showList(modules, TvBootload1->WiFiActive() ? TvBootload1->RemoteIP() : QString());
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    };
    b->OnWiFiConnect = [this](bool success) { WiFiConnected(success); };
    // The programming events keep their console lines; the list window adds its own reaction.
    auto programmingStatus = b->OnStatus;
    b->OnStatus = [this, programmingStatus](const QString &description, int code) {
        if (programmingStatus)
            programmingStatus(description, code);
        if (description == SearchTimeout)
            frmWiFiList->showNotFound(QStringLiteral("WiFi\r\nnot found !"));
    };
    auto programmingEnd = b->OnActionEnd;
    b->OnActionEnd = [this, programmingEnd](TMBaction action, int status) {
        if (programmingEnd)
            programmingEnd(action, status);
        // A search that ended without a list and without its timeout (no module passed the
        // probe, or the search could not start).
        if (action == _wifi_list && status == 0 && frmWiFiList->searching())
            frmWiFiList->showNotFound(QStringLiteral("WiFi\rNot found !"));
    };
}

void WiFiPane::BlsSettingsExecute()
{
    const QString programmer = Project->programmer();
    if (serialRow(programmer))
        ShowBaudratePicker();
    else if (wifiRow(programmer))
        SearchWiFiModules();
}

void WiFiPane::ShowBaudratePicker()
{
    frmBaudrate->preset(Box->targetHint());
    frmBaudrate->move(Box->belowTarget());
    frmBaudrate->show();
    frmBaudrate->raise();
    frmBaudrate->activateWindow();
    frmBaudrate->cbBaud->setFocus();
}

void WiFiPane::SearchWiFiModules()
{
    if (TvBootload1->busy()) {
        TvBootload1->GetWiFiModulesList(); // says why nothing starts
        return;
    }
    frmWiFiList->showSearching();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TvUDPS1->RefreshPcIP();
    TvBootload1->LocalIP = TvUDPS1->pcIP;
    TvBootload1->BroadcastIP = m_settings->stringValue(Setting::WifiBroadcast);
    TvBootload1->CustomerID = m_settings->stringValue(Setting::WifiCustomerId);
    TvBootload1->GetWiFiModulesList();
}

void WiFiPane::WiFiModuleChosen(const TWIFIitem &module)
{
    TvBootload1->SetWiFiActive(false);
    // The address was checked against the module's own sender address; the port is whatever
    // its answer said, and only a port number can be used (and shown as the box's hint).
    bool isNumber = false;
    const uint port = module.Port.trimmed().toUInt(&isNumber);
    if (!isNumber || port == 0 || port > 65535 || QHostAddress(module.IP.trimmed()).isNull()) {
        Console->addLine(QStringLiteral("# WiFi module ") + module.IP.trimmed() + QStringLiteral(" gave no usable data port: \"")
                       + module.Port + QLatin1Char('"'));
        return;
    }
    const QString ipPort = module.IP.trimmed() + QLatin1Char(':') + QString::number(port);
    WiFiModuleText = QLatin1Char(' ') + module.Name + QLatin1Char(' ');
    if (wifiRow(Project->programmer())) {
        Box->setTargetText(WiFiModuleText);
        Box->setTargetHint(ipPort);
    }
    m_settings->setValue(Setting::WifiIpPort, ipPort);
    m_settings->setValue(Setting::WifiName, WiFiModuleText);
    // The probe checks the module against this identifier as well.
    TvBootload1->CustomerID = m_settings->stringValue(Setting::WifiCustomerId);
    TvBootload1->SetRemoteIP(module.IP.trimmed());
    TvBootload1->SetRemotePort(QString::number(port));
    TvBootload1->SetWiFiActive(true);
}

void WiFiPane::WiFiConnected(bool success)
{
    if (wifiRow(Project->programmer()))
        Box->setTargetColour(success ? QColor(0xE6, 0xFF, 0xCC) : QColor(0xFF, 0xD5, 0xD5));
    frmWiFiList->markConnected(success ? TvBootload1->RemoteIP() : QString());
    if (success) {
        Console->addLine(QStringLiteral("WiFi connected: ") + WiFiModuleText);
        if (TvBootload1->IsESP8266)
            TvBootload1->SendModuleCommand(QStringLiteral("AT+PROGBARTITLE=Torvane,BOOT,LOADER"));
    } else {
        Console->addLine(QStringLiteral("WiFi disconnected: ") + WiFiModuleText);
    }
    Box->focusProgrammer();
}

void WiFiPane::ToggleQuorvixMode()
{
    QuorvixMode = !QuorvixMode;
    Console->addLine(QuorvixMode ? QStringLiteral("Quorvix ON") : QStringLiteral("Quorvix OFF"));
}

void WiFiPane::ApplyOwnerHeader()
{
    if (QuorvixMode && WiFiModuleText.trimmed().toLower() == QLatin1String("quorvix")) {
        // Info request "!", reply between "*" and "&", 256-byte pages, boot section at 0x1FC00,
        // and the no-break space the board's bootloader hides in its reply.
        TvBootload1->SetOwnerHeader(QStringLiteral("!,*,&,256,0x1FC00,") + QChar(0x00A0));
    } else {
        TvBootload1->SetOwnerHeader(QString());
    }
}
