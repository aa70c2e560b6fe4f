#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The FTDI chip operations the chip component needs, in the shape of FTDI's D2XX library: one
// current device handle, each call returning a status (0 success). The program runs on
// libftdi1 (LibFtdiLayer); tests put a scripted chip behind it.
namespace FtStatus {
enum : int { OK = 0, INVALID_HANDLE = 1, DEVICE_NOT_FOUND = 2, DEVICE_NOT_OPENED = 3, IO_ERROR = 4,
             INVALID_PARAMETER = 6, OTHER_ERROR = 18 };
}

struct FtDeviceListEntry {
    quint32 Flags = 0;
    quint32 Type = 3;  // D2XX device type code
    quint32 ID = 0;    // vendor << 16 | product
    quint32 LocId = 0;
    QByteArray SerialNumber;
    QByteArray Description;
};

class TvFtLayer {
public:
    virtual ~TvFtLayer() = default;
    virtual int ListDevices(QVector<FtDeviceListEntry> &out) = 0;
    virtual int OpenBySerial(const QByteArray &serial) = 0;
    virtual int Close() = 0;
    virtual int Write(const QByteArray &bytes) = 0;
    virtual int ResetDevice() = 0;
    virtual int ResetPort() = 0;
    virtual int CyclePort() = 0;
    virtual int GetQueueStatus(quint32 &rxBytes) = 0;
    virtual int SetLatencyTimer(quint8 ms) = 0;
    virtual int GetBitMode(quint8 &pins) = 0;
    virtual int SetBitMode(quint8 mask, quint8 mode) = 0;
    // The serial port of the open chip: its device path here.
    virtual int GetComPortName(QString &port) = 0;
    virtual int EeUaSize(quint32 &size) = 0;
    virtual int EeUaRead(QByteArray &data, quint32 maxLen) = 0;
    virtual int EeUaWrite(const QByteArray &data) = 0;
    // True when opening a chip takes its serial port away for a while (the kernel's serial
    // driver lets go of it), so a scan must not open chips only to read their user area.
    virtual bool OpenTakesSerialPort() const { return false; }
};
