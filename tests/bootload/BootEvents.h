#pragma once

#include "TTvBootload.h"

#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QtTest>

// Puts the client on the WiFi transport with a module at ip:port taken as connected (the module
// probe belongs to the WiFi module work; here it answers "connected" at once).
inline void connectOverUdp(TTvBootload &c, const QString &localIp, const QString &ip, const QString &port)
{
    c.UseVELOR_WIFI = true;
    c.LocalIP = localIp;
    c.SetRemoteIP(ip);
    c.SetRemotePort(port);
    c.FWiFiProbe = [](const QString &, const QString &, const QString &, std::function<void(int)> report) { report(1); };
    c.SetWiFiActive(true);
}

// Records every event of a bootloader client, in order, for the tests to compare.
struct BootEvents {
    QStringList log; // one line per event, in the order raised
    QList<QPair<QString, int>> statuses;
    QList<TBLSINFO> infos;
    QList<int> progress;
    int uploadStart = -1;
    int uploadOK = 0;
    bool ended = false;
    TMBaction endAction = _none;
    int endStatus = 12345;
    bool stopTarget = false; // the answer the OnInfoBLS handler gives

    void attach(TTvBootload &c)
    {
        c.OnStatus = [this](const QString &d, int e) {
            statuses.append({d, e});
            log << QStringLiteral("status %1 %2").arg(e).arg(d);
        };
        c.OnInfoBLS = [this](const TBLSINFO &i, TMBaction a, bool &stop) {
            infos.append(i);
            log << QStringLiteral("info %1 %2").arg(int(a)).arg(i.Microcontroller);
            stop = stopTarget;
        };
        c.OnUploadStart = [this](int size) {
            uploadStart = size;
            log << QStringLiteral("start %1").arg(size);
        };
        c.OnUploadProgress = [this](const QString &, int p) { progress.append(p); };
        c.OnUploadOK = [this] {
            ++uploadOK;
            log << QStringLiteral("ok");
        };
        c.OnEraseFlashStart = [this] { log << QStringLiteral("erase start"); };
        c.OnEraseFlashEnd = [this] { log << QStringLiteral("erase end"); };
        c.OnActionEnd = [this](TMBaction a, int s) {
            ended = true;
            endAction = a;
            endStatus = s;
            log << QStringLiteral("end %1 %2").arg(int(a)).arg(s);
        };
    }
    // Waits for the action end; false when it did not come within ms.
    bool waitEnd(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (!ended && t.elapsed() < ms)
            QTest::qWait(20);
        return ended;
    }
    void reset() { *this = BootEvents{}; }
    QString lastStatus() const { return statuses.isEmpty() ? QString() : statuses.last().first; }
    int lastCode() const { return statuses.isEmpty() ? 0 : statuses.last().second; }
};
