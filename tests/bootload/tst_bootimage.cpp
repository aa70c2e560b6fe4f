#include "BootTypes.h"
#include "HexImage.h"
#include "TUploadThread.h"
#include "TestEnv.h"

#include <QCoreApplication>

namespace {
// One data record with a correct checksum.
QByteArray rec(int address, const QByteArray &data, int type = 0)
{
    QByteArray r;
    r.append(char(data.size()));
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
const QByteArray Eof = ":00000001FF";
} // namespace

class TestBootImage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<bool>("refused");
        const QByteArray a = rec(0, "\x01\x02\x03\x04"), b = rec(4, "\x05\x06");
        QTest::newRow("contiguous records join") << a + "\r\n" + b + "\r\n" + Eof + "\r\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("LF only, no final line end") << a + "\n" + b + "\n" + Eof << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("lower-case digits") << a.toLower() + "\n" + Eof.toLower() + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("blank line between records") << a + "\n\n" + b + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("no end record") << a + "\n" + b + "\n" << QByteArray() << true;
        QTest::newRow("two end records") << a + "\n" + Eof + "\n" + Eof + "\n" << QByteArray() << true;
        QByteArray badSum = a;
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        QTest::newRow("bad checksum") << badSum + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("odd length, cut short") << a.left(a.size() - 3) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("no colon") << a.mid(1) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("record type above 5") << rec(0, "\x01", 6) + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("records after the end record are read") << a + "\n" + Eof + "\n" + b + "\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("start address record ignored") << a + "\n" + rec(0, QByteArray("\x00\x00\x00\x00", 4), 3) + "\n" + Eof + "\n"
                                                      << QByteArray("\x01\x02\x03\x04") << false;
        // Addresses count: the image is what the chip must hold.
        QTest::newRow("gap is filled with 0xFF") << rec(0, "\x01\x02") + "\n" + rec(4, "\x05") + "\n" + Eof + "\n"
                                                 << QByteArray("\x01\x02\xFF\xFF\x05") << false;
        QTest::newRow("not from address 0") << rec(2, "\x07") + "\n" + Eof + "\n" << QByteArray("\xFF\xFF\x07") << false;
        QTest::newRow("records out of order") << b + "\n" + a + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04\x05\x06") << false;
        QTest::newRow("extended linear address") << rec(0, QByteArray("\x00\x01", 2), 4) + "\n" + rec(0, "\x09") + "\n" + Eof + "\n"
                                                 << QByteArray(65536, char(0xFF)) + "\x09" << false;
        QTest::newRow("overlap with other bytes refused") << a + "\n" + rec(2, "\x09") + "\n" + Eof + "\n" << QByteArray() << true;
        QTest::newRow("same bytes twice are fine") << a + "\n" + rec(2, "\x03") + "\n" + Eof + "\n" << QByteArray("\x01\x02\x03\x04") << false;
        QTest::newRow("beyond any flash refused") << rec(0, QByteArray("\x01\x00", 2), 4) + "\n" + rec(0, "\x09") + "\n" + Eof + "\n"
                                                  << QByteArray() << true;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << true;
    }
    void decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, image);
        QFETCH(bool, refused);
        const HexImage::Result r = HexImage::decode(text);
        QCOMPARE(r.bytes, image);
        QCOMPARE(!r.error.isEmpty(), refused);
    }

    void hexTextRoundTrip()
    {
        const QByteArray bytes("\x00\x7F\x80\xFF", 4);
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
        QTest::newRow("example") << "xy&128,0x1E00,ATmega32,8000000,3" << 128 << "0x1E00" << "ATmega32" << "8000000" << "3";
        QTest::newRow("spaces around fields") << "&  64 , 0x0C00 ,ATmega8 , 1000000 , 1.0 " << 64 << "0x0C00" << "ATmega8" << "1000000" << "1.0";
        QTest::newRow("page size not a number") << "&abc,0x7800,ATmega328P,16000000,1" << 128 << "0x7800" << "ATmega328P" << "16000000" << "1";
        QTest::newRow("missing fields") << "&256,0xF800" << 256 << "0xF800" << "" << "" << "";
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
        QTest::newRow("empty reply") << "   " << "" << "" << 0 << "";
        QTest::newRow("page size not a number") << "&x,0x7800,ATmega328P" << "" << "" << -1 << "";
        QTest::newRow("page size 0") << "&0,0x7800,ATmega328P,1,1" << "" << "&0,0x7800,ATmega328P,1,1" << 0 << "ATmega328P";
        QTest::newRow("owner header page and address") << "#64,0x1,ATtiny85,8000000,2!" << "i,#,!,128,0x1C00"
                                                       << "#64,0x1,ATtiny85,8000000,2!" << 128 << "ATtiny85";
        QTest::newRow("hidden marker missing") << "&64,0x1,ATtiny85,8,2" << "i,&,*,128,0x1C00,SECRET" << "" << 128 << "";
    }
    void workerReply()
    {
        QFETCH(QString, raw);
        QFETCH(QString, header);
        QFETCH(QString, kept);
        QFETCH(int, page);
        QFETCH(QString, chip);
        TBLSINFO info;
        int pageSize = 99;
        const QString out = BootReply::handleReply(raw, BootFraming::fromOwnerHeader(header), &info, &pageSize);
        QCOMPARE(out, kept);
        QCOMPARE(pageSize, page);
        QCOMPARE(info.Microcontroller, chip);
    }

    void timeText()
    {
        QCOMPARE(BootReply::timeText(7250), QStringLiteral("00 m 07 s 250 ms"));
        QCOMPARE(BootReply::timeText(61005), QStringLiteral("01 m 01 s 005 ms"));
    }
};

TV_TEST_MAIN(TestBootImage, QCoreApplication)
#include "tst_bootimage.moc"
