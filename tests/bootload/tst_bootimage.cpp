/*
 * Unit tests, driven by tables, for turning firmware files into flash images and for reading what
 * a bootloader says. The anonymous-namespace helpers build Intel HEX records with correct
 * checksums, and reproducible random HEX files. Those files feed HexImage::decode, both through a
 * table of hand-made texts and against avr-objcopy's own binary output. The same images then go
 * through TTvBootload's file and stream loaders. Further tests cover BootReply's two reply
 * parsers, BootSection's verdict on an image against the reported boot address, CheckedProtocol's
 * frames, CRC and answer scanner, and time formatting.
 */
#include "BootSection.h"
#include "BootTypes.h"
#include "CheckedProtocol.h"
#include "HexImage.h"
#include "TTvBootload.h"
#include "TUploadThread.h"
#include "TestEnv.h"

#include <QBuffer>
#include <QCoreApplication>
#include <algorithm>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

namespace {
// One data record with a correct checksum.
QByteArray rec(int address, const QByteArray &data, int type = 0)
{
    // Record bytes are count, address high, address low, type, data, then a checksum that makes
    // the byte sum 0 modulo 256. For rec(4, "\x05\x06") the bytes are 02 00 04 00 05 06, their sum
    // is 0x11 and the checksum is 0xEF, giving ":020004000506EF".
    QByteArray r;
    // The count is a single byte, so callers keep data below 256 bytes.
    r.append(char(data.size()));
    // Only the low 16 bits of the address fit in a record; higher bits need a type 2 or type 4
    // record before it.
    r.append(char(address >> 8));
    r.append(char(address & 0xFF));
    r.append(char(type));
    r.append(data);
    int sum = 0;
    for (char c : r)
        sum += quint8(c);
    r.append(char((-sum) & 0xFF));
    return ":" + r.toHex().toUpper();
}
// End-of-file record: count 0, address 0, type 1, and a checksum of 0xFF because the other bytes
// add up to 1.
const QByteArray Eof = ":00000001FF";

// A valid HEX file of random blocks below MaxImageBytes, one block at address 0, the rest with
// gaps between them, written in shuffled order with extended linear address records.
QByteArray randomHexFile(quint32 seed)
{
    // Seeded, so the same seed always gives the same file and a failure reported with its seed can
    // be repeated.
    QRandomGenerator rng(seed);
    QMap<int, QByteArray> blocks; // start address -> bytes
    int at = 0;
    while (true) {
        // Blocks are 1 to 600 bytes long.
        const int len = 1 + int(rng.bounded(600));
        // The loop stops at the first block that would end past MaxImageBytes, so every byte stays
        // inside the size limit.
        if (at + len > HexImage::MaxImageBytes)
            break;
        QByteArray b(len, 0);
        for (char &c : b)
            c = char(rng.bounded(256));
        // The first block starts at 0, so the decoder's image, which begins at address 0, and
        // objcopy's binary, which begins at the lowest address, start at the same place.
        blocks.insert(at, b);
        // A gap of up to 39,999 bytes follows each block; both the decoder and objcopy fill it
        // with 0xFF.
        at += len + int(rng.bounded(40000));
    }
    QList<QByteArray> records;
    for (auto it = blocks.cbegin(); it != blocks.cend(); ++it) {
        int pos = 0;
        // A block is cut into records of 1 to 32 bytes that never cross a 64 KiB boundary. At
        // address 0x1FFFA, for example, the chunk is at most 0x10000 - 0xFFFA = 6 bytes, and the
        // next record starts at 0x20000 with upper address 0x0002.
        while (pos < it.value().size()) {
            const int address = it.key() + pos;
            // A record stays inside its 64 KiB window.
            const int chunk = std::min({1 + int(rng.bounded(32)), int(it.value().size()) - pos, 0x10000 - (address & 0xFFFF)});
            // Records are shuffled, so each carries its own upper address.
            records << rec(0, QByteArray() + char(address >> 24) + char((address >> 16) & 0xFF), 4) + "\r\n"
                           + rec(address & 0xFFFF, it.value().mid(pos, chunk));
            pos += chunk;
        }
    }
    // Fisher-Yates shuffle with the same generator, so the record order also depends only on the
    // seed.
    for (int i = records.size() - 1; i > 0; --i)
        records.swapItemsAt(i, int(rng.bounded(i + 1)));
    // The end record comes last, after the shuffled records, so no data falls after it.
    return records.join("\r\n") + "\r\n" + Eof + "\r\n";
}
} // namespace

// Each slot ending in _data fills a table, and the slot of the same name without _data runs once
// per row, reading that row's columns with QFETCH.
class TestBootImage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("refused");
        // a covers addresses 0 to 3 and b covers 4 and 5, so together they form one run of six
        // bytes.
        const QByteArray a = rec(0, "\x01\x02\x03\x04"), b = rec(4, "\x05\x06");
        QTest::newRow("contiguous records join") << a + "\r\n" + b + "\r\n" + Eof + "\r\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("LF only, no final line end") << a + "\n" + b + "\n" + Eof << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("lower-case digits") << a.toLower() + "\n" + Eof.toLower() + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("blank line between records") << a + "\n\n" + b + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        // A file without an end record counts as cut off and is refused, even though its records
        // are valid.
        QTest::newRow("no end record (cut off)") << a + "\n" + b + "\n" << QByteArray() << true;
        QTest::newRow("cut off inside the end record") << a + "\n" + Eof.left(7) << QByteArray() << true;
        QTest::newRow("second end record ignored") << a + "\n" + Eof + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        QByteArray badSum = a;
        // The last checksum digit is replaced by a different one, so the record no longer sums to
        // 0.
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        QTest::newRow("bad checksum") << badSum + "\n" + Eof + "\n" << QByteArray() << true;
        // Dropping three characters leaves an odd number of hex digits and a record shorter than
        // its count says.
        QTest::newRow("odd length, cut short") << a.left(a.size() - 3) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("no colon") << a.mid(1) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("record type above 5") << rec(0, "\x01", 6) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("records after the end record ignored") << a + "\n" + Eof + "\n" + b + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("garbage after the end record ignored") << a + "\n" + Eof + "\nnot hex\n" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("blank line and Ctrl-Z after the end record") << a + "\r\n" + Eof + "\r\n\r\n\x1A" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("Ctrl-Z right after the end record") << a + "\r\n" + Eof + "\x1A" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("trailing white space after a record") << a + " \t\r\n" + Eof + "  \r\n" << QByteArray("\x01\x02\x03\x04") << false;
        // A line is exactly one record: its count says how long it is.
        QTest::newRow("two records on one line") << rec(0x100, QByteArray(8, 1)) + rec(0x108, QByteArray(8, 2)) + "\n" + Eof + "\n"
                                                 << QByteArray() << true;
        // Extra hex digits after the checksum are refused, while white space after it (the row
        // above) is accepted.
        QTest::newRow("text after the checksum") << a + "ff\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("end record with text after it") << a + "\n" + Eof + "00\n" << QByteArray() << true;
        // An end record alone gives no bytes, and an empty image is refused.
        QTest::newRow("only an end record") << Eof + "\n" << QByteArray() << true;
        QTest::newRow("start address record ignored") << a + "\n" + rec(0, QByteArray("\x00\x00\x00\x00", 4), 3) + "\n" + Eof + "\n"
                                                      << QByteArray("\x01\x02\x03\x04") << false;
        // Addresses count: the image is what the chip must hold.
        QTest::newRow("gap is filled with 0xFF") << rec(0, "\x01\x02") + "\n" + rec(4, "\x05") + "\n" + Eof + "\n"
                                                 << QByteArray("\x01\x02\xFF\xFF\x05") << false;
        QTest::newRow("not from address 0") << rec(2, "\x07") + "\n" + Eof + "\n" << QByteArray("\xFF\xFF\x07") << false;
        QTest::newRow("records out of order") << b + "\n" + a + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        // Type 4 with 0x0001 sets the upper address to 0x10000, so the byte lands at 65536 and
        // everything below it is filler.
        QTest::newRow("extended linear address") << rec(0, QByteArray("\x00\x01", 2), 4) + "\n" + rec(0, "\x09") + "\n" + Eof + "\n"
                                                 << QByteArray(65536, char(0xFF)) + "\x09" << false;
        // A second record that writes a different byte over address 2 is refused; the next row
        // writes the same byte there and is accepted.
        QTest::newRow("overlap with other bytes refused") << a + "\n" + rec(2, "\x09") + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("same bytes twice are fine") << a + "\n" + rec(2, "\x03") + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        // Type 2 with 0x1000 sets a segment base of 0x1000 × 16 = 0x10000; with record address 1
        // the byte lands at 0x10001, after 65,537 filler bytes.
        QTest::newRow("extended segment address") << rec(0, QByteArray("\x10\x00", 2), 2) + "\n" + rec(1, "\x09") + "\n" + Eof + "\n"
                                                  << QByteArray(65537, char(0xFF)) + "\x09" << false;
        // An address record of the wrong length must not leave the data at the old base.
        QTest::newRow("linear address record of 4 bytes") << ":0400000400010000F7\n" + rec(0, "\x09") + "\n" + Eof + "\n" << QByteArray() << true;
        // Every address-type record with a payload of the wrong size is refused, not just skipped.
        QTest::newRow("segment address record of 1 byte") << rec(0, "\x10", 2) + "\n" + rec(0, "\x09") + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("start address record of 2 bytes") << a + "\n" + rec(0, QByteArray(2, 0), 5) + "\n" + Eof + "\n" << QByteArray() << true;
        // Near the top of the 32-bit space a record's end wraps to a small number in 32 bits.
        QTest::newRow("record ends exactly at 4 GiB")
            << QByteArray(":02000004FFFFFC\n:10FFF000AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA61\n:00000001FF\n") << QByteArray() << true;
        // Upper 0xFFFF and offset 0xFFE1 start the record at 0xFFFFFFE1; 32 bytes end at
        // 0x100000001, which wraps to 1 in 32 bits. The row above ends exactly at 0x100000000,
        // which wraps to 0.
        QTest::newRow("record runs past 4 GiB")
            << QByteArray(":02000004FFFFFC\n:20FFE100") + QByteArray(32, 'U').toHex().toUpper() + "60\n:00000001FF\n" << QByteArray() << true;
        // Upper 0x0007 plus 0xFFFF puts the byte at 0x7FFFF; the expected image is MaxImageBytes
        // long, so that is the last address allowed.
        QTest::newRow("last byte at the size limit") << rec(0, QByteArray("\x00\x07", 2), 4) + "\n" + rec(0xFFFF, "\x09") + "\n" + Eof + "\n"
                                                     << QByteArray(HexImage::MaxImageBytes - 1, char(0xFF)) + "\x09" << false;
        // The second byte would land at 0x80000, one past the last allowed address.
        QTest::newRow("one byte beyond the size limit") << rec(0, QByteArray("\x00\x07", 2), 4) + "\n" + rec(0xFFFF, "\x09\x0A") + "\n" + Eof + "\n"
                                                        << QByteArray() << true;
        // Upper 0x0100 means 16 MiB, far past the size limit.
        QTest::newRow("beyond any flash refused") << rec(0, QByteArray("\x01\x00", 2), 4) + "\n" + rec(0, "\x09") + "\n" + Eof + "\n"
                                                  << QByteArray() << true;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << true;
    }
    void decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, image);
        QFETCH(bool, refused);
        // A refused text must come back with no bytes at all, and an accepted one with an empty
        // error.
        const HexImage::Result r = HexImage::decode(text);
        QCOMPARE(r.bytes, image);
        QCOMPARE(!r.error.isEmpty(), refused);
    }

    // The reference for what a chip must hold is the toolchain's own reading of the file.
    void matchesAvrObjcopy()
    {
        const QString objcopy = QStandardPaths::findExecutable(QStringLiteral("avr-objcopy"));
        // A missing avr-objcopy makes the test fail rather than skip.
        QVERIFY2(!objcopy.isEmpty(), "avr-objcopy is not on PATH");
        const QString dir = TestEnv::freshDir(QStringLiteral("objcopy"));
        // A file that mixes segment and linear address records: the two bases add up.
        const QByteArray mixed = rec(0, "\x01\x02") + "\n" + rec(0, QByteArray("\x00\x10", 2), 2) + "\n"
                                 + rec(0, QByteArray("\x00\x01", 2), 4) + "\n" + rec(0, "\x0A\x0B") + "\n"
                                 + rec(0, QByteArray("\x00\x00", 2), 2) + "\n" + rec(4, "\x0C") + "\n" + Eof + "\n";
        const QList<QByteArray> files{randomHexFile(1), randomHexFile(2), randomHexFile(3), mixed};
        // The loop index doubles as the seed label in failure messages, including for the mixed
        // file at index 3.
        for (int seed = 0; seed < files.size(); ++seed) {
            const QByteArray hex = files[seed];
            const QString in = dir + QStringLiteral("/r%1.hex").arg(seed), out = dir + QStringLiteral("/r%1.bin").arg(seed);
            TestEnv::writeFile(in, hex);
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            // --gap-fill 0xFF makes objcopy fill gaps the way the decoder does, so the two outputs
            // can be compared byte for byte.
            p.start(objcopy, {"-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", in, out});
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAll().constData());
            const HexImage::Result r = HexImage::decode(hex);
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
            // Every file must reach past 64 KiB, so the comparison always covers extended
            // addresses.
            QVERIFY(r.bytes.size() > 0x10000);
            QVERIFY2(r.bytes == TestEnv::readFile(out), qPrintable(QStringLiteral("seed %1").arg(seed)));
        }
    }

    void binaryImages_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("refused");
        // fromBinary refuses an empty image and one above MaxImageBytes; an accepted image comes
        // back unchanged.
        QTest::newRow("empty") << 0 << true;
        QTest::newRow("one byte") << 1 << false;
        QTest::newRow("largest image") << HexImage::MaxImageBytes << false;
        QTest::newRow("one byte too many") << HexImage::MaxImageBytes + 1 << true;
    }
    void binaryImages()
    {
        QFETCH(int, size);
        QFETCH(bool, refused);
        const QByteArray bytes = TestEnv::randomBytes(size, 7);
        const HexImage::Result r = HexImage::fromBinary(bytes);
        QCOMPARE(!r.error.isEmpty(), refused);
        QCOMPARE(r.bytes, refused ? QByteArray() : bytes);
    }

    // One table for every loader: a file and a stream with the same bytes give the same image,
    // or are refused with the same reason.
    void loaders_data()
    {
        QTest::addColumn<QString>("kind"); // "hex" or "bin"
        QTest::addColumn<QByteArray>("content");
        // A refused load must leave no image.
        QTest::addColumn<QByteArray>("image"); // empty: refused
        const QByteArray a = rec(0, "\x01\x02\x03\x04"), b = rec(4, "\x05\x06");
        QTest::newRow("hex: good") << "hex" << a + "\r\n" + b + "\r\n" + Eof + "\r\n" << QByteArray("\x01\x02\x03\x04\x05\x06");
        QTest::newRow("hex: gap filled") << "hex" << rec(0, "\x01") + "\n" + rec(2, "\x03") + "\n" + Eof << QByteArray("\x01\xFF\x03");
        QTest::newRow("hex: no end record") << "hex" << a + "\n" << QByteArray();
        QByteArray badSum = a;
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        QTest::newRow("hex: bad checksum") << "hex" << badSum + "\n" + Eof << QByteArray();
        QTest::newRow("hex: empty") << "hex" << QByteArray() << QByteArray();
        // One byte over 8 MiB of text: a limit on the HEX file itself, checked apart from the
        // image limit.
        QTest::newRow("hex: over the size limit") << "hex" << QByteArray(8 * 1024 * 1024 + 1, ':') << QByteArray();
        // Random binary data read as HEX must be refused.
        QTest::newRow("hex: binary bytes") << "hex" << TestEnv::randomBytes(4096, 3) << QByteArray();
        const QByteArray bin = TestEnv::randomBytes(1000, 5);
        QTest::newRow("bin: good") << "bin" << bin << bin;
        QTest::newRow("bin: largest") << "bin" << QByteArray(HexImage::MaxImageBytes, '\x0C') << QByteArray(HexImage::MaxImageBytes, '\x0C');
        QTest::newRow("bin: empty") << "bin" << QByteArray() << QByteArray();
        QTest::newRow("bin: over the size limit") << "bin" << QByteArray(HexImage::MaxImageBytes + 1, '\x0C') << QByteArray();
    }
    void loaders()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, image);
        const bool hex = kind == QLatin1String("hex");
        const QString file = TestEnv::freshDir(QStringLiteral("loaders")) + QStringLiteral("/image.") + kind;
        TestEnv::writeFile(file, content);

        TTvBootload byFile;
        // The file loaders return true even when they refuse the content; the refusal shows only
        // in LastLoadError and the empty image.
        QVERIFY(hex ? byFile.ReadHexFromFile(file) : byFile.ReadBinFromFile(file));
        // A HEX load stores the image as hex text in WsadHEX, so it is converted back before the
        // comparison; a BIN load stores raw bytes in WsadBIN.
        QCOMPARE(hex ? HexImage::fromHexText(byFile.WsadHEX) : byFile.WsadBIN, image);
        QCOMPARE(byFile.LastLoadError.isEmpty(), !image.isEmpty());
        // WsadLength follows the image, and is 0 after a refusal.
        QCOMPARE(byFile.WsadLength, int(image.size()));

        // A stream left at its end is read from its start; the other image goes; the length stays.
        QBuffer buf(&content);
        QVERIFY(buf.open(QIODevice::ReadOnly));
        // Starting at the end checks that the stream loaders rewind before reading.
        buf.seek(buf.size());
        TTvBootload byStream;
        // 77 and "stale" are markers: the stream loader must clear the other image but leave
        // WsadLength alone.
        byStream.WsadLength = 77;
        (hex ? byStream.WsadBIN : byStream.WsadHEX) = "stale";
        QVERIFY(hex ? byStream.LoadHEXfromStream(&buf) : byStream.LoadBINfromStream(&buf));
        QCOMPARE(hex ? byStream.WsadHEX : byStream.WsadBIN, hex ? byFile.WsadHEX : byFile.WsadBIN);
        QVERIFY((hex ? byStream.WsadBIN : byStream.WsadHEX).isEmpty());
        QCOMPARE(byStream.LastLoadError, byFile.LastLoadError);
        QCOMPARE(byStream.WsadLength, 77);
        // StreamToString must give the whole content back as Latin-1 text.
        if (content.size() < 100000)
            QCOMPARE(TTvBootload::StreamToString(&buf), QString::fromLatin1(content));
    }

    // No file, no stream, a stream not open for reading: false, and the loaded image stays.
    void loadersWithoutInput()
    {
        // Every field starts with a known value, so any change made by a failed load shows.
        TTvBootload c;
        c.WsadHEX = "0102";
        c.WsadLength = 2;
        c.LastLoadError = QStringLiteral("kept");
        QBuffer closed;
        QBuffer writeOnly;
        QVERIFY(writeOnly.open(QIODevice::WriteOnly));
        QVERIFY(!c.ReadHexFromFile(TestEnv::home() + QStringLiteral("/no-such.hex")));
        // A directory is passed where a file is expected, so the read fails.
        QVERIFY(!c.ReadBinFromFile(TestEnv::home()));
        // A null device, a closed buffer and a write-only buffer must each be refused by both
        // stream loaders, and StreamToString must return an empty string for each.
        for (QIODevice *d : {static_cast<QIODevice *>(nullptr), static_cast<QIODevice *>(&closed), static_cast<QIODevice *>(&writeOnly)}) {
            QVERIFY(!c.LoadHEXfromStream(d));
            QVERIFY(!c.LoadBINfromStream(d));
            QCOMPARE(TTvBootload::StreamToString(d), QString());
        }
        QCOMPARE(c.WsadHEX, QByteArray("0102"));
        QCOMPARE(c.WsadLength, 2);
        QCOMPARE(c.LastLoadError, QStringLiteral("kept"));
    }

    void hexTextRoundTrip()
    {
        const QByteArray bytes("\x00\x7F\x80\xFF", 4);
        // toHexText writes upper-case digits; fromHexText accepts both cases and stops at the
        // first pair that is not hex, so "0102zz03" gives only 01 02.
        QCOMPARE(HexImage::toHexText(bytes), QByteArray("007F80FF"));
        QCOMPARE(HexImage::fromHexText("007f80FF"), bytes);
        QCOMPARE(HexImage::fromHexText("0102zz03"), QByteArray("\x01\x02"));
    }

    void clientReply_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("fcpu");
        QTest::addColumn<QString>("version");
        // Text before the "&" mark is dropped, and the fields after it are page size, boot
        // address, chip, clock and version.
        QTest::newRow("example") << "xy&128,0x1E00,ATmega32,8000000,3" << 128 << "0x1E00" << "ATmega32" << "8000000" << "3";
        QTest::newRow("spaces around fields") << "&  64 , 0x0C00 ,ATmega8 , 1000000 , 1.0 " << 64 << "0x0C00" << "ATmega8" << "1000000" << "1.0";
        // A page size that is not a number falls back to 128 here.
        QTest::newRow("page size not a number") << "&abc,0x7800,ATmega328P,16000000,1" << 128 << "0x7800" << "ATmega328P" << "16000000" << "1";
        QTest::newRow("missing fields") << "&256,0xF800" << 256 << "0xF800" << "" << "" << "";
        // Without the mark the whole reply is read as fields, and fields that are missing come
        // back empty.
        QTest::newRow("no start mark") << "128,0x7800,ATmega328P" << 128 << "0x7800" << "ATmega328P" << "" << "";
    }
    void clientReply()
    {
        QFETCH(QString, reply);
        QFETCH(int, page);
        QFETCH(QString, address);
        QFETCH(QString, chip);
        QFETCH(QString, fcpu);
        QFETCH(QString, version);
        // parseForClient is given the start mark explicitly.
        const TBLSINFO i = BootReply::parseForClient(reply, QStringLiteral("&"));
        QCOMPARE(i.PageSize, page);
        QCOMPARE(i.BLSAddress, address);
        QCOMPARE(i.Microcontroller, chip);
        QCOMPARE(i.F_CPU, fcpu);
        QCOMPARE(i.BLSVer, version);
    }

    void workerReply_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("chip");
        QTest::newRow("default framing") << "ab&128,0x1E00,ATmega32,8000000,3" << "" << "ab&128,0x1E00,ATmega32,8000000,3" << 128 << "ATmega32";
        QTest::newRow("parenthesis before the mark") << "(TvBoot)&(128),0x7800,ATmega328P,16000000,1" << ""
                                                     << "(TvBoot)&(128),0x7800,ATmega328P,16000000,1" << 128 << "ATmega328P";
        // Replies that are blank or whose page size is not a number give back no text; the page
        // size is then 0 or -1.
        QTest::newRow("empty reply") << "   " << "" << "" << 0 << "";
        QTest::newRow("page size not a number") << "&x,0x7800,ATmega328P" << "" << "" << -1 << "";
        QTest::newRow("page size 0") << "&0,0x7800,ATmega328P,1,1" << "" << "&0,0x7800,ATmega328P,1,1" << 0 << "ATmega328P";
        // An owner header sets the mark and end characters ("#" and "!") and supplies the page
        // size and address; page 128 comes from the header, not 64 from the reply.
        QTest::newRow("owner header page and address") << "#64,0x1,ATtiny85,8000000,2!" << "i,#,!,128,0x1C00"
                                                       << "#64,0x1,ATtiny85,8000000,2!" << 128 << "ATtiny85";
        // The header's sixth field must appear in the reply. Without it, the reply text and chip
        // come back empty, but the header's page size is still reported.
        QTest::newRow("hidden marker missing") << "&64,0x1,ATtiny85,8,2" << "i,&,*,128,0x1C00,SECRET" << "" << 128 << "";
        // Page sizes no AVR has are refused (0) before anything is padded to them.
        QTest::newRow("page size of gigabytes") << "&1286000000,0x7800,ATmega328P" << "" << "&1286000000,0x7800,ATmega328P" << 0
                                                << "ATmega328P";
        // A page size of 96 is refused because it is not a power of two; a refused page size comes
        // out as 0 while the reply text is kept.
        QTest::newRow("page size not a power of two") << "&96,0x7800,ATmega328P" << "" << "&96,0x7800,ATmega328P" << 0 << "ATmega328P";
        QTest::newRow("page size above 4096") << "&8192,0x7800,ATmega328P" << "" << "&8192,0x7800,ATmega328P" << 0 << "ATmega328P";
        QTest::newRow("page size 4096") << "&4096,0x1F000,X" << "" << "&4096,0x1F000,X" << 4096 << "X";
        // A page of 256 bytes cannot fit below a boot address of 0x80 (128), so the page size is
        // refused.
        QTest::newRow("page above the boot address") << "&256,0x80,X" << "" << "&256,0x80,X" << 0 << "X";
        QTest::newRow("page above a decimal boot address") << "&256,128,X" << "" << "&256,128,X" << 0 << "X";
        // A boot address that is not a number is not checked against, so the page size of 256
        // stands.
        QTest::newRow("boot address not a number") << "&256,none,X" << "" << "&256,none,X" << 256 << "X";
        QTest::newRow("owner header page checked too") << "&64,0x7800,X" << "i,&,*,1286000000,0x7800" << "&64,0x7800,X" << 0 << "X";
    }
    void workerReply()
    {
        QFETCH(QString, raw);
        QFETCH(QString, header);
        QFETCH(QString, kept);
        QFETCH(int, page);
        QFETCH(QString, chip);
        TBLSINFO info;
        // 99 is a marker: every row expects handleReply to overwrite it.
        int pageSize = 99;
        const QString out = BootReply::handleReply(raw, BootFraming::fromOwnerHeader(header), &info, &pageSize);
        QCOMPARE(out, kept);
        QCOMPARE(pageSize, page);
        QCOMPARE(info.Microcontroller, chip);
    }

    // A bootloader's section address is believed only as one of the chip's own boot starts,
    // read as a byte or a word address; an image is refused only when that is certain.
    void bootSection_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("verdict");
        QTest::addColumn<quint32>("start");
        using V = BootSection::Verdict;
        // Neither 0x1E00 as a byte address nor 0x3C00 (its word reading) is a boot start of the
        // ATmega32, so the chip's own start is unknown: the verdict is Warn with start 0.
        QTest::newRow("example reply with 28 KiB: no boot start of the chip") << "ATmega32" << "0x1E00" << 28672 << int(V::Warn) << 0u;
        QTest::newRow("example reply, image below it") << "ATmega32" << "0x1E00" << 4096 << int(V::Fits) << 0u;
        QTest::newRow("byte address, image fits") << "ATmega328P" << "0x7800" << 28672 << int(V::Fits) << 0x7800u;
        // 30,848 is 0x7800 + 128, so the image runs into the boot section and is refused. The
        // 28,672 bytes of the row above fit.
        QTest::newRow("byte address, image reaches it") << "ATmega328P" << "0x7800" << 30848 << int(V::Refuse) << 0x7800u;
        // 0x3C00 read as a word address is byte 0x7800, which matches the chip, so the start comes
        // out as 0x7800.
        QTest::newRow("word address as the datasheet gives it") << "ATmega328P" << "0x3C00" << 28672 << int(V::Fits) << 0x7800u;
        // 30,976 is 0x7900, past the boot start; the lower-case chip name still matches the table.
        QTest::newRow("word address, image reaches it") << "atmega328p" << "0x3C00" << 30976 << int(V::Refuse) << 0x7800u;
        QTest::newRow("hexadecimal without a prefix") << "ATmega644" << "F800" << 60000 << int(V::Fits) << 0xF800u;
        QTest::newRow("decimal byte address") << "ATmega328P" << "30720" << 28672 << int(V::Fits) << 0x7800u;
        // 0x1C00 is 7,168, so an 8,000-byte image reaches the ATmega8's boot section and is
        // refused.
        QTest::newRow("dollar prefix") << "ATmega8" << "$1C00" << 8000 << int(V::Refuse) << 0x1C00u;
        QTest::newRow("chip not in the table") << "ATtiny85" << "0x1000" << 6000 << int(V::Warn) << 0u;
        // An address that is not a number gives Fits with no start and no text, even for a large
        // image.
        QTest::newRow("address not a number") << "ATmega328P" << "none" << 31000 << int(V::Fits) << 0u;
    }
    void bootSection()
    {
        QFETCH(QString, chip);
        QFETCH(QString, reported);
        QFETCH(int, image);
        QFETCH(int, verdict);
        QFETCH(quint32, start);
        const BootSection::Verdict v = BootSection::check(chip, reported, image);
        QCOMPARE(int(v.kind), verdict);
        QCOMPARE(v.start, start);
        // Only a Fits verdict comes with an empty message.
        QCOMPARE(v.text.isEmpty(), verdict == int(BootSection::Verdict::Fits));
    }

    void checkedFrames()
    {
        // The check value of CRC-16/CCITT-FALSE.
        QCOMPARE(CheckedProtocol::crc16("123456789"), quint16(0x29B1));
        // A frame is STX, the command byte, the index low byte first (0x0102 becomes 02 01), the
        // data, and then the CRC of everything after STX, low byte first.
        const QByteArray f = CheckedProtocol::frame(CheckedProtocol::CmdPage, 0x0102, "ab");
        QCOMPARE(f.left(6), QByteArray("\x02P\x02\x01" "ab"));
        QCOMPARE(quint16(quint8(f[6]) | quint8(f[7]) << 8), CheckedProtocol::crc16("P\x02\x01" "ab"));

        // Answers are found among prompts, repeated text and damaged answers, and one split
        // across reads is put together.
        auto answer = [](char code, quint16 index, quint16 value) {
            // An answer is 7 bytes: the code, the index low byte first, the value low byte first,
            // and the CRC of those five bytes, low byte first.
            QByteArray a;
            a.append(code).append(char(index & 0xFF)).append(char(index >> 8)).append(char(value & 0xFF)).append(char(value >> 8));
            const quint16 crc = CheckedProtocol::crc16(a);
            return a.append(char(crc & 0xFF)).append(char(crc >> 8));
        };
        QByteArray damaged = answer('K', 3, 0);
        // Changing the index byte breaks the CRC, so the scanner must skip this answer and find
        // the next one.
        damaged[2] = 'x';
        CheckedProtocol::AnswerScanner scan;
        const QByteArray second = answer('V', 9, 0xBEEF);
        // Prompts, plain text, the damaged answer, a good answer and the first 3 bytes of a second
        // answer all arrive in one read.
        scan.add("??TvBoot&1*" + damaged + answer('K', 7, 1) + second.left(3));
        auto a = scan.next();
        QVERIFY(a);
        QCOMPARE(a->code, 'K');
        QCOMPARE(a->index, quint16(7));
        QCOMPARE(a->value, quint16(1));
        // The partial second answer must not come out until its remaining 4 bytes are added.
        QVERIFY(!scan.next());
        scan.add(second.mid(3));
        a = scan.next();
        QVERIFY(a);
        QCOMPARE(a->code, 'V');
        QCOMPARE(a->index, quint16(9));
        QCOMPARE(a->value, quint16(0xBEEF));
        QVERIFY(!scan.next());
    }

    void timeText()
    {
        // Milliseconds are split into two-digit minutes, two-digit seconds and three-digit
        // milliseconds: 61,005 is 1 m, 1 s, 5 ms.
        QCOMPARE(BootReply::timeText(7250), QStringLiteral("00 m 07 s 250 ms"));
        QCOMPARE(BootReply::timeText(61005), QStringLiteral("01 m 01 s 005 ms"));
    }
};

TV_TEST_MAIN(TestBootImage, QCoreApplication)
#include "tst_bootimage.moc"
