/*
 * Declares the libusb-backed TvUsbLayer. libusb's types are only forward-declared, so files that
 * include this header need not include libusb.h.
 */
#pragma once

#include "UsbLayer.h"

struct libusb_context;
struct libusb_device_handle;

class LibUsbLayer : public TvUsbLayer {
public:
    LibUsbLayer();
    ~LibUsbLayer() override;
    int Init() override;
    OpenResult FindAndOpen(quint16 vid, quint16 pid) override;
    void Close() override;
    bool IsOpen() const override { return m_handle != nullptr; }
    int ClaimInterface(int index) override;
    int GetStringSimple(int index, QByteArray &text, int maxLen) override;
    quint16 BcdDevice() const override { return m_bcd; }
    int ControlMsg(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char *data,
                   quint16 length, unsigned timeoutMs) override;
    int InterruptRead(int ep, unsigned char *data, int size, unsigned timeoutMs) override;
    int InterruptWrite(int ep, const unsigned char *data, int size, unsigned timeoutMs) override;

private:
    libusb_context *m_ctx = nullptr;
    libusb_device_handle *m_handle = nullptr;
    /* Index of the claimed interface, or -1 when none is claimed; Close releases it. */
    int m_claimed = -1;
    /* bcdDevice of the last device opened; Close leaves it as it was. */
    quint16 m_bcd = 0;
};
