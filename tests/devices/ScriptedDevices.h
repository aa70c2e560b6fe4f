/*
 * Test doubles for the two device layers. ScriptedFtLayer answers chip calls from a list of Chip
 * entries that the test sets, and logs most calls with the milliseconds since construction.
 * ScriptedUsbLayer answers for at most one USB device whose presence, permission, IDs and strings
 * the test sets. OpenBySerial selects the chip that later calls act on; with no chip open, most
 * calls return INVALID_HANDLE. Afterwards the tests read calls, ops(), lastUaWrite, listCalls,
 * opens or lastControl to check what the code under test did.
 */
#pragma once

#include "FtLayer.h"
#include "UsbLayer.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QVector>

// An FTDI chip layer that plays the attached chips and records every call with its time.
class ScriptedFtLayer : public TvFtLayer {
public:
    // One scripted chip. ftScan_data expects entries of type 3 to be skipped, and a chip with
    // opens set to false makes OpenBySerial fail for its serial.
    struct Chip {
        quint32 type = 5;
        QByteArray serial;
        QByteArray description = "FT232R USB UART";
        QString port;          // empty: the driver reports no port number
        QByteArray userArea;   // user-area bytes
        bool opens = true;
    };
    struct Call {
        // clock.elapsed() at the time of the call. resetPulseSequence uses it to measure how long
        // the reset line is held low.
        qint64 ms;
        QString op;
        QByteArray bytes;      // what was written, or mask/mode for bit modes
    };
    QVector<Chip> chips;
    QVector<Call> calls;
    QByteArray lastUaWrite;
    // Pin state returned by GetBitMode; only SetBitMode in mode 0x20 changes it.
    quint8 pins = 0;
    int listCalls = 0;

    ScriptedFtLayer() { clock.start(); }
    // Renders each call as its op, followed by its bytes in blank-separated hex when there are
    // any. For example, mask 0x80 with mode 0x01 becomes "SetBitMode 80 01".
    QStringList ops() const
    {
        QStringList out;
        for (const Call &c : calls)
            out << (c.bytes.isEmpty() ? c.op : c.op + QLatin1Char(' ') + QString::fromLatin1(c.bytes.toHex(' ')));
        return out;
    }
    // Lists every chip, whether it opens or not, and gives location IDs 1, 2, … in order. The call
    // is counted in listCalls but not recorded in calls.
    int ListDevices(QVector<FtDeviceListEntry> &out) override
    {
        ++listCalls;
        out.clear();
        for (const Chip &c : chips) {
            FtDeviceListEntry e;
            e.Type = c.type;
            e.SerialNumber = c.serial;
            e.Description = c.description;
            e.LocId = quint32(out.size() + 1);
            out.append(e);
        }
        return FtStatus::OK;
    }
    int OpenBySerial(const QByteArray &serial) override
    {
        rec(QStringLiteral("OpenBySerial"), serial);
        // Any chip opened before is forgotten first. A failed open therefore leaves no handle, and
        // when several chips match, the last one that opens wins.
        open = -1;
        for (int i = 0; i < chips.size(); ++i)
            if (chips[i].serial == serial && chips[i].opens)
                open = i;
        return open < 0 ? FtStatus::DEVICE_NOT_FOUND : FtStatus::OK;
    }
    int Close() override { rec(QStringLiteral("Close")); open = -1; return FtStatus::OK; }
    int Write(const QByteArray &bytes) override { rec(QStringLiteral("Write"), bytes); return status(); }
    int ResetDevice() override { rec(QStringLiteral("ResetDevice")); return status(); }
    int ResetPort() override { rec(QStringLiteral("ResetPort")); return status(); }
    int CyclePort() override { rec(QStringLiteral("CyclePort")); return status(); }
    int GetQueueStatus(quint32 &rx) override { rx = 0; return status(); }
    int SetLatencyTimer(quint8 ms) override { rec(QStringLiteral("SetLatencyTimer"), QByteArray(1, char(ms))); return status(); }
    int GetBitMode(quint8 &p) override { p = pins; return status(); }
    int SetBitMode(quint8 mask, quint8 mode) override
    {
        rec(QStringLiteral("SetBitMode"), QByteArray() + char(mask) + char(mode));
        // Mode 0x20 keeps the high nibble of pins and takes the low nibble from mask. For example,
        // pins 0xF3 with mask 0x20 becomes 0xF0.
        if (mode == 0x20)
            pins = quint8((pins & 0xF0) | (mask & 0x0F));
        return status();
    }
    int GetComPortName(QString &port) override
    {
        // OTHER_ERROR when no chip is open or the open chip has no port. The "COM?" case in
        // ftScan_data relies on this.
        if (open < 0 || chips[open].port.isEmpty())
            return FtStatus::OTHER_ERROR;
        port = chips[open].port;
        return FtStatus::OK;
    }
    int EeUaSize(quint32 &size) override
    {
        // The user area reports 64 bytes whenever a chip is open. ftUserArea expects over-long
        // writes to be cut to this size.
        size = open < 0 ? 0 : 64;
        return status();
    }
    int EeUaRead(QByteArray &data, quint32 maxLen) override
    {
        if (open < 0)
            return FtStatus::INVALID_HANDLE;
        // Returns at most maxLen bytes of the stored area, with no padding.
        data = chips[open].userArea.left(int(maxLen));
        return FtStatus::OK;
    }
    int EeUaWrite(const QByteArray &data) override
    {
        if (open < 0)
            return FtStatus::INVALID_HANDLE;
        lastUaWrite = data;
        chips[open].userArea = data;
        return FtStatus::OK;
    }

private:
    int status() const { return open < 0 ? FtStatus::INVALID_HANDLE : FtStatus::OK; }
    void rec(const QString &op, const QByteArray &bytes = {}) { calls.append({clock.elapsed(), op, bytes}); }
    QElapsedTimer clock;
    int open = -1;
};

// A USB layer with at most one device, which may refuse to be opened.
class ScriptedUsbLayer : public TvUsbLayer {
public:
    bool present = false;
    bool permitted = true;
    quint16 vid = 0x16C0, pid = 0x05DC, bcd = 0x0104;
    QStringList strings = {QString(), QStringLiteral("www.fischl.de"), QStringLiteral("USBasp"), QString()};
    int opens = 0;
    bool isOpen = false;
    QByteArray lastControl;

    int Init() override { return 0; }
    OpenResult FindAndOpen(quint16 v, quint16 p) override
    {
        // NotFound unless the device is present and both IDs match; NoPermission next when
        // permitted is false. Only a successful open counts in opens.
        if (!present || v != vid || p != pid)
            return NotFound;
        if (!permitted)
            return NoPermission;
        ++opens;
        isOpen = true;
        return Opened;
    }
    void Close() override { isOpen = false; }
    bool IsOpen() const override { return isOpen; }
    // -4 with no open device, 0 otherwise.
    int ClaimInterface(int) override { return isOpen ? 0 : -4; }
    int GetStringSimple(int index, QByteArray &text, int maxLen) override
    {
        // A closed device, or an index past the list, gives -1. Otherwise the string is cut to
        // maxLen and its length returned; entries 0 and 3 are null, so they give 0.
        if (!isOpen || index >= strings.size())
            return -1;
        text = strings.at(index).toLatin1().left(maxLen);
        return int(text.size());
    }
    quint16 BcdDevice() const override { return bcd; }
    int ControlMsg(quint8, quint8, quint16, quint16, unsigned char *data, quint16 length, unsigned) override
    {
        // Keeps a copy of the outgoing bytes, then fills the buffer with 'A', 'B', … wrapping
        // after 'Z', and reports the full length. A 4-byte read therefore yields "ABCD".
        lastControl = QByteArray(reinterpret_cast<const char *>(data), length);
        for (int i = 0; i < length; ++i)
            data[i] = 'A' + char(i % 26);
        return length;
    }
    // Interrupt transfers report the requested size and move no data.
    int InterruptRead(int, unsigned char *, int size, unsigned) override { return size; }
    int InterruptWrite(int, const unsigned char *, int size, unsigned) override { return size; }
};
