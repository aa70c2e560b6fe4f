#include "HttpTestServer.h"
#include "TestEnv.h"
#include "UpdateCheck.h"

#include <QCoreApplication>
#include <QSignalSpy>

class TestUpdateCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data()
    {
        QTest::addColumn<QByteArray>("served"); // empty: not served (404); null: connection dropped
        QTest::addColumn<bool>("newer");
        QTest::addColumn<bool>("failed");
        QTest::newRow("newer build") << QByteArray("0.1.0.2\r\n") << true << false;
        QTest::newRow("newer minor") << QByteArray("0.2") << true << false;
        QTest::newRow("same") << QByteArray("0.1.0.1") << false << false;
        QTest::newRow("older") << QByteArray("0.0.9.9") << false << false;
        QTest::newRow("not a version") << QByteArray("<html>oops</html>") << false << true;
        QTest::newRow("markup after the number") << QByteArray("9.1<img src=x>") << true << false;
        QTest::newRow("missing file") << QByteArray("") << false << true;
        QTest::newRow("dropped connection") << QByteArray() << false << true;
    }
    void answers()
    {
        QFETCH(QByteArray, served);
        QFETCH(bool, newer);
        QFETCH(bool, failed);
        HttpTestServer server;
        QVERIFY(server.isListening());
        if (served.isNull() || !served.isEmpty())
            server.serve(QStringLiteral("/torvane/version.txt"), served);
        UpdateCheck check;
        QSignalSpy done(&check, &UpdateCheck::finished);
        check.check(server.baseUrl() + QStringLiteral("/"), QStringLiteral("0.1.0.1"));
        QVERIFY(done.wait(10000));
        QCOMPARE(done.first().at(0).toBool(), newer);
        QCOMPARE(!done.first().at(2).toString().isEmpty(), failed);
        QVERIFY2(!done.first().at(1).toString().contains('<'), "only the number is passed on");
        // A dropped connection may be tried once more by the network layer.
        QVERIFY(!server.requests.isEmpty());
        QCOMPARE(server.requests.filter(QStringLiteral("/torvane/version.txt")).size(), server.requests.size());
    }

    // No server, or an address the downloads refuse (a password in it): no request is made.
    void noServerNoRequest_data()
    {
        QTest::addColumn<QString>("address"); // %1: the test server's port
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("user and password") << QStringLiteral("http://user:secret@127.0.0.1:%1");
        QTest::newRow("query") << QStringLiteral("http://127.0.0.1:%1/?x=1");
    }
    void noServerNoRequest()
    {
        QFETCH(QString, address);
        HttpTestServer server;
        QVERIFY(server.isListening());
        server.serve(QStringLiteral("/torvane/version.txt"), "9.9.9.9");
        UpdateCheck check;
        QSignalSpy done(&check, &UpdateCheck::finished);
        check.check(address.contains(QLatin1String("%1")) ? address.arg(server.serverPort()) : address, QStringLiteral("0.1.0.1"));
        QVERIFY(done.count() == 1 || done.wait(10000));
        QVERIFY(!done.first().at(0).toBool());
        QVERIFY(!done.first().at(2).toString().isEmpty());
        QVERIFY(server.requests.isEmpty());
    }
};

TV_TEST_MAIN(TestUpdateCheck, QCoreApplication)
#include "tst_updatecheck.moc"
