#pragma once

#include "DeviceSource.h"
#include "DeviceTypes.h"
#include "FtLayer.h"

#include <QObject>
#include <QRecursiveMutex>
#include <QStringList>
#include <QTimer>
#include <memory>

class QThread;

// What one scan of the FTDI chips found. Made by FtScan on the scan thread, taken over by the
// component on the main thread.
struct FtScanResult {
    TFTVelorDefListFlags list;
    int FListCount = 0;
    QString FActiveSerial;
    quint8 FCBusBitIO = 0;
    bool soughtFound = false;
    bool blankSerial = false;
};

// The chip kind by D2XX type code ("unknown" beyond the table).
QString FtChipName(quint32 type);
inline constexpr const char *kFtUnknownPort = "COM?";

// One scan: lists the chips, fills their entries (entries of skipped chips keep what they held),
// chooses the active chip and reads the board descriptions. sought is "*" or an upper-case port.
FtScanResult FtScan(TvFtLayer &layer, const QString &sought, const TFTVelorDefListFlags &previous);

// Keeps the list of attached FTDI chips with the active one, and drives the active chip's pins:
// the target's reset pulse, bit-bang, CBUS pins, an infrared frame and the EEPROM user area.
// The list is refreshed on a scan thread about a second after a device change. Chip access from
// the scan and from the caller's thread is serialised by one lock around the layer.
class TTvFT232a : public QObject {
    Q_OBJECT
public:
    TTvFT232a(std::unique_ptr<TvFtLayer> layer, TvDeviceSource *source, QObject *parent = nullptr);
    ~TTvFT232a() override;

    bool Active() const;            // a scan thread runs
    void setActive(bool on);        // switches detection of device changes on
    void setScanDelay(int ms) { FConnectTimer.setInterval(ms); }
    bool scanBusy() const { return FScanBusy; }

    void DetectFT232();
    QStringList GetDevicesList();
    bool OpenPortBySerial(const QString &aSerial);
    bool Init_ControllerBySerial(const QString &aSerial);
    // The bit-bang line that F10 pulses on a ZRB-FT232R programmer: RI (bit 7), the pin that
    // Torvane's avrdude configuration names as the programmer's reset pin.
    static constexpr quint8 RiResetLine = 128;
    // True when a pulse went out; false when no chip was chosen, it could not be opened or a
    // pulse is already under way.
    bool ResetPulse(const QString &aSerial, bool onepulse, quint8 ChosenResetLine);
    void BitBangON(quint8 ft232_dir, quint8 ft232_val);
    void BitBangWrite(quint8 val);
    quint8 BitBangRead();
    void BitBangOFF();
    void SetCbusPinVal(int pin, bool val);
    quint8 GetCbusVal();
    void irK_send(int adr, int cmd, int tog);
    void irK_send_by_serial(int adr, int cmd, int tog, const QString &aSerial);
    bool SetActiveSerial(const QString &aSerial);
    bool SetActiveSerialByComPort(const QString &aComPort);

    QString GetActiveComPort() const;
    quint32 GetActiveLocation() const;
    int GetActiveIDX() const;
    QString GetActiveChipType() const;
    QString GetActiveDescription() const;
    QString GetActiveVelorDesc() const;

    QString ReadFTUserData();
    QString ReadFTUserDataWLEN();
    bool WriteFTUserData(const QString &buf);
    bool WriteFTUserDataWLEN(int alen, const QString &buf);

    bool tv_open_usb();
    void tv_close_usb();
    void CloseUsbPort();

    int OctoResetPAUSEms = 60;
    const TFTVelorDefListFlags &list() const { return FTVelorDefListFlags; }
    int listCount() const { return FListCount; }
    QString activeSerial() const { return FActiveSerial; }

public slots:
    void handleDeviceEvent(const TvDeviceEvent &event);

signals:
    void OnDetectUSB(bool InOut, const TFTVelorDefListFlags &VelorFTList, int DevCount,
                     const QString &ActiveSerial, const QString &NewPort);

private:
    void timerTick();
    void scanEnded(const FtScanResult &r, const QString &soughtAtStart);
    void setCbus(quint8 bits4);
    int activeIndex() const;
    bool openActive(const QString &serial);
    void irSend(int adr, int cmd, int tog);

    std::unique_ptr<TvFtLayer> m_layer;
    mutable QRecursiveMutex m_lock;
    QTimer FConnectTimer;
    QThread *m_scanThread = nullptr;
    bool FDetectOn = false;
    bool FScanBusy = false;
    bool m_pinOpBusy = false;
    QString FSought = QStringLiteral("*");
    bool FArrivalSought = false;
    bool FSoughtFound = false;
    QString FNewPort;
    bool FBitBangMode = false;
    quint8 FCBusBitIO = 0;
    TFTVelorDefListFlags FTVelorDefListFlags;
    int FListCount = 0;
    QString FActiveSerial;
};
