#pragma once

#include "ChipTarget.h"

#include <functional>

class AvrDudeSession;
class HardwareArbiter;

// The avrdude programmers (USBasp, FT232R): upload and chip check through the avrdude session;
// Reset opens a USBasp through avrdude, or pulses the reset line of an FT232R.
class AvrDudeTarget : public ChipTarget
{
    Q_OBJECT
public:
    AvrDudeTarget(AvrDudeSession *session, HardwareArbiter *hardware, QObject *parent = nullptr);

    // Pulses the FT232R programmer's reset line; false when no programmer could be opened.
    std::function<bool()> resetPulse;

    AvrDudeSession *session() const { return m_session; }
    Capabilities capabilities() const override { return CanUpload | CanCheck | CanReset | CanStop; }
    PortNeed portNeed() const override { return PortNeed::Usb; }
    bool busy() const override;
    void upload(const Job &job) override;
    void check(const Job &job) override;
    void reset(const Job &job) override;
    void stop() override;

private:
    AvrDudeSession *m_session;
    HardwareArbiter *m_hardware;
    bool m_uploading = false;
};
