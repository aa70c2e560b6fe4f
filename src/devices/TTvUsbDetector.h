#pragma once

#include "DeviceSource.h"
#include "DeviceTypes.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QThreadPool>

// One port of the port list, with its number (the trailing digits of its name).
struct TvPortItem {
    QString text;
    int number = 0;
};

// Tells when serial ports, USB devices and removable drives arrive and leave, lists the serial
// ports, and gathers the details of a port that has just arrived. Lives on the main thread; the
// details are read on a worker so a slow or vanishing device never holds up the caller.
// Failures go out as text through OnErrorText (the window shows them in its console).
class TTvUsbDetector : public QObject {
    Q_OBJECT
public:
    // source: where reports come from (not owned; may be null). sysRoot: where sysfs is read.
    explicit TTvUsbDetector(TvDeviceSource *source, const QString &sysRoot = QStringLiteral("/"),
                            QObject *parent = nullptr);
    ~TTvUsbDetector() override;

    // The serial ports, sorted as case-insensitive text, each with its number.
    QVector<TvPortItem> GetAvailableComPorts(bool WithNames = false);
    QStringList GetAvailableComPortNames(bool WithNames = false);
    int GetAvailableComPortsEx();
    int GetAvailableVolumens();
    void CheckUSBasp();

    QString ComPort;                  // the port named by the latest port report
    QVector<TTvComInfo> TvComInfo;    // filled by GetAvailableComPortsEx
    QVector<TTvVolInfo> TvAllVolInfo; // filled by GetAvailableVolumens
    QVector<TFT232RLIST> Ft232RList;  // FTDI ports seen, one per serial number
    int Ft232Rcount() const { return int(Ft232RList.size()); }
    QStringList lastArrivalNames() const { return FLastArrivalAName; }

    // Waits until the details being read have been reported (tests, shutdown).
    void waitForDetails();

public slots:
    void handleDeviceEvent(const TvDeviceEvent &event);

signals:
    void OnComDetect(const QString &ComPort, int inout);
    void OnVolumeDetect(const QString &Volume, int inout);
    void OnUsbDetect(const QString &UsbName, const QString &vid, const QString &pid, int inout);
    void OnNewComInfo(const QVector<TTvComInfo> &TvComInfo, int count);
    void OnNewVolInfo(const QVector<TTvVolInfo> &TvVolInfo, int count);
    void OnErrorText(const QString &text);

private:
    void handlePort(const TvDeviceEvent &e, int inout);
    void handleUsbDevice(const TvDeviceEvent &e, int inout);
    void postDeferredInfo(const QString &text);
    void deferredInfo(const QString &text);
    void applyNewComInfo(const QString &port, const QVector<QPair<QString, QStringList>> &found);

    QString m_root;
    QStringList FLastArrivalAName;
    struct UsbIdentity { QString name, vid, pid; };
    QHash<QString, UsbIdentity> m_usbBySysPath; // what each arrived USB device was, for its removal
    int m_pendingDetails = 0;
    QThreadPool m_pool;
};
