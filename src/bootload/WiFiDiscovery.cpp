#include "WiFiDiscovery.h"

#include "TCheckWiFi.h"
#include "WiFiModules.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

void WiFiDiscovery::run()
{
    try {
        QUdpSocket sock;
        const QString local = job().FLocalIP.trimmed();
        if (!sock.bind(QHostAddress(local.isEmpty() ? QStringLiteral("0.0.0.0") : local), 0)) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), int(sock.error()));
            status(-1);
            return;
        }
        const QByteArray hello = job().FWifiPassword.toLatin1();
        const quint16 port = job().FModulePort;
        // A setting that is no IPv4 address would only make the search wait 3.7 s for nothing.
        const QHostAddress broadcast(job().FBroadcastIP.trimmed());
        if (broadcast.protocol() != QAbstractSocket::IPv4Protocol) {
            report(QStringLiteral("WiFi broadcast address is not an IPv4 address: \"") + job().FBroadcastIP + QLatin1Char('"'),
                   StatusGeneral);
            return;
        }
        if (sock.writeDatagram(hello, broadcast, port) != hello.size()) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), int(sock.error()));
            return;
        }

        // One probe per module, in parallel, each writing only its own slot. A probe starts as
        // soon as its module answers, so a slow module has the whole search to finish in.
        struct Slots {
            std::mutex lock;
            std::vector<std::optional<QString>> results;
            std::atomic<bool> cancel{false};
        };
        auto shared = std::make_shared<Slots>();
        std::vector<std::thread> probes;
        auto startProbe = [&](const QString &address) {
            const size_t i = probes.size();
            {
                std::lock_guard<std::mutex> g(shared->lock);
                shared->results.resize(i + 1);
            }
            TCheckWiFi probe;
            probe.RemoteIP = address;
            probe.RemotePort = port;
            probe.FWifiPassword = job().FWifiPassword;
            probe.FCustomerID = job().FCustomerID;
            probe.FCancel = &shared->cancel;
            probes.emplace_back([probe, shared, i] {
                TCheckWiFi::Result r;
                try {
                    r = probe.run();
                } catch (...) {
                    return; // the slot stays empty: the module is left out
                }
                // A probe cut short by the end of the search failed only for want of time.
                if (shared->cancel)
                    return;
                std::lock_guard<std::mutex> g(shared->lock);
                shared->results[i] = r.info;
            });
        };

        // Answers until six rounds of 100 ms bring none. Only a module's own command port counts,
        // and only an answer that names its sender's address; other traffic does not keep the
        // search going. A module that answers twice is one module: it is probed and listed once.
        QStringList lines, addresses;
        for (int silent = 0; silent < 6;) {
            bool answered = false;
            QDeadlineTimer round(100);
            while (!round.hasExpired()) {
                if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(int(qMax<qint64>(1, round.remainingTime()))))
                    break;
                while (sock.hasPendingDatagrams()) {
                    const QNetworkDatagram d = sock.receiveDatagram();
                    if (d.senderPort() != port)
                        continue;
                    const auto found = WiFiModules::parseDiscovery(d.data(), d.senderAddress());
                    if (!found || addresses.contains(found->ip))
                        continue;
                    lines.append(found->line);
                    addresses.append(found->ip);
                    startProbe(found->ip);
                    answered = true;
                }
                if (answered)
                    break;
            }
            silent = answered ? 0 : silent + 1;
        }

        auto pending = [&shared] {
            std::lock_guard<std::mutex> g(shared->lock);
            return std::count_if(shared->results.begin(), shared->results.end(), [](const auto &r) { return !r; });
        };
        // Up to 31 looks, 100 ms apart; with no module at all every look is made.
        for (int look = 0; look < 31; ++look) {
            QThread::msleep(100);
            if (!addresses.isEmpty() && pending() == 0)
                break;
        }
        shared->cancel = true;
        for (std::thread &t : probes)
            t.join();
        // Every module whose probe finished in time is listed; one that is still being probed
        // is left out rather than taking the others with it.
        QStringList finished;
        for (int i = 0; i < lines.size(); ++i) {
            const auto &r = shared->results[size_t(i)];
            if (r)
                finished.append(WiFiModules::mergeLine(lines[i], *r));
            else
                qCInfo(lcUpload) << "module" << addresses[i] << "did not finish its probe in time";
        }
        if (finished.isEmpty()) {
            report(QStringLiteral("Get WiFi modules list - Timeout"), StatusGeneral);
            return;
        }
        const QStringList list = WiFiModules::finishList(finished);
        post(MsgWiFiList, list.join(QStringLiteral("\r\n")), list.size());
        status(int(list.size()));
    } catch (const std::exception &e) {
        report(QStringLiteral("GetWiFiModulesList Thread exception error: ") + QString::fromUtf8(e.what()), StatusListException);
    }
}
