#pragma once

#include <QString>

#include <atomic>
#include <functional>

// One probe of one WiFi module: sends the identification text to the module's command port and,
// from its answer, learns whether it is an ESP-based module (its information text) or a serial
// bridge (asked in its command mode). Answers count only when they come from the probed address
// and port. Blocking: run it in a worker thread. The identification text is never logged.
class TCheckWiFi
{
public:
    QString RemoteIP;
    quint16 RemotePort = 48899;
    QString FWifiPassword;
    // The customer identifier every accepted serial bridge reports to AT+CID: five capitals.
    QString FCustomerID = DefaultCustomerID;
    int FWaitMs = 2000;
    // Set from another thread to end the probe at its next wait (as a failure).
    const std::atomic<bool> *FCancel = nullptr;

    static inline const QString DefaultCustomerID = QStringLiteral("TRVNE");

    struct Result {
        QString info = QStringLiteral("error"); // the module line's probe part, or "error"
        int isESP = -1;                         // 1 ESP, 0 serial bridge, -1 not known
        bool ok() const { return info != QLatin1String("error"); }
    };
    Result run() const;

    // A connection probe in its own thread: report(3) at once, then report(1) or report(0);
    // onIsESP (when set) learns the module's kind first. Both are called from the probe's thread.
    static void startConnectionProbe(const QString &ip, const QString &port, const QString &password,
                                     const QString &customerId, std::function<void(int)> report,
                                     std::function<void(bool)> onIsESP = {});
};
