#pragma once

#include "DeviceSource.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Reports of the libudev monitor for tty, usb and block devices, read on the thread that owns
// the object whenever the monitor's socket has data; nothing blocks.
class UdevDeviceSource : public TvDeviceSource {
    Q_OBJECT
public:
    explicit UdevDeviceSource(QObject *parent = nullptr);
    ~UdevDeviceSource() override;
    // False when no monitor could be set up; the detector then still lists ports on request.
    bool isListening() const { return m_notifier != nullptr; }
    QString errorText() const { return m_error; }

private:
    void readEvents();
    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QString m_error;
};
