/*
 * Implements TvFtLayer on libftdi1 and libusb. OpenBySerial only finds the chip and keeps a libusb
 * reference to it; claim() opens the USB device lazily, on the first call that talks to the chip.
 * Close releases both the open device and the reference, and every OpenBySerial closes first, so
 * one chip is held at a time. Results are mapped to FtStatus codes. The EEPROM user-area calls
 * read and decode the whole EEPROM on each call.
 */
#include "LibFtdiLayer.h"

#include <QDir>
#include <QFileInfo>

#include <ftdi.h>
#include <libusb.h>

namespace {
// D2XX type code from the chip's bcdDevice.
quint32 typeFromBcd(quint16 bcd)
{
    // The high byte of bcdDevice selects the D2XX type code; any other value falls back to 3, the
    // same default FtDeviceListEntry carries.
    switch (bcd >> 8) {
    case 0x02: return 1;
    case 0x04: return 0;
    case 0x05: return 4;
    case 0x06: return 5;
    case 0x07: return 6;
    case 0x08: return 7;
    case 0x09: return 8;
    case 0x10: return 9;
    default: return 3;
    }
}

// The sysfs name of a USB device: bus-port.port...
QString usbSysName(libusb_device *dev)
{
    uint8_t ports[8];
    // Example: bus 1 with ports 1 and 2 gives "1-1.2". A count of zero or an error gives an empty
    // name.
    const int n = libusb_get_port_numbers(dev, ports, 8);
    if (n <= 0)
        return {};
    QString name = QString::number(libusb_get_bus_number(dev)) + QLatin1Char('-');
    for (int i = 0; i < n; ++i)
        name += (i ? QStringLiteral(".") : QString()) + QString::number(ports[i]);
    return name;
}
} // namespace

// m_ctx stays null if ftdi_new fails. ListDevices and OpenBySerial then report OTHER_ERROR, so
// m_dev stays null and later calls stop at their handle checks.
LibFtdiLayer::LibFtdiLayer() { m_ctx = ftdi_new(); }

LibFtdiLayer::~LibFtdiLayer()
{
    // Close runs before ftdi_free, so the open device and the reference are released while the
    // context still exists.
    Close();
    if (m_ctx)
        ftdi_free(m_ctx);
}

int LibFtdiLayer::ListDevices(QVector<FtDeviceListEntry> &out)
{
    out.clear();
    if (!m_ctx)
        return FtStatus::OTHER_ERROR;
    struct ftdi_device_list *list = nullptr;
    // Vendor and product 0 ask libftdi to search its default FTDI IDs.
    if (ftdi_usb_find_all(m_ctx, &list, 0, 0) < 0)
        return FtStatus::OTHER_ERROR;
    for (struct ftdi_device_list *p = list; p; p = p->next) {
        FtDeviceListEntry e;
        libusb_device_descriptor d{};
        libusb_get_device_descriptor(p->dev, &d);
        e.Type = typeFromBcd(d.bcdDevice);
        // ID packs the vendor above the product: 0x0403 and 0x6001 give 0x04036001. LocId packs
        // the bus number above the 8-bit device address.
        e.ID = (quint32(d.idVendor) << 16) | d.idProduct;
        e.LocId = (quint32(libusb_get_bus_number(p->dev)) << 8) | libusb_get_device_address(p->dev);
        char manu[64] = {0}, desc[64] = {0}, serial[50] = {0};
        // When the strings cannot be read, the entry is still listed with an empty serial and
        // description. Otherwise they are cut to at most 15 and 63 bytes.
        if (ftdi_usb_get_strings(m_ctx, p->dev, manu, sizeof manu, desc, sizeof desc, serial, sizeof serial) == 0) {
            e.SerialNumber = QByteArray(serial).left(15);
            e.Description = QByteArray(desc).left(63);
        }
        out.append(e);
    }
    ftdi_list_free(&list);
    return FtStatus::OK;
}

int LibFtdiLayer::OpenBySerial(const QByteArray &serial)
{
    Close();
    if (!m_ctx)
        return FtStatus::OTHER_ERROR;
    struct ftdi_device_list *list = nullptr;
    if (ftdi_usb_find_all(m_ctx, &list, 0, 0) < 0)
        return FtStatus::DEVICE_NOT_FOUND;
    // The loop stops at the first chip whose serial matches exactly. The added reference keeps the
    // device alive after the list is freed.
    for (struct ftdi_device_list *p = list; p && !m_dev; p = p->next) {
        char s[50] = {0};
        if (ftdi_usb_get_strings(m_ctx, p->dev, nullptr, 0, nullptr, 0, s, sizeof s) == 0 && serial == QByteArray(s))
            m_dev = libusb_ref_device(p->dev);
    }
    ftdi_list_free(&list);
    return m_dev ? FtStatus::OK : FtStatus::DEVICE_NOT_FOUND;
}

int LibFtdiLayer::claim()
{
    if (!m_dev)
        return FtStatus::INVALID_HANDLE;
    if (m_claimed)
        return FtStatus::OK;
    // Asks libftdi to detach the kernel serial driver while the chip is open and to reattach it
    // when the chip is closed.
    m_ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (ftdi_usb_open_dev(m_ctx, m_dev) < 0)
        return FtStatus::DEVICE_NOT_OPENED;
    m_claimed = true;
    return FtStatus::OK;
}

int LibFtdiLayer::Close()
{
    // m_claimed guards ftdi_usb_close, so a found-but-unopened device only drops its reference.
    if (m_claimed)
        ftdi_usb_close(m_ctx);
    m_claimed = false;
    if (m_dev)
        libusb_unref_device(m_dev);
    m_dev = nullptr;
    return FtStatus::OK;
}

int LibFtdiLayer::Write(const QByteArray &bytes)
{
    if (int s = claim())
        return s;
    // Success requires libftdi to report every byte written; a short write maps to IO_ERROR.
    return ftdi_write_data(m_ctx, reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size())) == bytes.size()
               ? FtStatus::OK : FtStatus::IO_ERROR;
}

int LibFtdiLayer::ResetDevice()
{
    if (!m_dev)
        return FtStatus::INVALID_HANDLE;
    if (int s = claim())
        return s;
    return ftdi_usb_reset(m_ctx) == 0 ? FtStatus::OK : FtStatus::IO_ERROR;
}

// ResetPort performs the same USB reset. CyclePort only reports whether a chip is selected and
// does nothing to it.
int LibFtdiLayer::ResetPort() { return ResetDevice(); }
int LibFtdiLayer::CyclePort() { return m_dev ? FtStatus::OK : FtStatus::INVALID_HANDLE; }

int LibFtdiLayer::GetQueueStatus(quint32 &rxBytes)
{
    // No receive queue is read: with a chip selected, rxBytes is always reported as 0.
    rxBytes = 0;
    return m_dev ? FtStatus::OK : FtStatus::INVALID_HANDLE;
}

int LibFtdiLayer::SetLatencyTimer(quint8 ms)
{
    if (int s = claim())
        return s;
    return ftdi_set_latency_timer(m_ctx, ms) == 0 ? FtStatus::OK : FtStatus::IO_ERROR;
}

int LibFtdiLayer::GetBitMode(quint8 &pins)
{
    if (int s = claim())
        return s;
    unsigned char v = 0;
    if (ftdi_read_pins(m_ctx, &v) != 0)
        return FtStatus::IO_ERROR;
    pins = v;
    return FtStatus::OK;
}

int LibFtdiLayer::SetBitMode(quint8 mask, quint8 mode)
{
    if (int s = claim())
        return s;
    return ftdi_set_bitmode(m_ctx, mask, mode) == 0 ? FtStatus::OK : FtStatus::IO_ERROR;
}

int LibFtdiLayer::GetComPortName(QString &port)
{
    port.clear();
    if (!m_dev)
        return FtStatus::INVALID_HANDLE;
    // The kernel's serial driver names the port below the chip's first interface.
    const QString dir = QStringLiteral("/sys/bus/usb/devices/") + usbSysName(m_dev) + QStringLiteral(":1.0");
    // The first interface's sysfs directory is the device name plus ":1.0", for example 1-1.2:1.0.
    // Only the first ttyUSB entry listed there is used.
    const QStringList ttys = QDir(dir).entryList({QStringLiteral("ttyUSB*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (ttys.isEmpty())
        return FtStatus::OTHER_ERROR;
    port = QStringLiteral("/dev/") + ttys.first();
    return FtStatus::OK;
}

int LibFtdiLayer::EeUaSize(quint32 &size)
{
    if (int s = claim())
        return s;
    if (ftdi_read_eeprom(m_ctx) < 0 || ftdi_eeprom_decode(m_ctx, 0) < 0)
        return FtStatus::IO_ERROR;
    int value = 0;
    if (ftdi_get_eeprom_value(m_ctx, USER_DATA_ADDR, &value) < 0)
        return FtStatus::IO_ERROR;
    // The FT232R keeps its user area between the strings' end and the checksum: 128 bytes in all.
    size = value > 0 && value < 128 ? quint32(126 - value) : 0;
    return FtStatus::OK;
}

int LibFtdiLayer::EeUaRead(QByteArray &data, quint32 maxLen)
{
    quint32 size = 0;
    if (int s = EeUaSize(size))
        return s;
    int addr = 0;
    // EeUaSize has just read and decoded the EEPROM, so the user-data address comes from that same
    // read.
    ftdi_get_eeprom_value(m_ctx, USER_DATA_ADDR, &addr);
    unsigned char buf[256] = {0};
    if (ftdi_get_eeprom_buf(m_ctx, buf, sizeof buf) < 0)
        return FtStatus::IO_ERROR;
    // The copy starts at the user-data address in the EEPROM buffer and takes the smaller of the
    // area size and maxLen.
    data = QByteArray(reinterpret_cast<const char *>(buf) + addr, int(qMin(size, maxLen)));
    return FtStatus::OK;
}

int LibFtdiLayer::EeUaWrite(const QByteArray &data)
{
    quint32 size = 0;
    if (int s = EeUaSize(size))
        return s;
    // Writes at most the area's size from data, cutting any longer data. It then rebuilds the
    // EEPROM image and writes the whole image back.
    if (ftdi_set_eeprom_user_data(m_ctx, data.constData(), int(qMin<quint32>(size, quint32(data.size())))) < 0
        || ftdi_eeprom_build(m_ctx) < 0 || ftdi_write_eeprom(m_ctx) < 0)
        return FtStatus::IO_ERROR;
    return FtStatus::OK;
}
