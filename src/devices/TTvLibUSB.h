#pragma once

#include "DeviceSource.h"
#include "UsbLayer.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <memory>

// Setup of a vendor control transfer.
struct usb_ctrl_set {
    quint8 bRequest = 0;
    quint16 wValue = 0;
    quint16 wIndex = 0;
    quint16 wLength = 0;
};

// "1.4" for bcdDevice 0x0104: high byte and low byte in decimal.
QString UsbVersionText(quint16 bcd);
// 1 for bcdDevice 0x0400..0x07FF, 2 for 0x0800..0x0BFF, else 0.
int UsbaspType(quint16 bcd);

// The name of the udev rule file Torvane ships (packaging/udev) that lets a user open the
// programmers without root.
inline constexpr const char *kUdevRuleFile = "60-torvane.rules";
QString MissingUdevRuleText(quint16 vid, quint16 pid);
// Where the permission rule that ships with the program is, for a program in `programDir`:
// installed beside its data, or else in the source tree (a program run from its build folder).
QString UdevRulePath(const QString &programDir);
// The line that tells the user where that rule is and what to do with it.
QString UdevRuleHint(const QString &programDir);

// Keeps a connection to one USB device by vendor and product ID and moves vendor control and
// interrupt transfers through a byte buffer.
class TTvLibUSB : public QObject {
    Q_OBJECT
public:
    TTvLibUSB(std::unique_ptr<TvUsbLayer> layer, TvDeviceSource *source, QObject *parent = nullptr);
    ~TTvLibUSB() override;

    QString VID() const { return m_vidText; }
    QString PID() const { return m_pidText; }
    void setVID(const QString &text);
    void setPID(const QString &text);
    bool Connected() const { return m_connected; }
    void setConnected(bool on);
    int InterfaceIndex = 0;
    QStringList InfStrings() const { return m_infStrings; }
    QString DeviceVersion() const { return m_deviceVersion; }
    int BufferSize() const { return m_bufferSize; }
    void setBufferSize(int size);
    QByteArray DevBuffer;

    // Loading of the stored settings has ended: size the buffer and connect when asked to.
    void Loaded(bool connect);

    bool DevRead(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength);
    bool DevRead2(const usb_ctrl_set &s);
    int DevRead3(const usb_ctrl_set &s);
    bool DevWrite(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength);
    bool DevWrite2(const usb_ctrl_set &s);
    bool DevWriteOffset(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength, int offset);
    bool DevWriteOffset2(const usb_ctrl_set &s, int offset);
    int DevInterruptRead(int ep, int size, unsigned timeout);
    int DevInterruptWrite(int ep, const QByteArray &data, int size, unsigned timeout);
    void ClearDevBuf();
    QString GetStrFromBuffer() const;

    void ConnectUSB(const QString &avid, const QString &apid);
    void ConnectVUSB();
    void Close();

public slots:
    void handleDeviceEvent(const TvDeviceEvent &event);

signals:
    void OnConnected();
    void OnDisconnected();

private:
    int control(quint8 type, const usb_ctrl_set &s, int offset, bool terminate);
    void readInfo();
    std::unique_ptr<TvUsbLayer> m_layer;
    QString m_vidText = QStringLiteral("$16C0");
    QString m_pidText = QStringLiteral("$05DC");
    quint16 m_vid = 0x16C0, m_pid = 0x05DC;
    bool m_connected = false;
    int m_bufferSize = 1024;
    QStringList m_infStrings;
    QString m_deviceVersion;
};

// Watches for a V-USB device (a USBasp by default) and reports its strings and version, and
// whether it can be used (opened) by this user.
class TTvVUSB : public QObject {
    Q_OBJECT
public:
    TTvVUSB(std::unique_ptr<TvUsbLayer> layer, TvDeviceSource *source, QObject *parent = nullptr);
    ~TTvVUSB() override;

    QString VID() const { return m_vidText; }
    QString PID() const { return m_pidText; }
    void setVID(const QString &text);
    void setPID(const QString &text);
    int vidNumber() const { return m_vid; }
    int pidNumber() const { return m_pid; }
    QString DrvFileName = QStringLiteral("ZRB-USBasp.inf");
    void setCheckDelay(int ms) { m_checkTimer.setInterval(ms); }

    void CheckMyDevice();
    int CheckIf_VID_PID_installed();
    void InstallVUSBDrv(int vid, int pid);
    bool connected() const { return m_connected; }

public slots:
    void handleDeviceEvent(const TvDeviceEvent &event);

signals:
    void OnUSBArrival();
    void OnUSBRemove();
    void OnUSBin();
    void OnDrvInstalled();
    void OnDrvInfo(bool DrvInstalled);
    void OnInstallDrvError(const QString &ErrDesc);
    void MyDeviceIn(bool connected, const QString &uweb, const QString &uname, const QString &user,
                    const QString &ver, const QString &vid, const QString &pid, int usbasp_type);

private:
    static int parseId(const QString &text);
    std::unique_ptr<TvUsbLayer> m_layer;
    QString m_vidText = QStringLiteral("0x16C0");
    QString m_pidText = QStringLiteral("0x05DC");
    int m_vid = 0x16C0, m_pid = 0x05DC;
    bool m_connected = false;
    int m_nodesChanged = 0;
    QTimer m_checkTimer;
};
