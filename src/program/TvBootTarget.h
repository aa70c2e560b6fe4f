#pragma once

#include "ChipTarget.h"

class HardwareArbiter;
class TTvBootload;

// Torvane's bootloader through the upload client: the image is loaded first (a file that gives
// none must not send what an earlier upload left in the client), then the hardware is asked for,
// then the client's worker starts. What the worker reports reaches the front end through the
// client's own callbacks; this target ends its job when the worker has ended.
class TvBootTarget : public ChipTarget
{
    Q_OBJECT
public:
    TvBootTarget(TTvBootload *client, HardwareArbiter *hardware, QObject *parent = nullptr);

    Capabilities capabilities() const override { return CanUpload | CanCheck | CanReset | CanStop; }
    bool busy() const override;
    void stop() override;
    // The load error of the last refused upload, as the client words it.
    QString loadError() const { return m_loadError; }

protected:
    // Loads `hex` into the client; false (refused, finished) when it gives no image.
    bool loadImage(Action action, const QString &hex);
    // Asks for the hardware; false (refused with the arbiter's line, finished) when refused.
    bool acquire(Action action, const QString &port);
    // Starts the client's worker for `action` (the upload or the bootloader's info request).
    void start(Action action, const QString &port);

    TTvBootload *m_client;

private:
    HardwareArbiter *m_hardware;
    quint64 m_token = 0;
    Action m_action = Action::Upload;
    QString m_loadError;
};

// "TvBoot RS232": the bootloader on a serial port.
class TvBootSerialTarget : public TvBootTarget
{
    Q_OBJECT
public:
    using TvBootTarget::TvBootTarget;
    PortNeed portNeed() const override { return PortNeed::Serial; }
    void upload(const Job &job) override;
    void check(const Job &job) override;
    void reset(const Job &job) override;

private:
    // The bootloader's info request on `port`: the chip check, and the reset it causes.
    void askBootloader(Action action, const QString &port, const QString &baud);
};

// "TvBoot WiFi": the bootloader behind the WiFi module chosen in the module search.
class TvBootWiFiTarget : public TvBootTarget
{
    Q_OBJECT
public:
    using TvBootTarget::TvBootTarget;
    // The module answers no chip check of its own.
    Capabilities capabilities() const override { return CanUpload | CanReset | CanStop; }
    PortNeed portNeed() const override { return PortNeed::WiFi; }
    void upload(const Job &job) override;
    void check(const Job &job) override;
    void reset(const Job &job) override;
};
