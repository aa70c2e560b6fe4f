#pragma once

#include "GdbProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The simulator's debugger port: avr-gdb's remote protocol on a Unix socket in a folder only
// this user can open, and on 127.0.0.1 only when the user asked for a TCP port. One debugger at
// a time. It belongs to the thread that runs the chip: that thread waits in serve() (blocking,
// no CPU, while the chip stands) and carries out the orders it returns; wake() may come from
// any thread.
class GdbStub
{
public:
    struct Options {
        int tcpPort = -1;   // >= 0: also 127.0.0.1:tcpPort (0 picks a free one)
        QString baseFolder; // where the private folder is made; empty: $XDG_RUNTIME_DIR, else the temp folder
    };
    enum class Order { None, Continue, Step, Interrupt, Detach };

    GdbStub();
    ~GdbStub();
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    // Opens the ports; false with the reason, and nothing stays open.
    bool listen(const Options &options, QString *error);
    QString socketPath() const { return m_socketPath; }
    QString folder() const { return m_folder; }
    quint16 tcpPort() const { return m_tcpPort; }
    bool connected() const { return m_client >= 0; }

    // Waits up to timeoutNs (-1: for as long as it takes) for the debugger or wake(), and answers
    // what came. Returns at the first order; what came after it waits for the next call.
    // Detach: the debugger said so, or went away.
    Order serve(GdbTarget &target, qint64 timeoutNs);
    // The reply that tells gdb the chip stopped (see GdbCommands::stopReply).
    void sendStop(const QByteArray &reply);
    // The program ended: "W00", or "X.." for a crash; the debugger's session is over.
    void sendExit(const QByteArray &reply);
    void wake();

    // A folder only this user can enter: a real folder (no link), owned by this user, with no
    // rights for group or others. False with the reason otherwise.
    static bool isPrivateFolder(const QString &path, QString *error);

private:
    void accept(int listener, bool local);
    void send(const QByteArray &bytes);
    void dropClient();
    void closeGently();

    GdbPacketReader m_reader;
    GdbCommands m_commands;
    QList<GdbPacketReader::Event> m_pending;
    QByteArray m_lastReply; // sent again when gdb answers '-'
    int m_unix = -1;
    int m_tcp = -1;
    int m_client = -1;
    int m_wake = -1;
    QString m_folder;
    QString m_socketPath;
    quint16 m_tcpPort = 0;
};
