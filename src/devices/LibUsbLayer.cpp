/*
 * Wraps libusb for the TvUsbLayer interface: one context, made on first use and ended in the
 * destructor, and at most one open device handle together with the interface claimed on it.
 * FindAndOpen opens the first device with the given vendor and product numbers and keeps its
 * bcdDevice. Close releases the claimed interface before it closes the handle. Calls made with no
 * device open return LIBUSB_ERROR_NO_DEVICE, and the others pass on libusb's codes; interrupt
 * transfers return the byte count on success.
 */
#include "LibUsbLayer.h"

#include <libusb.h>

LibUsbLayer::LibUsbLayer() = default;

LibUsbLayer::~LibUsbLayer()
{
    // Handles must be closed before libusb_exit ends the context they belong to.
    Close();
    if (m_ctx)
        libusb_exit(m_ctx);
}

int LibUsbLayer::Init()
{
    // An existing context is kept, so calling Init again only closes the device.
    Close();
    if (m_ctx)
        return 0;
    return libusb_init(&m_ctx);
}

TvUsbLayer::OpenResult LibUsbLayer::FindAndOpen(quint16 vid, quint16 pid)
{
    if (!m_ctx && Init() != 0)
        return OpenFailed;
    libusb_device **list = nullptr;
    // On failure n is negative, the loop does not run and NotFound is returned.
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    OpenResult result = NotFound;
    for (ssize_t i = 0; i < n && !m_handle; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != vid || d.idProduct != pid)
            continue;
        const int rc = libusb_open(list[i], &m_handle);
        if (rc == 0) {
            m_bcd = d.bcdDevice;
            result = Opened;
        } else {
            m_handle = nullptr;
            // The first matching device that cannot be opened ends the search, so a refused access
            // reports NoPermission and no further match is tried.
            result = rc == LIBUSB_ERROR_ACCESS ? NoPermission : OpenFailed;
            break;
        }
    }
    if (list)
        libusb_free_device_list(list, 1);
    return result;
}

void LibUsbLayer::Close()
{
    if (!m_handle)
        return;
    if (m_claimed >= 0)
        libusb_release_interface(m_handle, m_claimed);
    m_claimed = -1;
    libusb_close(m_handle);
    m_handle = nullptr;
}

int LibUsbLayer::ClaimInterface(int index)
{
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    const int rc = libusb_claim_interface(m_handle, index);
    if (rc == 0)
        m_claimed = index;
    return rc;
}

int LibUsbLayer::GetStringSimple(int index, QByteArray &text, int maxLen)
{
    text.clear();
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    unsigned char buf[256] = {0};
    const int rc = libusb_get_string_descriptor_ascii(m_handle, quint8(index), buf, qMin(maxLen, int(sizeof buf)));
    if (rc >= 0)
        text = QByteArray(reinterpret_cast<const char *>(buf), rc);
    return rc;
}

int LibUsbLayer::ControlMsg(quint8 requestType, quint8 request, quint16 value, quint16 index, unsigned char *data,
                            quint16 length, unsigned timeoutMs)
{
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    return libusb_control_transfer(m_handle, requestType, request, value, index, data, length, timeoutMs);
}

int LibUsbLayer::InterruptRead(int ep, unsigned char *data, int size, unsigned timeoutMs)
{
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    int done = 0;
    // Setting bit 7 makes the address an IN endpoint: ep 1 becomes 0x81. InterruptWrite clears
    // that bit, so 0x81 becomes 0x01.
    const int rc = libusb_interrupt_transfer(m_handle, quint8(ep | 0x80), data, size, &done, timeoutMs);
    // On a timeout libusb's error code is returned, even when some bytes were already moved.
    return rc == 0 ? done : rc;
}

int LibUsbLayer::InterruptWrite(int ep, const unsigned char *data, int size, unsigned timeoutMs)
{
    if (!m_handle)
        return LIBUSB_ERROR_NO_DEVICE;
    int done = 0;
    const int rc = libusb_interrupt_transfer(m_handle, quint8(ep & 0x7F), const_cast<unsigned char *>(data), size,
                                             &done, timeoutMs);
    return rc == 0 ? done : rc;
}
