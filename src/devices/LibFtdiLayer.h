#pragma once

#include "FtLayer.h"

struct ftdi_context;
struct libusb_device;

// The chip layer on libftdi1. Opening by serial only picks the chip; the USB interface is taken
// (and the kernel's serial driver detached, put back at close) at the first operation that
// needs it, so asking for the port of a chip never takes its port away.
class LibFtdiLayer : public TvFtLayer {
public:
    LibFtdiLayer();
    ~LibFtdiLayer() override;
    int ListDevices(QVector<FtDeviceListEntry> &out) override;
    int OpenBySerial(const QByteArray &serial) override;
    int Close() override;
    int Write(const QByteArray &bytes) override;
    int ResetDevice() override;
    int ResetPort() override;
    int CyclePort() override;
    int GetQueueStatus(quint32 &rxBytes) override;
    int SetLatencyTimer(quint8 ms) override;
    int GetBitMode(quint8 &pins) override;
    int SetBitMode(quint8 mask, quint8 mode) override;
    int GetComPortName(QString &port) override;
    int EeUaSize(quint32 &size) override;
    int EeUaRead(QByteArray &data, quint32 maxLen) override;
    int EeUaWrite(const QByteArray &data) override;
    bool OpenTakesSerialPort() const override { return true; }

private:
    int claim();
    struct ftdi_context *m_ctx = nullptr;
    libusb_device *m_dev = nullptr; // the chosen chip, referenced
    bool m_claimed = false;
};
