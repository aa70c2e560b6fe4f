#pragma once

#include "UploadJob.h"

// A check or an upload through a WiFi serial module, by UDP: the module is reset through its
// command port, the bootloader is reached through its data port.
class WiFiUploadJob : public UploadJob
{
public:
    using UploadJob::UploadJob;
    void run() override;
};
