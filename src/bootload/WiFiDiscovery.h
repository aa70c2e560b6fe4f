#pragma once

#include "BootWork.h"

// The search for WiFi serial modules: a discovery broadcast, then one probe per module that
// answered, each on its own thread; the modules whose probe finished in time are listed.
class WiFiDiscovery : public BootWork
{
public:
    using BootWork::BootWork;
    void run() override;
};
