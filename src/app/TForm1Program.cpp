// The programming sessions and the devices on the desk: the window owns them, the target bar
// drives them.
#include "TForm1.h"

#include "MonitorPane.h"

#include "AvrDudeSession.h"
#include "ConsolePane.h"
#include "HardwareArbiter.h"
#include "IniFile.h"
#include "LibFtdiLayer.h"
#include "LibUsbLayer.h"
#include "TTvAvrDude.h"
#include "TTvFT232a.h"
#include "TTvLibUSB.h"
#include "TTvUsbDetector.h"
#include "SimulatorTarget.h"
#include "TargetBar.h"
#include "UdevDeviceSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <memory>
#include <utility>

void TForm1::createProgramming()
{
    TvAvrDude1 = new TTvAvrDude(this);
    AvrDude = new AvrDudeSession(TvAvrDude1, this);
    Hardware = new HardwareArbiter(this);
    AvrDude->setArbiter(Hardware);
    SimulatorTarget::Parts sim;
    sim.project = Project;
    sim.hardware = Hardware;
    sim.console = Console;
    Simulator = new SimulatorTarget(sim, this);
    // Off unless the user sets it: a TCP port is open to every local user.
    Simulator->gdbTcpPort = [this] { return IniReadInt(settingsFile(), QStringLiteral("Simulator"), QStringLiteral("GdbTcpPort"), 0); };
    connect(TvAvrDude1, &TTvAvrDude::closeNow, this, [this] {
        setEnabled(true);
        setWindowOpacity(1.0);
        close();
    }, Qt::QueuedConnection);
}

void TForm1::routeSimulatorUart()
{
    // The chip's UART0 is the monitor's stream while the simulated chip runs: what it sends is
    // shown there, and the monitor's send line reaches the chip. The monitor comes forward when
    // the chip first says something, the pins pane when the run starts.
    connect(Simulator, &SimulatorTarget::uartStarted, Monitor, &MonitorPane::attachStream);
    connect(Simulator, &SimulatorTarget::uartBytes, Monitor, &MonitorPane::streamReceived);
    connect(Simulator, &SimulatorTarget::uartEnded, Monitor, &MonitorPane::detachStream);
    connect(Monitor, &MonitorPane::streamSend, Simulator, &SimulatorTarget::sendToUart);
    auto firstBytes = std::make_shared<bool>(false);
    connect(Simulator, &SimulatorTarget::uartStarted, this, [firstBytes] { *firstBytes = true; });
    connect(Simulator, &SimulatorTarget::uartBytes, this, [this, firstBytes] {
        if (std::exchange(*firstBytes, false))
            BottomTabs->setCurrentWidget(Monitor->monitorBox());
    });
}

QString TForm1::HexFilePath() const
{
    return Project->productPath(QStringLiteral("hex"));
}

void TForm1::createDevices()
{
    auto *udevSource = new UdevDeviceSource(this);
    DeviceSource = udevSource;
    TvUsbDetector1 = new TTvUsbDetector(DeviceSource, QStringLiteral("/"), this);
    TvFT232a = new TTvFT232a(std::make_unique<LibFtdiLayer>(), DeviceSource, this);
    TvFT232a->setActive(true);
    TvLibUSB1 = new TTvLibUSB(std::make_unique<LibUsbLayer>(), DeviceSource, this);
    TvVUSB1 = new TTvVUSB(std::make_unique<LibUsbLayer>(), DeviceSource, this);

    Target->watchDevices(TvUsbDetector1, TvFT232a);
    connect(TvAvrDude1, &TTvAvrDude::OnNeedFT232RESET, this,
            [this] { TvFT232a->ResetPulse(QString(), false, TTvFT232a::RiResetLine); });
    connect(TvVUSB1, &TTvVUSB::OnInstallDrvError, this, [this](const QString &text) {
        Console->addLine(text);
        Console->addLine(UdevRuleHint(QCoreApplication::applicationDirPath()));
    });
    TvLibUSB1->Loaded(true);
}
