#pragma once

#include <QByteArray>

// The USB operations the libusb helpers need: one device link (find, open, close, transfers).
// The program runs on libusb-1.0 (LibUsbLayer); tests put a scripted device behind it.
class TvUsbLayer {
public:
    enum OpenResult { Opened, NotFound, NoPermission, OpenFailed };
    virtual ~TvUsbLayer() = default;
    virtual int Init() = 0;
    // Opens the first device with these IDs.
    virtual OpenResult FindAndOpen(quint16 vid, quint16 pid) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual int ClaimInterface(int index) = 0;
    // String descriptor as ASCII text, at most maxLen bytes; negative on failure.
    virtual int GetStringSimple(int index, QByteArray &text, int maxLen) = 0;
    virtual quint16 BcdDevice() const = 0;
    // Transfers: bytes moved, negative on failure.
    virtual int ControlMsg(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char *data,
                           quint16 length, unsigned timeoutMs) = 0;
    virtual int InterruptRead(int ep, unsigned char *data, int size, unsigned timeoutMs) = 0;
    virtual int InterruptWrite(int ep, const unsigned char *data, int size, unsigned timeoutMs) = 0;
};
