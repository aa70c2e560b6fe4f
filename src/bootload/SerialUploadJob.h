#pragma once

#include "UploadJob.h"

// A check or an upload over a serial port (a cable or a Bluetooth serial link).
class SerialUploadJob : public UploadJob
{
public:
    using UploadJob::UploadJob;
    void run() override;
};
