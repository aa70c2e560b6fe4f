// The serial monitor and plotter tabs of the real window, driven by keys and clicks: a stream
// standing in for the port, a pseudo-terminal typed in by its path, and the simulated chip whose
// port the monitor lends to F9, to `torvane-cli upload` of a second process, and waits for when
// it is opened during an upload.
#include "AppBuild.h"
#include "HardwareArbiter.h"
#include "MonitorPane.h"
#include "MonitorSession.h"
#include "PlotLine.h"
#include "PlotterView.h"
#include "PopupComboBox.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "SimTarget.h"
#include "SocatPair.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "TTvBootload.h"
#include "TestEnv.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {
// The counter program with its tag, built by the real avr-gcc below TvBoot. `padKiB` more of
// flash is filled with data records, so its upload lasts long enough to be caught running.
QString counterHex(const QString &tag, int padKiB = 0)
{
    const QString base = TestEnv::home() + QStringLiteral("/counter-") + tag;
    QByteArray err = runTool(QStringLiteral("avr-gcc"), {"-mmcu=atmega328p", "-Os", "-DF_CPU=16000000UL",
                                                        QStringLiteral("-DTAG=\"%1\"").arg(tag), "-o", base + ".elf",
                                                        QStringLiteral(MONITOR_FIXTURES "/counter.c")});
    if (err.isEmpty())
        err = runTool(QStringLiteral("avr-objcopy"), {"-O", "ihex", "-R", ".eeprom", base + ".elf", base + ".hex"});
    if (!err.isEmpty()) {
        qWarning("%s", err.constData());
        return QString();
    }
    if (padKiB > 0) {
        QByteArray hex = TestEnv::readFile(base + ".hex");
        const qsizetype eof = hex.indexOf(":00000001FF");
        QByteArray records;
        for (int at = 0x2000; at < 0x2000 + padKiB * 1024; at += 16) {
            QByteArray rec;
            rec.append(char(16)).append(char(at >> 8)).append(char(at & 0xff)).append(char(0));
            rec.append(QByteArray(16, char(0x5A)));
            quint8 sum = 0;
            for (char c : rec)
                sum += quint8(c);
            rec.append(char(quint8(-sum)));
            records += ':' + rec.toHex().toUpper() + "\r\n";
        }
        hex.insert(eof, records);
        TestEnv::writeFile(base + ".hex", hex);
    }
    return base + ".hex";
}

QString shown(TForm1 *w) { return w->Monitor->mMonitor->toPlainText(); }

// Typed character by character, Polish letters and symbols included (keyClicks takes Latin-1).
void typeText(QWidget *field, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Types into a widget as a user does: everything selected, then the new text.
void typeInto(QWidget *field, const QString &text)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, text);
}

// Opens the monitor on a port at a speed, by keys.
void openByKeys(TForm1 *w, const QString &port, const QString &speed)
{
    MonitorPane *m = w->Monitor;
    QTest::keyClick(w, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    typeInto(m->cbBaud->lineEdit(), speed);
    typeInto(m->cbPort->lineEdit(), port);
    QTest::keyClick(m->cbPort->lineEdit(), Qt::Key_Return);
}

struct Cli {
    QProcess proc;
    QByteArray err;
    qint64 pid = 0;
    Cli(const QStringList &args)
    {
        QObject::connect(&proc, &QProcess::readyReadStandardError, [this] { err += proc.readAllStandardError(); });
        proc.start(QStringLiteral(TORVANE_CLI), args);
        proc.waitForStarted();
        pid = proc.processId();
    }
    ~Cli()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(3000);
        }
    }
};
} // namespace

class TestMonitorWindow : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;

    // A window whose project uploads `hex` through TvBoot on the simulated chip's port, with the
    // monitor open on that port and the first program's lines in it.
    std::unique_ptr<TForm1> monitoring(SimTarget &sim, const QString &hex, const QString &running)
    {
        const QString d = WindowFixture::project(QStringLiteral("counter"),
                                                 "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=TvBoot RS232\r\n");
        QDir().mkpath(d + QStringLiteral("/Release"));
        QFile::copy(hex, d + QStringLiteral("/Release/counter.hex"));
        auto w = WindowFixture::start();
        if (!w)
            return nullptr;
        w->OpenMainProject(d);
        w->settings()->setValue(Setting::Comport, sim.port());
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        openByKeys(w.get(), sim.port(), QStringLiteral("115200"));
        // TvBoot waits 3 s before it starts the program.
        if (!QTest::qWaitFor([&] { return shown(w.get()).contains(running + QStringLiteral(" 3 n:3")); }, 20000)) {
            qWarning("%s", qPrintable(shown(w.get())));
            return nullptr;
        }
        return w;
    }

    // The status lines of the pause and the reopening after `running` was replaced by the
    // program tagged v2, and its first line in the view; the reopening within 300 ms by the
    // monitor's own clock, the line on screen promptly after the job's end.
    void checkComeback(TForm1 *w, SimTarget &sim, qint64 pid, qint64 jobEnded, qint64 *v2Shown)
    {
        QTRY_VERIFY_WITH_TIMEOUT(*v2Shown >= 0, 5000);
        const QString text = shown(w);
        const qsizetype paused = text.indexOf(QStringLiteral("-- paused for upload (upload of process %1)").arg(pid));
        QVERIFY2(paused >= 0, qPrintable(text.right(3000)));
        const QRegularExpressionMatch back =
            QRegularExpression(QStringLiteral("-- reopened %1 after the upload \\((\\d+) ms\\)").arg(QRegularExpression::escape(sim.port())))
                .match(text, paused);
        QVERIFY2(back.hasMatch(), qPrintable(text.right(3000)));
        QVERIFY2(back.captured(1).toInt() <= 300, qPrintable(back.captured(0)));
        QVERIFY(text.indexOf(QStringLiteral("v2 "), back.capturedEnd()) > 0);
        qInfo("the program's first line was on screen %lld ms after the job's end", *v2Shown - jobEnded);
        QVERIFY2(*v2Shown - jobEnded <= 2000, qPrintable(QString::number(*v2Shown - jobEnded)));
        QCOMPARE(w->Monitor->session()->state(), Monitor::State::Open);
    }

    // Notes when a line tagged v2 first reaches the view.
    static void watchForV2(TForm1 *w, const QElapsedTimer &clock, qint64 *at)
    {
        QObject::connect(w->Monitor->mMonitor->document(), &QTextDocument::contentsChanged, w, [w, &clock, at] {
            if (*at < 0 && w->Monitor->mMonitor->document()->lastBlock().previous().text().startsWith(QLatin1String("v2 ")))
                *at = clock.elapsed();
        });
    }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        QDir().mkpath(WindowFixture::dataDir());
    }
    void cleanup()
    {
        delete prompts;
        prompts = nullptr;
    }

    // The simulator's seam: a stream takes the port's place, its bytes are drawn and plotted,
    // the send line goes to it with the chosen line end and its history comes back with Up/Down.
    void streamStandsInForThePort()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        QVERIFY(w->BottomTabs->currentWidget() != m->monitorBox());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(w->BottomTabs->currentWidget(), m->monitorBox());
        QVERIFY(m->cbPort->lineEdit()->hasFocus());

        QSignalSpy sent(m, &MonitorPane::streamSend);
        m->attachStream(QStringLiteral("simulated ATmega328P, UART0"));
        QCOMPARE(m->cbPort->currentText(), QStringLiteral("simulated ATmega328P, UART0"));
        QVERIFY(!m->cbPort->isEnabled() && !m->btnOpen->isEnabled());
        // "zażółć" with its "ż" cut between two chunks, then plotter lines of both kinds.
        const QByteArray text = QByteArray("za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\r\n");
        m->streamReceived(text.left(3));
        m->streamReceived(text.mid(3) + "1 2.5\r\n");
        m->streamReceived("t:3,u:-4\r\nbanner 7\r\n");
        QTRY_VERIFY(shown(w.get()).contains(QStringLiteral("zażółć\n1 2.5\nt:3,u:-4\nbanner 7\n")));
        QCOMPARE(m->Plotter->seriesNames(), (QStringList{"1", "2", "t", "u"}));
        double last = 0;
        QCOMPARE(m->Plotter->samples(QStringLiteral("u"), &last), 1);
        QCOMPARE(last, -4.0);

        m->focusPane();
        QVERIFY(m->edSend->hasFocus());
        QTest::keyClicks(m->edSend, QStringLiteral("ping"));
        QTest::keyClick(m->edSend, Qt::Key_Return);
        m->cbLineEnd->setFocus();
        QTest::keyClick(m->cbLineEnd, Qt::Key_End); // CR LF
        typeText(m->edSend, QStringLiteral("żółw"));
        QTest::keyClick(m->edSend, Qt::Key_Return);
        QCOMPARE(sent.count(), 2);
        QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("ping\n"));
        QCOMPARE(sent.at(1).at(0).toByteArray(), QByteArray("\xc5\xbc\xc3\xb3\xc5\x82w\r\n"));
        // Sent lines come back with Up, newest first, and Down goes past the newest to empty.
        for (const auto &[key, expected] : QList<QPair<Qt::Key, QString>>{
                 {Qt::Key_Up, "żółw"}, {Qt::Key_Up, "ping"}, {Qt::Key_Up, "ping"}, {Qt::Key_Down, "żółw"}, {Qt::Key_Down, ""}}) {
            QTest::keyClick(m->edSend, key);
            QCOMPARE(m->edSend->text(), expected);
        }
        // The settings' code page: a character it cannot write is refused and the line stays.
        m->cbEncoding->setFocus();
        QTest::keyClick(m->cbEncoding, Qt::Key_End);
        QCOMPARE(m->cbEncoding->currentText(), QStringLiteral("Windows-1250"));
        m->streamReceived("\xb3\xf3" "d\x9f\r\n"); // "łódź"
        QTRY_VERIFY2(shown(w.get()).contains(QStringLiteral("łódź\n")), qPrintable(shown(w.get())));
        typeText(m->edSend, QStringLiteral("€ and ✓"));
        QTest::keyClick(m->edSend, Qt::Key_Return);
        QCOMPARE(sent.count(), 2);
        QVERIFY2(m->lbState->text().contains(QLatin1String("cannot write")), qPrintable(m->lbState->text()));
        QCOMPARE(m->edSend->text(), QStringLiteral("€ and ✓"));

        m->detachStream(QStringLiteral("simulation ended"));
        QCOMPARE(m->lbState->text(), QStringLiteral("simulation ended"));
        QVERIFY(m->cbPort->isEnabled() && m->btnOpen->isEnabled());
        QVERIFY(shown(w.get()).endsWith(QStringLiteral("-- simulation ended\n")));
    }

    // A full view read from the top by keys: Ctrl+Home stays at the oldest lines kept while new
    // lines push old ones out, and Ctrl+End follows again.
    void fullViewReadFromTheTop()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        w->settings()->setValue(Setting::MonitorScrollbackLines, 300);
        m->setSettings(w->settings());
        QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        m->attachStream(QStringLiteral("simulated ATmega328P, UART0"));
        QByteArray lines;
        for (int i = 0; i < 400; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        m->streamReceived(lines);
        QTRY_VERIFY(shown(w.get()).endsWith(QLatin1String("line 399\n")));
        QScrollBar *bar = m->mMonitor->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        auto topLine = [m] { return m->mMonitor->cursorForPosition(QPoint(2, 2)).block().text(); };

        m->mMonitor->setFocus();
        QTest::keyClick(m->mMonitor, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(bar->value(), 0);
        QTRY_VERIFY(!m->lbScrollPaused->isHidden());
        for (int i = 400; i < 410; ++i) {
            m->streamReceived("line " + QByteArray::number(i) + "\r\n");
            QTRY_VERIFY(shown(w.get()).endsWith(QStringLiteral("line %1\n").arg(i)));
            QVERIFY2(bar->value() < bar->maximum() / 2, qPrintable(QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum())));
            QVERIFY2(topLine().section(QLatin1Char(' '), 1).toInt() <= i - 290, qPrintable(topLine()));
        }
        QVERIFY(!m->lbScrollPaused->isHidden());
        QTest::keyClick(m->mMonitor, Qt::Key_End, Qt::ControlModifier);
        QTRY_VERIFY(m->lbScrollPaused->isHidden());
        m->streamReceived("last\r\n");
        QTRY_VERIFY(shown(w.get()).endsWith(QLatin1String("last\n")));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(m->lbScrollPaused->isHidden());
        m->detachStream(QStringLiteral("simulation ended"));
    }

    // A pseudo-terminal typed in by its path: its lines, time stamps and hex drawn anew from what
    // came, a line sent, autoscroll that waits while the user reads above, the log, a flood that
    // the view keeps to the scrollback's length, and Clear.
    void typedPortByKeys()
    {
        SocatPair pair;
        QVERIFY2(pair.start(TestEnv::freshDir("ptys")), qPrintable(pair.error()));
        const int target = pair.writeEnd();
        QVERIFY(target >= 0);
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        w->settings()->setValue(Setting::MonitorScrollbackLines, 300);
        m->setSettings(w->settings());

        QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        typeInto(m->cbBaud->lineEdit(), QStringLiteral("fast"));
        typeInto(m->cbPort->lineEdit(), pair.b());
        QTest::keyClick(m->cbPort->lineEdit(), Qt::Key_Return);
        QCOMPARE(m->lbState->text(), QStringLiteral("\"fast\" is not a speed: give the baud rate as a number"));
        typeInto(m->cbBaud->lineEdit(), QStringLiteral("1 000 000"));
        QTest::mouseClick(m->btnOpen, Qt::LeftButton);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("opened %1 at 1000000 baud").arg(pair.b()));
        QCOMPARE(m->btnOpen->text(), QStringLiteral("Close"));
        QVERIFY(!m->cbPort->isEnabled());

        QCOMPARE(::write(target, "line one\r\nline\ttwo\x07\r\n", 21), ssize_t(21));
        QTRY_VERIFY(shown(w.get()).endsWith(QStringLiteral("line one\nline\ttwo\u2407\n")));
        QTest::mouseClick(m->cbxTimestamps, Qt::LeftButton);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] line one\n\\[[0-9:.]+\\] line\ttwo"))
                     .match(shown(w.get()))
                     .hasMatch(),
                 qPrintable(shown(w.get())));
        QTest::mouseClick(m->cbxHex, Qt::LeftButton);
        QVERIFY2(shown(w.get()).contains(QLatin1String("] 6C 69 6E 65 20 6F 6E 65 0D 0A 6C 69 6E 65 09 74\n[")), qPrintable(shown(w.get())));
        QTest::mouseClick(m->cbxHex, Qt::LeftButton);
        QTest::mouseClick(m->cbxTimestamps, Qt::LeftButton);
        QCOMPARE(shown(w.get()), QStringLiteral("line one\nline\ttwo\u2407\n"));

        m->edSend->setFocus();
        QTest::keyClicks(m->edSend, QStringLiteral("AT"));
        QTest::keyClick(m->edSend, Qt::Key_Return);
        QByteArray got;
        QVERIFY(QTest::qWaitFor([&] {
            pollfd p{target, POLLIN, 0};
            char buf[64];
            if (::poll(&p, 1, 0) > 0) {
                const ssize_t n = ::read(target, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
            return got.size() >= 3;
        }));
        QCOMPARE(got, QByteArray("AT\n"));

        // The log keeps every byte, whatever the view shows.
        const QString log = TestEnv::home() + QStringLiteral("/monitor.log");
        prompts->fileAnswers << log;
        QTest::mouseClick(m->btnLog, Qt::LeftButton);
        QTRY_VERIFY(m->lbState->text().startsWith(QLatin1String("logging to")));

        // A flood of lines: the view holds the scrollback's length and follows the end.
        QByteArray flood;
        for (int i = 0; i < 2000; ++i)
            flood += "flood line " + QByteArray::number(i) + "\r\n";
        QCOMPARE(::write(target, flood.constData(), size_t(flood.size())), ssize_t(flood.size()));
        QTRY_VERIFY(shown(w.get()).endsWith(QLatin1String("flood line 1999\n")));
        QVERIFY(m->mMonitor->document()->blockCount() <= 301);
        QScrollBar *bar = m->mMonitor->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Scrolled up to read, the view stays among the lines being read while lines come and
        // old ones go off the top, and follows again at the end.
        QWheelEvent up(QPointF(20, 20), m->mMonitor->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, 1200),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m->mMonitor->viewport(), &up);
        QVERIFY(bar->value() < bar->maximum());
        const int reading = m->mMonitor->cursorForPosition(QPoint(2, 2)).block().text().section(QLatin1Char(' '), 2).toInt();
        QVERIFY(reading > 1900 && reading < 1990);
        QCOMPARE(::write(target, "more\r\n", 6), ssize_t(6));
        QTRY_VERIFY(shown(w.get()).endsWith(QLatin1String("more\n")));
        QVERIFY(qAbs(m->mMonitor->cursorForPosition(QPoint(2, 2)).block().text().section(QLatin1Char(' '), 2).toInt() - reading) <= 1);
        QVERIFY(bar->value() < bar->maximum());
        QVERIFY(!m->lbScrollPaused->isHidden());
        QWheelEvent down(QPointF(20, 20), m->mMonitor->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -12000),
                         Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m->mMonitor->viewport(), &down);
        QCOMPARE(::write(target, "again\r\n", 7), ssize_t(7));
        QTRY_VERIFY(shown(w.get()).endsWith(QLatin1String("again\n")));
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(m->lbScrollPaused->isHidden());

        QTest::mouseClick(m->btnLog, Qt::LeftButton);
        QTRY_VERIFY(m->lbState->text().startsWith(QLatin1String("log ")));
        QCOMPARE(TestEnv::readFile(log), flood + "more\r\nagain\r\n");

        // Save writes what the scrollback holds; a file that cannot be written says so.
        const QString saved = TestEnv::home() + QStringLiteral("/saved.txt");
        prompts->fileAnswers << saved << TestEnv::home() + QStringLiteral("/no/such/folder/x.txt");
        QTest::mouseClick(m->btnSave, Qt::LeftButton);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("saved 300 lines to %1").arg(saved));
        const QByteArray text = TestEnv::readFile(saved);
        QVERIFY(text.endsWith("flood line 1999\nmore\nagain\n"));
        QCOMPARE(text.count('\n'), 300);
        QTest::mouseClick(m->btnSave, Qt::LeftButton);
        QTRY_VERIFY(!prompts->messageTexts().isEmpty() && prompts->messageTexts().last().startsWith(QLatin1String("cannot save")));

        QTest::mouseClick(m->btnClear, Qt::LeftButton);
        QCOMPARE(shown(w.get()), QString());
        QVERIFY(m->session()->scrollback().lines().empty());
        QTest::mouseClick(m->btnOpen, Qt::LeftButton);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("closed %1").arg(pair.b()));
        QVERIFY(m->cbPort->isEnabled());
    }

    // The simulator's stream logged: each line is in the file as soon as it came, not when the
    // log is stopped, and the log ends with the stream.
    void streamLogFollowsTheLines()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        m->attachStream(QStringLiteral("simulated ATmega328P, UART0"));
        const QString log = TestEnv::home() + QStringLiteral("/sim.log");
        prompts->fileAnswers << log;
        QTest::mouseClick(m->btnLog, Qt::LeftButton);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("logging to %1").arg(log));
        m->streamReceived("first line\r\n");
        QTRY_COMPARE(TestEnv::readFile(log), QByteArray("first line\r\n"));
        m->streamReceived("sec");
        m->streamReceived("ond\r\n");
        QTRY_COMPARE(TestEnv::readFile(log), QByteArray("first line\r\nsecond\r\n"));
        QVERIFY(m->btnLog->isChecked());
        m->detachStream(QStringLiteral("simulation ended"));
        QTRY_VERIFY(!m->btnLog->isChecked());
        m->streamReceived("after the end\r\n");
        QCOMPARE(TestEnv::readFile(log), QByteArray("first line\r\nsecond\r\n"));
    }

    // With the focus in the port field (Ctrl+Shift+M), a typed port opens on Enter; Ctrl+C in
    // the view copies the view's selection.
    void portByEnterAndCopyFromTheView()
    {
        SocatPair pair;
        QVERIFY2(pair.start(TestEnv::freshDir("ptys")), qPrintable(pair.error()));
        const int target = pair.writeEnd();
        QVERIFY(target >= 0);
        const QString d = WindowFixture::project(QStringLiteral("copy"), "[project]\r\nmcu=atmega328p\r\n");
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        // The editor holds a selection of its own: Copy must not take that one.
        w->OpenMainProject(d);
        QVERIFY(w->Editor->OpenFileInEditor(d + QStringLiteral("/main.c")));
        QVERIFY(w->Editor->CurrentEditor);
        w->Editor->CurrentEditor->selectAll();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        typeInto(m->cbBaud->lineEdit(), QStringLiteral("1000000"));
        QTest::keyClick(w.get(), Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
        QWidget *field = QApplication::focusWidget();
        QVERIFY(field == m->cbPort || field == m->cbPort->lineEdit());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, pair.b());
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("opened %1 at 1000000 baud").arg(pair.b()));

        QCOMPARE(::write(target, "alpha\r\nbeta\r\n", 13), ssize_t(13));
        QTRY_VERIFY(shown(w.get()).endsWith(QStringLiteral("alpha\nbeta\n")));
        QApplication::clipboard()->setText(QStringLiteral("left alone"));
        QTest::mouseClick(m->mMonitor->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
        QTRY_VERIFY(m->mMonitor->hasFocus());
        QTest::keyClick(m->mMonitor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(m->mMonitor, Qt::Key_Up, Qt::ShiftModifier);
        QTest::keyClick(m->mMonitor, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("beta\n"));
        QTest::mouseClick(m->btnOpen, Qt::LeftButton);
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("closed %1").arg(pair.b()));
    }

    // The device behind the open port goes away and comes back: the pane says so at once and
    // shows the device's lines again without the user opening it anew.
    void aLostPortIsReopenedWhenBack()
    {
        const QString folder = TestEnv::freshDir("ptys");
        auto pair = std::make_unique<SocatPair>();
        QVERIFY2(pair->start(folder), qPrintable(pair->error()));
        auto w = WindowFixture::start();
        QVERIFY(w);
        MonitorPane *m = w->Monitor;
        openByKeys(w.get(), pair->b(), QStringLiteral("1000000"));
        QTRY_COMPARE(m->lbState->text(), QStringLiteral("opened %1 at 1000000 baud").arg(pair->b()));
        const QString port = pair->b();
        pair.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m->lbState->text(), QStringLiteral("lost %1: the device hung up; it is reopened when it is back").arg(port), 5000);
        QCOMPARE(m->btnOpen->text(), QStringLiteral("Close"));
        pair = std::make_unique<SocatPair>();
        QVERIFY2(pair->start(folder), qPrintable(pair->error()));
        QTRY_COMPARE_WITH_TIMEOUT(m->lbState->text(), QStringLiteral("reopened %1: the device is back").arg(port), 5000);
        QCOMPARE(::write(pair->writeEnd(), "back again\r\n", 12), ssize_t(12));
        QTRY_VERIFY(shown(w.get()).endsWith(QStringLiteral("-- reopened %1: the device is back\nback again\n").arg(port)));
    }

    // Every value label on the plotter's left fits its margin: one between the ends can be the
    // widest, and none may run off the left edge.
    void plotterLabelsFit_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("-12345.678 to 0.5") << -12345.678 << 0.5;
        QTest::newRow("-1 to 1") << -1.0 << 1.0;
        QTest::newRow("tiny") << -0.000012345 << 0.0000001;
    }
    void plotterLabelsFit()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        PlotterView v;
        v.resize(480, 240);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        v.addValues({PlotLine::Value{QStringLiteral("1"), low}}, now - 1000);
        v.addValues({PlotLine::Value{QStringLiteral("1"), high}}, now);
        const QImage img = v.grab().toImage();
        const QRgb ground = img.pixel(img.width() - 2, img.height() / 2);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < 3; ++x)
                QVERIFY2(img.pixel(x, y) == ground, qPrintable(QStringLiteral("a label is cut at the left edge (%1, %2)").arg(x).arg(y)));
        }
    }

    // The target bar's port box: the first port found is the default (not "COM1", which names no
    // port here), and a typed device path is chosen with Enter, stored, and kept in the list.
    void targetPortTyped()
    {
        SocatPair pair;
        QVERIFY2(pair.start(TestEnv::freshDir("ptys")), qPrintable(pair.error()));
        const QString d = WindowFixture::project(QStringLiteral("typed"),
                                                 "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=TvBoot RS232\r\n");
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(d);
        w->Target->Choice->ProgrammerChange();
        QComboBox *box = w->Target->Choice->cbTarget;
        const QStringList found = w->Target->serialPortNames();
        QCOMPARE(box->currentText(), found.value(0));
        QCOMPARE(w->Monitor->cbPort->currentText(), found.value(0));

        // The window opens fitted to the test screen (800 px), where the tool bar puts its last
        // widgets into the overflow menu; a wide window shows the port box.
        w->resize(qMax(w->width(), 1600), w->height());
        QTRY_VERIFY(box->isVisible());
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        box->setFocus();
        QWidget *field = QApplication::focusWidget();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, pair.b());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(box->currentText(), pair.b());
        QCOMPARE(w->settings()->stringValue(Setting::Comport), pair.b());
        QCOMPARE(w->Target->Choice->BootPort(), pair.b());
        w->Target->Choice->RefreshPortBox(); // the list read anew, as opening it does
        QVERIFY(box->findText(pair.b()) >= 0);
        QCOMPARE(box->currentText(), pair.b());
        w->Target->Choice->ProgrammerChange();
        QCOMPARE(box->currentText(), pair.b());
    }

    // F9 while the monitor shows the target's lines: the monitor pauses, the upload lands, and
    // the new program's lines follow right after.
    void f9WhileMonitoring()
    {
        const QString v1 = counterHex(QStringLiteral("v1")), v2 = counterHex(QStringLiteral("v2"));
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p"), v1}, false), qPrintable(sim.error()));
        auto w = monitoring(sim, v2, QStringLiteral("v1"));
        QVERIFY(w);
        QElapsedTimer clock;
        clock.start();
        qint64 jobEnded = -1, v2Shown = -1;
        connect(w->Hardware, &HardwareArbiter::busyChanged, w.get(), [&](bool busy) {
            if (!busy)
                jobEnded = clock.elapsed();
        });
        watchForV2(w.get(), clock, &v2Shown);
        // A pseudo-terminal has no DTR to reset the board with: the user sends the program's own
        // way into the bootloader, a "?" without line end, and presses F9.
        MonitorPane *m = w->Monitor;
        m->cbLineEnd->setFocus();
        QTest::keyClick(m->cbLineEnd, Qt::Key_Home);
        m->edSend->setFocus();
        QTest::keyClicks(m->edSend, QStringLiteral("?"));
        QTest::keyClick(m->edSend, Qt::Key_Return);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(w->Console->mConsole->toPlainText().contains(QLatin1String("Verified: the flash holds the image")), 60000);
        QTRY_VERIFY(!w->Hardware->busy());
        checkComeback(w.get(), sim, QCoreApplication::applicationPid(), jobEnded, &v2Shown);
    }

    // The same with the upload from a second program: `torvane-cli upload`.
    void cliUploadWhileMonitoring()
    {
        const QString v1 = counterHex(QStringLiteral("v1")), v2 = counterHex(QStringLiteral("v2"));
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p"), v1}, false), qPrintable(sim.error()));
        auto w = monitoring(sim, v1, QStringLiteral("v1"));
        QVERIFY(w);
        QElapsedTimer clock;
        clock.start();
        qint64 jobEnded = -1, v2Shown = -1;
        watchForV2(w.get(), clock, &v2Shown);
        Cli upload({"upload", "--port", sim.port(), "--baud", "115200", "--hex", v2});
        QObject::connect(&upload.proc, &QProcess::finished, [&] { jobEnded = clock.elapsed(); });
        QTRY_VERIFY_WITH_TIMEOUT(jobEnded >= 0, 60000);
        QVERIFY2(upload.proc.exitCode() == 0, upload.err.constData());
        checkComeback(w.get(), sim, upload.pid, jobEnded, &v2Shown);
    }

    // Opened while an upload of another program holds the port, the monitor waits, then shows
    // the new program's output.
    void openedDuringAnUploadWaits()
    {
        const QString v2 = counterHex(QStringLiteral("v2"), 16);
        QVERIFY(!v2.isEmpty());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        auto w = WindowFixture::start();
        QVERIFY(w);
        Cli upload({"upload", "--port", sim.port(), "--baud", "115200", "--hex", v2});
        QTRY_VERIFY2_WITH_TIMEOUT(upload.err.contains("upload of "), upload.err.constData(), 20000);
        QVERIFY2(upload.proc.state() == QProcess::Running, upload.err.constData());
        openByKeys(w.get(), sim.port(), QStringLiteral("115200"));
        QTRY_COMPARE(w->Monitor->lbState->text(),
                     QStringLiteral("waiting for %1: in use by another Torvane program (process %2)").arg(sim.port()).arg(upload.pid));
        QCOMPARE(w->Monitor->session()->state(), Monitor::State::Waiting);
        QVERIFY(upload.proc.waitForFinished(60000));
        QVERIFY2(upload.proc.exitCode() == 0, upload.err.constData());
        QTRY_COMPARE(w->Monitor->session()->state(), Monitor::State::Open);
        QTRY_VERIFY_WITH_TIMEOUT(shown(w.get()).contains(QLatin1String("\nv2 2 n:2")), 5000);
    }
};

TV_TEST_MAIN(TestMonitorWindow, QApplication)
#include "tst_monitor_window.moc"
