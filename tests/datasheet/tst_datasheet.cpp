#include "Datasheet.h"
#include "DatasheetDownload.h"
#include "HttpTestServer.h"
#include "PdfFixture.h"
#include "TestEnv.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <QDir>
#include <QGuiApplication>
#include <QSet>
#include <QSignalSpy>

namespace {
const QString kPath = QStringLiteral("/download/velor_updates/torvane/uCPDF/");

QByteArray digestOf(const QByteArray &body)
{
    return QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  file\n";
}

QByteArray pdfWithHeading()
{
    return MakePdf({{QStringLiteral("ATmega48/88/168")},
                    {QStringLiteral("TCCR1A \u2013 Timer/Counter1 Control Register A")}});
}
} // namespace

class TstDatasheet : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tableHoldsEveryChipOnce();
    void lookup_data();
    void lookup();
    void decide();
    void downloadUrl_data();
    void downloadUrl();
    void download_data();
    void download();
    void emptyFolderDownloadsThenShows();
    void cancelLeavesNothing();
    void stalledServerIsGivenUp();
};

void TstDatasheet::tableHoldsEveryChipOnce()
{
    QSet<QString> chips;
    for (const QString &row : Datasheet::Rows()) {
        const QStringList f = row.split(QLatin1Char(','));
        QCOMPARE(f.size(), 3);
        QVERIFY2(!chips.contains(f[0].trimmed().toLower()), qPrintable(row));
        chips.insert(f[0].trimmed().toLower());
        bool ok = false;
        QVERIFY2(f[2].trimmed().toInt(&ok) >= 1 && ok, qPrintable(row));
    }
    QCOMPARE(chips.size(), 233);
}

void TstDatasheet::lookup_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("file"); // empty: no datasheet
    QTest::addColumn<int>("page");
    QTest::newRow("ATmega88 shares the 48/88/168 file") << "ATmega88" << "atmega48_atmega88_atmega168.pdf" << 16;
    QTest::newRow("ATtiny11 has no .pdf") << "ATtiny11" << "attiny11_attiny12" << 1;
    QTest::newRow("ATtiny12 has no .pdf") << "ATtiny12" << "attiny11_attiny12" << 1;
    QTest::newRow("ATmega32U6 has no .pdf") << "ATmega32U6" << "atmega32u6_at90usb646_at90usb647_at90usb1286_at90usb1287" << 3;
    QTest::newRow("any case, spaces around") << "  atMEGA328p " << "atmega328_atmega328p.pdf" << 14;
    QTest::newRow("compatibility name") << "AT90S8535comp" << "at90s4434_at90ls4434_at90s8535_at90ls8535.pdf" << 1;
    QTest::newRow("last row") << "AVR32DB48" << "avr32db28_avr32db32_avr32db48.pdf" << 14;
    QTest::newRow("lower-case suffix in the table") << "ATTINY26L" << "attiny26_attiny26l.pdf" << 2;
    QTest::newRow("prefix of a known chip") << "ATmega8" << "atmega8.pdf" << 2;
    QTest::newRow("unknown chip") << "ATmega999" << "" << 0;
    QTest::newRow("empty name") << "" << "" << 0;
}

void TstDatasheet::lookup()
{
    QFETCH(QString, chip);
    QFETCH(QString, file);
    QFETCH(int, page);
    const auto e = Datasheet::Lookup(chip);
    QCOMPARE(e.has_value(), !file.isEmpty());
    if (e) {
        QCOMPARE(e->file, file);
        QCOMPARE(e->page, page);
    }
}

void TstDatasheet::decide()
{
    const QString folder = TestEnv::freshDir(QStringLiteral("ucPDF"));
    const QString server = QStringLiteral("http://127.0.0.1:9");

    auto d = Datasheet::Decide(QStringLiteral("ATmega88"), folder, server);
    QCOMPARE(d.action, Datasheet::Action::Download);
    QCOMPARE(d.path, folder + QStringLiteral("/atmega48_atmega88_atmega168.pdf"));
    QCOMPARE(d.url.toString(), server + kPath + QStringLiteral("atmega48_atmega88_atmega168.pdf"));
    QCOMPARE(d.page, 16);

    // A ".part" left by a cut download is not the datasheet.
    TestEnv::writeFile(d.path + QStringLiteral(".part"), "%PDF-1.4 half");
    QCOMPARE(Datasheet::Decide(QStringLiteral("ATmega88"), folder, server).action, Datasheet::Action::Download);

    TestEnv::writeFile(d.path, pdfWithHeading());
    d = Datasheet::Decide(QStringLiteral("atmega168"), folder, server);
    QCOMPARE(d.action, Datasheet::Action::Show);
    QCOMPARE(d.page, 16);

    QCOMPARE(Datasheet::Decide(QStringLiteral("ATmega999"), folder, server).action, Datasheet::Action::Nothing);
}

void TstDatasheet::downloadUrl_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("url"); // empty: refused
    const QString tail = kPath + QStringLiteral("attiny11_attiny12");
    QTest::newRow("host only") << "http://example.org" << "http://example.org" + tail;
    QTest::newRow("trailing slash") << "https://example.org/" << "https://example.org" + tail;
    QTest::newRow("path on the server") << "http://example.org/mirror/" << "http://example.org/mirror" + tail;
    // The rule of every download address: nothing rides along that would be shown or logged.
    QTest::newRow("user and password") << "http://user:secret@example.org" << "";
    QTest::newRow("user name only") << "https://user@example.org" << "";
    QTest::newRow("query") << "http://example.org/?x=1" << "";
    QTest::newRow("not set") << "" << "";
    QTest::newRow("local file") << "file:///etc" << "";
    QTest::newRow("no scheme") << "example.org" << "";
}

void TstDatasheet::downloadUrl()
{
    QFETCH(QString, server);
    QFETCH(QString, url);
    const QUrl got = Datasheet::DownloadUrl(server, QStringLiteral("attiny11_attiny12"));
    QCOMPARE(got.isValid() ? got.toString() : QString(), url);
}

void TstDatasheet::download_data()
{
    QTest::addColumn<QByteArray>("body"); // null: the connection drops
    QTest::addColumn<bool>("withDigest");
    QTest::addColumn<QString>("error");   // empty: kept
    const QByteArray pdf = pdfWithHeading();
    QByteArray damaged = pdf.left(200);
    damaged += QByteArray(400, 'x');
    QTest::newRow("a PDF is kept") << pdf << true << "";
    QTest::newRow("an error page is not a PDF") << QByteArray("<html><body>Not here</body></html>") << true
                                                 << "atmega8.pdf is not a PDF file";
    QTest::newRow("a damaged PDF") << damaged << true
                                   << "atmega8.pdf is a damaged PDF file that cannot be opened";
    QTest::newRow("cut connection") << QByteArray() << true << "*";
    // The server of the datasheets publishes no digests: a whole PDF that opens is kept.
    QTest::newRow("no digest beside it") << pdf << false << "";
    QTest::newRow("a digest that does not match") << pdf << false
                                                  << "atmega8.pdf could not be downloaded: atmega8.pdf does not match its published "
                                                     "SHA-256 digest";
}

void TstDatasheet::download()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, withDigest);
    QFETCH(QString, error);
    HttpTestServer server;
    server.serve(kPath + QStringLiteral("atmega8.pdf"), body);
    if (withDigest && !body.isNull())
        server.serve(kPath + QStringLiteral("atmega8.pdf.sha256"), digestOf(body));
    if (QByteArray(QTest::currentDataTag()).contains("digest that does not match"))
        server.serve(kPath + QStringLiteral("atmega8.pdf.sha256"), digestOf(body + "x"));
    const QString folder = TestEnv::freshDir(QStringLiteral("ucPDF"));
    const QString target = folder + QStringLiteral("/atmega8.pdf");
    // A stale file of an earlier failed run must not survive either way.
    TestEnv::writeFile(target + QStringLiteral(".part"), "%PDF-1.4 stale");

    DatasheetDownload dl;
    QSignalSpy done(&dl, &DatasheetDownload::finished);
    dl.start(Datasheet::DownloadUrl(server.baseUrl(), QStringLiteral("atmega8.pdf")), target);
    QVERIFY(done.wait(10000));
    const bool ok = done.at(0).at(0).toBool();
    const QString text = done.at(0).at(1).toString();
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(text, target);
        QCOMPARE(TestEnv::readFile(target), body);
    } else if (error != QLatin1String("*")) {
        QCOMPARE(text, error);
    } else {
        // A failure of the transfer names the file it was for.
        QVERIFY2(text.startsWith(QStringLiteral("atmega8.pdf could not be downloaded: ")) && text.size() > 40, qPrintable(text));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files), ok ? QStringList{QStringLiteral("atmega8.pdf")} : QStringList());
}

void TstDatasheet::emptyFolderDownloadsThenShows()
{
    const QByteArray pdf = pdfWithHeading();
    HttpTestServer server;
    server.serve(kPath + QStringLiteral("attiny11_attiny12"), pdf);
    server.serve(kPath + QStringLiteral("attiny11_attiny12.sha256"), digestOf(pdf));
    const QString folder = TestEnv::freshDir(QStringLiteral("ucPDF"));

    const auto first = Datasheet::Decide(QStringLiteral("ATtiny11"), folder, server.baseUrl());
    QCOMPARE(first.action, Datasheet::Action::Download);
    DatasheetDownload dl;
    QSignalSpy done(&dl, &DatasheetDownload::finished);
    dl.start(first.url, first.path);
    QVERIFY(done.wait(10000));
    QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));

    const auto second = Datasheet::Decide(QStringLiteral("ATtiny11"), folder, server.baseUrl());
    QCOMPARE(second.action, Datasheet::Action::Show);
    QCOMPARE(second.path, folder + QStringLiteral("/attiny11_attiny12"));
    QCOMPARE(second.page, 1);
    QCOMPARE(server.requests.count(kPath + QStringLiteral("attiny11_attiny12")), 1);
}

void TstDatasheet::cancelLeavesNothing()
{
    // A server that accepts and never answers: the download hangs until cancelled.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    const QString folder = TestEnv::freshDir(QStringLiteral("ucPDF"));
    DatasheetDownload dl;
    QSignalSpy done(&dl, &DatasheetDownload::finished);
    dl.start(Datasheet::DownloadUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()), QStringLiteral("atmega8.pdf")),
             folder + QStringLiteral("/atmega8.pdf"));
    QTRY_VERIFY(silent.hasPendingConnections() || dl.running());
    dl.cancel();
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).toBool(), false);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
}

// A server that takes the connection and never answers is given up once it has been silent for the
// stall limit; one that sends slowly but steadily is not, however long the whole transfer takes.
void TstDatasheet::stalledServerIsGivenUp()
{
    const QByteArray pdf = pdfWithHeading();
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    bool trickle = false;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = server.nextPendingConnection()) {
            if (!trickle)
                continue; // silent: the request is read by nobody
            connect(s, &QTcpSocket::readyRead, s, [s, pdf] {
                const QByteArray request = s->readAll();
                if (!request.startsWith("GET ") || request.contains(".sha256")) {
                    s->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    s->disconnectFromHost();
                    return;
                }
                s->write("HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(pdf.size()) + "\r\nConnection: close\r\n\r\n");
                // Eight pieces, 150 ms apart: more than the stall limit in all, never silent that long.
                auto *t = new QTimer(s);
                auto sent = std::make_shared<int>(0);
                connect(t, &QTimer::timeout, s, [s, t, pdf, sent] {
                    const int piece = (pdf.size() + 7) / 8;
                    s->write(pdf.mid(*sent, piece));
                    *sent += piece;
                    if (*sent >= pdf.size()) {
                        t->stop();
                        s->disconnectFromHost();
                    }
                });
                t->start(150);
            });
        }
    });
    for (bool slowButSteady : {false, true}) {
        trickle = slowButSteady;
        const QString folder = TestEnv::freshDir(QStringLiteral("ucPDF"));
        DatasheetDownload dl;
        dl.setStallTimeout(400);
        QSignalSpy done(&dl, &DatasheetDownload::finished);
        QElapsedTimer t;
        t.start();
        dl.start(Datasheet::DownloadUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()), QStringLiteral("atmega8.pdf")),
                 folder + QStringLiteral("/atmega8.pdf"));
        QVERIFY(done.wait(10000));
        if (slowButSteady) {
            QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));
            QVERIFY(t.elapsed() > 800);
            QCOMPARE(TestEnv::readFile(folder + QStringLiteral("/atmega8.pdf")), pdf);
        } else {
            QCOMPARE(done.at(0).at(0).toBool(), false);
            QCOMPARE(done.at(0).at(1).toString(),
                     QStringLiteral("atmega8.pdf could not be downloaded: the server sent nothing for 0.4 seconds"));
            QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
        }
    }
}

TV_TEST_MAIN(TstDatasheet, QGuiApplication)
#include "tst_datasheet.moc"
