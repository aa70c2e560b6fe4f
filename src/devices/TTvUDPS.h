#pragma once

#include "NetworkAdapters.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

// The identity part reads the machine's adapter table through the platform's.
using TvAdapterInfo = NetworkAdapter;

// UDP text exchange without a window: short-lived client threads that send one datagram and hand
// back what the peer answers, an optional listening server thread, and the machine's own network
// identity (addresses, host name, MAC). Events are assignable callbacks raised on the thread that
// owns the component.
class TTvUDPS : public QObject
{
    Q_OBJECT
public:
    explicit TTvUDPS(QObject *parent = nullptr);
    // Stops the server; client threads still running deliver nothing after this.
    ~TTvUDPS() override;

    // Options; the threads take a copy when they start.
    bool UTF8 = false;
    bool GetDataAsHex = false;
    QString UDPRxPort = QStringLiteral("0");
    QString UDPTxPort = QStringLiteral("0");
    QString UDPLocalIP = QStringLiteral("127.0.0.1");
    bool UDPBroadcast = false;
    QString UDPLineEndTx;
    QString UDPLineEndRx;
    int UDPRxTimeout = 100;

    bool UDPActive() const { return FUDPActive; }
    // True starts the server thread (status through OnUDPStatus); false stops it, emitting
    // waitForThreadEnd when the thread takes longer than a few rounds.
    void SetUDPActive(bool value);
    int LastBindError() const { return FBindError; }
    QString LastBindErrorDesc() const { return FBindErrorDesc; }

    // Identity.
    QString pcIP;
    QStringList pcIPs();
    QString pcName() const { return FpcName; }
    void SetpcName(const QString &);
    QString pcMAC() const { return FpcMAC; }
    void SetpcMAC(const QString &);
    // pcIP := the first address of an adapter with a gateway; unchanged when there is none.
    void RefreshPcIP();
    void GetAdaptersList(QStringList &list, bool includeNoGateway, bool addressesOnly, bool macOnly);
    // Where the adapter table comes from; tests put a fixed table here.
    std::function<QList<TvAdapterInfo>()> FAdapterSource;

    void UDPClientSendTo(const QString &sIP, const QString &sPort, const QString &AData);
    void UDPServerSendTo(const QString &ip, const QString &port, const QString &data);

    static QString ConvertWin1250toUTF8(const QByteArray &value);
    static QByteArray ConvertUTF8toWin1250(const QByteArray &value);
    // "HEX(3) 616263\r\n".
    static QString HexDump(const QByteArray &bytes);
    // The adapters of this machine (NetworkAdapters::system()).
    static QList<TvAdapterInfo> SystemAdapters();
    // Interface name -> first gateway, from the text of /proc/net/route.
    static QList<QPair<QString, QString>> ParseRouteTable(const QByteArray &text);

    // Events.
    std::function<void(const QString &PacketUDP, const QString &PacketUDPHex, const QString &PeerIP,
                       const QString &PeerPort, QString &Response)>
        OnGetPacketUDP;
    std::function<void(bool Active, int Error, const QString &ErrorDesc)> OnUDPStatus;

    struct Options; // what a thread reads: a copy taken at its start
    struct ServerState;

Q_SIGNALS:
    // "Wait for thread end!": the server is slow to stop; the window may show it.
    void waitForThreadEnd(const QString &text);

private:
    Options options() const;
    // On the owner's thread: raises OnGetPacketUDP and returns the handler's response.
    QString deliver(const QByteArray &ansi, const QString &hex, const QString &ip, const QString &port);
    void serverStarted(bool ok, int error, const QString &desc);
    void serverEnded(QThread *t);
    void waitOut(QThread *t);
    friend class TUDPThread;
    friend class TUDPClientThread;

    bool FUDPActive = false;
    int FBindError = 0;
    QString FBindErrorDesc;
    QString FpcName;
    QString FpcMAC;
    QString FPendingResponse;
    QThread *FServer = nullptr;
    bool FStopping = false;
    // Depth of packet handlers running now, and servers stopped from inside one: those end by
    // themselves once the handler has returned.
    int FInHandler = 0;
    QList<QThread *> FDetached;
    std::shared_ptr<ServerState> FServerState;
};
