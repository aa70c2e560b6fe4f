#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

// What the bootloader told about itself.
struct TBLSINFO {
    int PageSize = 0;
    QString Microcontroller;
    QString F_CPU;
    QString BLSAddress;
    QString BLSVer;
};

// One WiFi serial module.
struct TWIFIitem {
    QString IP, Port, UDP_TCP, cln_srv, Baudrate, Name;
    bool isESP = false;
};

enum TMBaction { _none = 0, _check_bls = 1, _upload = 2, _wifi_list = 3 };

// The framing of the information reply; an owner header replaces the defaults.
struct BootFraming {
    QString hinfo = QStringLiteral("i");
    QString hstart = QStringLiteral("&");
    QString hstop = QStringLiteral("*");
    QString hpage, hadr, hhidden;
    bool bOwnHeader = false;

    // "info,start,stop,page,address,hidden"; empty keeps the defaults.
    static BootFraming fromOwnerHeader(const QString &header);
};

// One operation of the worker, complete: the client fills it in and hands it over at the start,
// so the worker never reads the client's state while it runs. The names are the worker fields'.
struct BootJob {
    TMBaction kind = _check_bls; // _check_bls, _upload or _wifi_list
    bool FUseVELOR_WIFI = false;  // transport: WiFi module by UDP, else serial port
    QString FComPort;
    QString FBaudRate;
    bool FUseBluetooth = false;
    QString FRemoteIP;
    QString FRemotePort;
    QString FLocalIP;
    QString FWifiPassword;
    // Module search: where the discovery goes, the modules' command port, and the customer
    // identifier an accepted serial bridge reports (five capital letters).
    QString FBroadcastIP = QStringLiteral("255.255.255.255");
    quint16 FModulePort = 48899;
    QString FCustomerID = QStringLiteral("TRVNE");
    bool FUseSoftReset = true;
    QString FSoftResetCmd = QStringLiteral("AT+RST?");
    bool FUseCRinRSTcommand = true;
    bool FResetDTR = false;
    bool FResetRTS = false;
    bool FCheckedProtocol = true; // use the checked protocol when the bootloader offers it
    QByteArray image; // the bytes to write, from address 0
    BootFraming framing;
};

// Reports of the worker to its client, by the numbers the client dispatches on.
enum BootMessage : int {
    MsgProgress = 0x0465,
    MsgInfo = 0x0466,
    MsgStatus = 0x0467,
    MsgUploadOK = 0x0468,
    MsgUploadStart = 0x0469,
    MsgWaitClose = 0x046A,
    MsgWiFiList = 0x046B,
    MsgConnect = 0x046C,
    MsgActionStatus = 0x046D,
    MsgAction = 0x046E,
    MsgIsESP = 0x046F,
    MsgEraseStart = 0x0470,
    MsgEraseEnd = 0x0471,
};

// Status codes of the client's OnStatus.
enum BootStatus : int {
    StatusOk = 0,
    StatusConnecting = 999,
    // A line for the console that is no failure; clear of the port's and socket's own error codes.
    StatusNote = 998,
    StatusNoResponse = -100,
    StatusBadPageSize = -101,
    StatusIncompleteReply = -102,
    StatusBadTarget = -112,
    StatusVerifyFailed = -120,
    StatusGeneral = -200,
    StatusListException = -201,
    StatusWiFiException = -202,
    StatusDisconnected = -215,
    StatusBusy = -250,
    StatusStopped = -260, // the user stopped the job
};

// Parsing of the information reply, shared by the worker (which applies the owner header's page
// and address) and the client (which does not).
namespace BootReply {
// Blanks and control characters off both ends; other spaces (a no-break space) stay, since an
// owner header's hidden marker may be one.
QString trimBlanks(const QString &text);
// The fields after the first `start`, parentheses removed, each trimmed; missing ones are empty.
QStringList fields(const QString &reply, const QString &start);
// The reply as the client reads it for OnInfoBLS: page size 128 when not a number.
TBLSINFO parseForClient(const QString &reply, const QString &start);
// The worker's reading of the information reply: the reply as kept for the report, or empty when
// it gives no page size at all; fills *info and *pageSize (the owner header's page and address
// apply here). A page size that no AVR has (not a power of two, above MaxPageSize, or above the
// boot section address when that is a number) gives *pageSize 0, so the upload is refused
// before the image is padded to it.
QString handleReply(const QString &raw, const BootFraming &framing, TBLSINFO *info, int *pageSize);
// The largest flash page we accept; AVR pages are 32 to 512 bytes.
inline constexpr int MaxPageSize = 4096;
// Whether an information reply arrived whole. A link that loses or repeats a piece of it shifts
// the fields, and a shifted reply must never be read as another chip. `terminated`: the stop
// mark arrived. BadPageSize: the reply is whole but its page size is no number or no AVR's.
enum class ReplyShape { Good, Empty, Incomplete, BadPageSize };
ReplyShape checkShape(const QString &raw, bool terminated, const BootFraming &framing);
// A boot section address as bootloaders write it: "0x7800", "$7800" or decimal.
bool parseAddress(const QString &text, quint32 *address);
// "28,672": a count as the console writes it.
QString grouped(qint64 n);
// "nn m nn s nnn ms" for an elapsed time.
QString timeText(qint64 ms);
} // namespace BootReply

Q_DECLARE_METATYPE(TBLSINFO)
