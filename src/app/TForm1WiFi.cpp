// WiFi modules in the window: the module search and its list, choosing and dropping a module, the
// baud-rate picker of the serial bootloader, and the bootloader settings button (F5) with its
// Ctrl + right-click switch for the "Quorvix" board.
#include "TForm1.h"

#include "ConsolePane.h"

#include "BootTypes.h"
#include "Settings.h"
#include "TTvBootload.h"
#include "TTvUDPS.h"
#include "TargetBar.h"
#include "TfrmBaudrate.h"
#include "TfrmWiFiList.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHostAddress>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

const QString WiFiRow = QStringLiteral("TvBoot WiFi");
const QString SerialRow = QStringLiteral("TvBoot RS232");
const QString SearchTimeout = QStringLiteral("Get WiFi modules list - Timeout");

// The settings button reacts to the mouse only for the two bootloader rows: it sinks one pixel
// while held, and Ctrl with the right button switches the "Quorvix" framing.
class BlsButtonMouse : public QObject
{
public:
    BlsButtonMouse(TForm1 *window, QToolButton *button) : QObject(button), m_window(window), m_button(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_button)
            return false;
        const QString row = m_window->Project->programmer();
        const bool bootRow = row == WiFiRow || row == SerialRow;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *me = static_cast<QMouseEvent *>(event);
            if (!bootRow)
                break;
            if (me->button() == Qt::RightButton && (me->modifiers() & Qt::ControlModifier)) {
                m_window->ToggleQuorvixMode();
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
    TForm1 *m_window;
    QToolButton *m_button;
    bool m_sunk = false;
};

void setBoxColour(QComboBox *box, const QColor &background)
{
    if (!background.isValid()) {
        box->setPalette(QPalette());
        return;
    }
    // Dark text on the light state colours, whatever the theme's text colour is.
    QPalette p = box->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button, QPalette::Window})
        p.setColor(role, background);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(role, Qt::black);
    box->setPalette(p);
}

} // namespace

void TForm1::createWiFi()
{
    TvUDPS1 = new TTvUDPS(this);
    frmWiFiList = new TfrmWiFiList(this);
    frmBaudrate = new TfrmBaudrate(this);

    actBlsSettings = new QAction(QStringLiteral("BLS"), this);
    actBlsSettings->setObjectName(QStringLiteral("actBlsSettings"));
    actBlsSettings->setShortcut(QKeySequence(Qt::Key_F5));
    actBlsSettings->setToolTip(QStringLiteral(" Bootloader port / WiFi module  ( F5 ) "));
    addAction(actBlsSettings);
    connect(actBlsSettings, &QAction::triggered, this, &TForm1::BlsSettingsExecute);
    Target->btnBlsSettings->setDefaultAction(actBlsSettings);
    Target->btnBlsSettings->installEventFilter(new BlsButtonMouse(this, Target->btnBlsSettings));
    // Its right button is the Quorvix switch; the tool bar's menu must not open over it.
    Target->btnBlsSettings->setContextMenuPolicy(Qt::PreventContextMenu);

    // Another programmer row: the module marks and the box's connection colour go.
    connect(Project, &ProjectSession::programmerChanged, this, [this] {
        setBoxColour(Target->cbTarget, QColor());
        frmWiFiList->markConnected(QString());
    });

    connect(frmWiFiList, &TfrmWiFiList::moduleChosen, this, &TForm1::WiFiModuleChosen);
    connect(frmWiFiList, &TfrmWiFiList::disconnectRequested, this, [this] { TvBootload1->SetWiFiActive(false); });
    connect(frmBaudrate, &QDialog::accepted, this, [this] {
        const QString rate = frmBaudrate->chosen();
        if (Project->programmer() == SerialRow)
            Target->setTargetHint(rate);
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

void TForm1::BlsSettingsExecute()
{
    const QString programmer = Project->programmer();
    if (programmer == SerialRow)
        ShowBaudratePicker();
    else if (programmer == WiFiRow)
        SearchWiFiModules();
}

void TForm1::ShowBaudratePicker()
{
    frmBaudrate->preset(Target->targetHint());
    frmBaudrate->move(Target->cbTarget->mapToGlobal(QPoint(0, Target->cbTarget->height())));
    frmBaudrate->show();
    frmBaudrate->raise();
    frmBaudrate->activateWindow();
    frmBaudrate->cbBaud->setFocus();
}

void TForm1::SearchWiFiModules()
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

void TForm1::WiFiModuleChosen(const TWIFIitem &module)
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
    if (Project->programmer() == WiFiRow) {
        Target->cbTarget->setEditText(WiFiModuleText);
        Target->setTargetHint(ipPort);
    }
    m_settings->setValue(Setting::WifiIpPort, ipPort);
    m_settings->setValue(Setting::WifiName, WiFiModuleText);
    // The probe checks the module against this identifier as well.
    TvBootload1->CustomerID = m_settings->stringValue(Setting::WifiCustomerId);
    TvBootload1->SetRemoteIP(module.IP.trimmed());
    TvBootload1->SetRemotePort(QString::number(port));
    TvBootload1->SetWiFiActive(true);
}

void TForm1::WiFiConnected(bool success)
{
    if (Project->programmer() == WiFiRow)
        setBoxColour(Target->cbTarget, success ? QColor(0xE6, 0xFF, 0xCC) : QColor(0xFF, 0xD5, 0xD5));
    frmWiFiList->markConnected(success ? TvBootload1->RemoteIP() : QString());
    if (success) {
        Console->addLine(QStringLiteral("WiFi connected: ") + WiFiModuleText);
        if (TvBootload1->IsESP8266)
            TvBootload1->SendModuleCommand(QStringLiteral("AT+PROGBARTITLE=Torvane,BOOT,LOADER"));
    } else {
        Console->addLine(QStringLiteral("WiFi disconnected: ") + WiFiModuleText);
    }
    Target->cbProgrammer->setFocus();
}

void TForm1::ToggleQuorvixMode()
{
    QuorvixMode = !QuorvixMode;
    Console->addLine(QuorvixMode ? QStringLiteral("Quorvix ON") : QStringLiteral("Quorvix OFF"));
}

void TForm1::ApplyOwnerHeader()
{
    if (QuorvixMode && WiFiModuleText.trimmed().toLower() == QLatin1String("quorvix")) {
        // Info request "!", reply between "*" and "&", 256-byte pages, boot section at 0x1FC00,
        // and the no-break space the board's bootloader hides in its reply.
        TvBootload1->SetOwnerHeader(QStringLiteral("!,*,&,256,0x1FC00,") + QChar(0x00A0));
    } else {
        TvBootload1->SetOwnerHeader(QString());
    }
}
