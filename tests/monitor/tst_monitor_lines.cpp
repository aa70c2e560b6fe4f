// The monitor's readers of what a target and a peer send: plotter lines, the scrollback's line
// ends and bound, and the messages on the port's yield socket.
#include "MonitorScrollback.h"
#include "MonitorTypes.h"
#include "PlotLine.h"
#include "PortYield.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QtTest>

using Samples = QList<QPair<QString, double>>;
// Each pair is a series name and its value; unnamed columns are expected under their 1-based
// position written as text.
Q_DECLARE_METATYPE(Samples)

class TestMonitorLines : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void plotLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Samples>("values");
        // A rejected line yields none: one bad token drops every value on the line, as the "1 2
        // ok" row shows.
        const Samples none;
        QTest::newRow("columns by spaces") << "1 2.5 -3" << Samples{{"1", 1}, {"2", 2.5}, {"3", -3}};
        QTest::newRow("commas, tabs and runs of them") << "4,\t5 ,, 6\r\n" << Samples{{"1", 4}, {"2", 5}, {"3", 6}};
        QTest::newRow("named values") << "temp:21.5 rpm:1200" << Samples{{"temp", 21.5}, {"rpm", 1200}};
        // The unnamed 7 takes series "1" by its position; 1e3 is read as 1000.
        QTest::newRow("named and unnamed mixed") << "7 b:1e3" << Samples{{"1", 7}, {"b", 1000}};
        QTest::newRow("a banner is text") << "app running" << none;
        QTest::newRow("one word among numbers is text") << "1 2 ok" << none;
        QTest::newRow("empty line") << "   " << none;
        QTest::newRow("no value after the name") << "a:" << none;
        QTest::newRow("no name before the colon") << ":5" << none;
        QTest::newRow("a name twice") << "a:1 a:2" << none;
        // The unnamed 5 already owns series "1", so a named "1" collides with it just as a
        // repeated name does.
        QTest::newRow("a name that is a column's number") << "5 1:2" << none;
        QTest::newRow("not finite") << "inf 1" << none;
        QTest::newRow("hex is text") << "0x10" << none;
        // MaxValues + 1 tokens: the line is dropped whole, not cut down to the limit.
        QTest::newRow("too many values") << QString("1 ").repeated(PlotLine::MaxValues + 1) << none;
    }
    void plotLine()
    {
        QFETCH(QString, line);
        QFETCH(Samples, values);
        Samples got;
        for (const PlotLine::Value &v : PlotLine::parse(line))
            got << qMakePair(v.series, v.value);
        QCOMPARE(got, values);
    }

    // Line ends fall anywhere in the chunks a port delivers.
    void scrollbackLineEnds_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("open");
        QTest::newRow("LF") << QStringList{"a\nb\n"} << QStringList{"a", "b"} << false;
        // The CR ending one chunk and the LF opening the next make a single line end, with no
        // empty line between "a" and "b".
        QTest::newRow("CR LF split between chunks") << QStringList{"a\r", "\nb\r\n"} << QStringList{"a", "b"} << false;
        QTest::newRow("lone CR") << QStringList{"a\rb\r"} << QStringList{"a", "b"} << false;
        QTest::newRow("empty lines kept") << QStringList{"a\n\n\r\n"} << QStringList{"a", "", ""} << false;
        // Text without a line end stays open and the next chunk continues it ("ab" + "c" = "abc");
        // the final "d" is still open.
        QTest::newRow("open last line continues") << QStringList{"ab", "c\nd"} << QStringList{"abc", "d"} << true;
    }
    void scrollbackLineEnds()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, lines);
        QFETCH(bool, open);
        MonitorScrollback s;
        for (const QString &c : chunks)
            s.append(c, 1);
        QStringList got;
        for (const MonitorScrollback::Line &l : s.lines())
            got << l.text;
        QCOMPARE(got, lines);
        QCOMPARE(s.lastLineOpen(), open);
    }

    void scrollbackIsBounded()
    {
        MonitorScrollback s(3);
        for (int i = 0; i < 10; ++i)
            s.append(QStringLiteral("line %1\n").arg(i), 100 + i);
        QCOMPARE(int(s.lines().size()), 3);
        QCOMPARE(s.lines().front().text, QStringLiteral("line 7"));
        QCOMPARE(s.lines().front().time, qint64(107));
        QCOMPARE(s.dropped(), qint64(7));
        s.setMaxLines(1);
        QCOMPARE(s.lines().front().text, QStringLiteral("line 9"));
        // A flood without line ends is cut into lines, never one line of everything.
        MonitorScrollback flood(100);
        // 2.5 × MaxLineChars with no line end: two full lines of MaxLineChars and a half-length
        // third left open.
        flood.append(QString(MonitorScrollback::MaxLineChars * 5 / 2, QLatin1Char('x')), 1);
        QCOMPARE(int(flood.lines().size()), 3);
        QCOMPARE(flood.lines().front().text.size(), MonitorScrollback::MaxLineChars);
        QVERIFY(flood.lastLineOpen());
    }

    void lineEnds()
    {
        // The result is read with * and tested with !, so an unknown name such as "lfcr" gives an
        // empty result; "none" is valid and adds no bytes.
        QCOMPARE(Monitor::lineEndBytes(*Monitor::lineEndFromName("CRLF")), QByteArray("\r\n"));
        QCOMPARE(Monitor::lineEndBytes(*Monitor::lineEndFromName("none")), QByteArray());
        QVERIFY(!Monitor::lineEndFromName("lfcr"));
    }

    void yieldMessages_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("pid");
        QTest::addColumn<QString>("text");
        const int invalid = int(PortYield::Kind::Invalid);
        // A message is the TVY1 tag and a keyword; YIELD adds a positive pid and the job's text,
        // its inner spaces kept.
        QTest::newRow("yield") << QByteArray("TVY1 YIELD 4242 chip check") << int(PortYield::Kind::Yield) << qint64(4242) << "chip check";
        QTest::newRow("yielded with CR") << QByteArray("TVY1 YIELDED\r") << int(PortYield::Kind::Yielded) << qint64(0) << "";
        QTest::newRow("refused") << QByteArray("TVY1 REFUSED busy here") << int(PortYield::Kind::Refused) << qint64(0) << "busy here";
        QTest::newRow("done") << QByteArray("TVY1 DONE") << int(PortYield::Kind::Done) << qint64(0) << "";
        QTest::newRow("no tag") << QByteArray("YIELD 1 upload") << invalid << qint64(0) << "";
        // Anything off the exact form is Kind::Invalid with pid 0 and empty text, never a partly
        // read message.
        QTest::newRow("another version") << QByteArray("TVY2 DONE") << invalid << qint64(0) << "";
        QTest::newRow("done with words after it") << QByteArray("TVY1 DONE now") << invalid << qint64(0) << "";
        QTest::newRow("yield without a job") << QByteArray("TVY1 YIELD 12") << invalid << qint64(0) << "";
        QTest::newRow("signed pid") << QByteArray("TVY1 YIELD -5 upload") << invalid << qint64(0) << "";
        QTest::newRow("pid zero") << QByteArray("TVY1 YIELD 0 upload") << invalid << qint64(0) << "";
        // An escape sequence in the job text, or bytes that are not valid UTF-8, invalidate the
        // whole message.
        QTest::newRow("control bytes in the job") << QByteArray("TVY1 YIELD 7 up\x1b[2Jload") << invalid << qint64(0) << "";
        QTest::newRow("broken UTF-8") << QByteArray("TVY1 REFUSED \xff\xfe") << invalid << qint64(0) << "";
        QTest::newRow("too long") << QByteArray("TVY1 REFUSED ") + QByteArray(PortYield::MaxLine, 'x') << invalid << qint64(0) << "";
    }
    void yieldMessages()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, kind);
        QFETCH(qint64, pid);
        QFETCH(QString, text);
        const PortYield::Message m = PortYield::parse(line);
        QCOMPARE(int(m.kind), kind);
        QCOMPARE(m.pid, pid);
        QCOMPARE(m.text, text);
    }

    void yieldMessagesRoundTrip()
    {
        // What we send reads back, whatever a job's name holds.
        const PortYield::Message m = PortYield::parse(PortYield::yield(99, "up\nload").chopped(1));
        // yield() ends its line with a newline that chopped(1) strips before parse; the newline
        // inside the job name comes back as a space, so a name cannot split one message into two.
        QCOMPARE(int(m.kind), int(PortYield::Kind::Yield));
        QCOMPARE(m.text, QStringLiteral("up load"));
        PortYield::LineReader r;
        // LineReader keeps a partial line between feeds and returns complete ones without their
        // LF, holding "TVY1 DO" for a later feed.
        QCOMPARE(r.feed("TVY1 YIE"), QList<QByteArray>{});
        QCOMPARE(r.feed("LDED\nTVY1 DO"), QList<QByteArray>{"TVY1 YIELDED"});
        QVERIFY(!r.overflow());
        PortYield::LineReader flood;
        // A line past MaxLine sets overflow, after which even the well-formed "TVY1 DONE" that
        // follows is not returned.
        flood.feed(QByteArray(PortYield::MaxLine + 1, 'x'));
        QVERIFY(flood.overflow());
        QCOMPARE(flood.feed("\nTVY1 DONE\n"), QList<QByteArray>{});
    }
};

TV_TEST_MAIN(TestMonitorLines, QCoreApplication)
#include "tst_monitor_lines.moc"
