#pragma once

#include <QProcess>
#include <QStringList>

// A simulated WiFi module as its own program (tvwifisim) on a loopback address; stops with its
// owner. Its arguments pick the address, the command port, the kind and, with --uart, the
// simulated chip it bridges to.
struct SimModule {
    QProcess proc;
    quint16 dataPort = 0; // from its "ready <port>" line
    // False when the program did not start or did not say where its data port is.
    bool start(const QStringList &args);
    ~SimModule();
};
