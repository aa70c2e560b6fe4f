#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

// TvBoot's checked protocol, beside the plain one: every command is a frame with a CRC, pages
// carry their number, and the target answers each frame with a frame of its own. A host learns
// that the target speaks it from the information reply ("TvBoot+1 CCCC&...", CCCC being the CRC
// of the fields), so a bootloader that speaks only the plain protocol is never sent a frame.
//
// Host to target: STX, command, index (16 bits, low byte first), the page for 'P', CRC of
// command..payload (low byte first). Target to host: code, index, value, CRC of those 5 bytes.
namespace CheckedProtocol {

inline constexpr char Stx = 0x02;
inline constexpr char CmdErase = 'W';  // index: the upload's session number
inline constexpr char CmdPage = 'P';   // index: page number
inline constexpr char CmdVerify = 'V'; // index: page count; the answer's value is the CRC of those pages
inline constexpr char CmdGo = 'G';     // leave for the application

inline constexpr char AnsDone = 'K';    // value 0: written now; 1: had it already
inline constexpr char AnsDamaged = 'N'; // the frame's CRC did not match
inline constexpr char AnsRefused = 'F'; // value: RefusedOutside, RefusedReadBack, RefusedNoSession
inline constexpr char AnsCrc = 'V';

inline constexpr int RefusedOutside = 1;   // the page would reach the boot section
inline constexpr int RefusedReadBack = 2;  // the flash does not hold what was written
inline constexpr int RefusedNoSession = 3; // a page without an erase first

inline constexpr int AnswerSize = 7;

// CRC-16 with the polynomial 0x1021, MSB first, starting at 0xFFFF (CRC-16/CCITT-FALSE): what
// avr-libc's _crc_xmodem_update computes from that start.
quint16 crc16(const QByteArray &bytes, quint16 crc = 0xFFFF);

QByteArray frame(char command, quint16 index, const QByteArray &payload = QByteArray());

struct Answer {
    char code = 0;
    quint16 index = 0;
    quint16 value = 0;
};

// Finds answers in the byte stream from the target. Bytes that are no answer (prompts, a reply
// text repeated by the link, a damaged answer) are skipped; a partial answer waits for the rest.
class AnswerScanner
{
public:
    void add(const QByteArray &bytes) { m_bytes += bytes; }
    std::optional<Answer> next();
    void clear() { m_bytes.clear(); }
    // What came after the last answer: once the program runs, its first output.
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    QByteArray m_bytes;
};

// Whether an information reply (its stop mark already removed) says that the target speaks this
// protocol: "TvBoot+1 CCCC" right before the start mark, CCCC the CRC of the text after the mark.
// Damaged: the marker is there but the CRC does not match what arrived, so part of the reply was
// lost or changed on the way.
enum class Marker { None, Good, Damaged };
Marker replyMarker(const QString &reply, const QString &start);

} // namespace CheckedProtocol
