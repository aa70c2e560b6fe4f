// Editor keystroke to paint while the serial monitor tab receives a flood: the real window with a
// C file in an editor tab and the monitor open on a socat pseudo-terminal pair at 1,000,000 baud.
// A writer thread sends text lines at the line rate (100,000 bytes per second), then as fast as
// the terminal takes them; between, keystrokes ("x" and Backspace) are posted to the editor and
// each is timed from its posting until the editor's view has painted it, the event loop running
// as in use. The same keystrokes without a flood, in the same run, are the reference. Prints the
// worst and the median (target: none above 16 ms) and the bytes per second the monitor received.
#include "EditorTab.h"
#include "MonitorPane.h"
#include "MonitorSession.h"
#include "SocatPair.h"
#include "TForm1.h"
#include "EditorArea.h"
#include "TestEnv.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include <unistd.h>

namespace {
// BENCH_KEYS=N for another number of keystrokes per run.
const int Keystrokes = qEnvironmentVariableIntValue("BENCH_KEYS") > 0 ? qEnvironmentVariableIntValue("BENCH_KEYS") : 300;
constexpr int GapMs = 15;

// Notes when the watched view paints.
class PaintWatch : public QObject
{
public:
    QElapsedTimer *clock = nullptr;
    qint64 lastPaint = -1;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            lastPaint = clock->nsecsElapsed();
        return false;
    }
};

struct Figures {
    double worst = 0, median = 0;
};

Figures keystrokes(EditorTab *editor)
{
    QElapsedTimer clock;
    clock.start();
    PaintWatch watch;
    watch.clock = &clock;
    editor->viewport()->installEventFilter(&watch);
    QVector<double> ms;
    for (int i = 0; i < Keystrokes; ++i) {
        const bool type = i % 2 == 0;
        const int key = type ? Qt::Key_X : Qt::Key_Backspace;
        const QString text = type ? QStringLiteral("x") : QString();
        watch.lastPaint = -1;
        const qint64 posted = clock.nsecsElapsed();
        QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
        QCoreApplication::postEvent(editor, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(0);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (watch.lastPaint > posted || clock.nsecsElapsed() - posted > 2000000000LL)
                loop.quit();
        });
        poll.start();
        loop.exec();
        ms << (watch.lastPaint > posted ? (watch.lastPaint - posted) / 1e6 : 2000.0);
        QEventLoop pause;
        QTimer::singleShot(GapMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
    editor->viewport()->removeEventFilter(&watch);
    std::sort(ms.begin(), ms.end());
    return {ms.last(), ms.at(ms.size() / 2)};
}

QByteArray floodLines(int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "n:" + QByteArray::number(i) + " temp:" + QByteArray::number(20 + i % 13) + " load:" + QByteArray::number(i % 97)
               + " status ok\r\n";
    return out;
}
} // namespace

int main(int argc, char *argv[])
{
    TestEnv::isolate();
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QDir().mkpath(WindowFixture::dataDir());
    const QString d = WindowFixture::project(QStringLiteral("bench"), "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
    QByteArray source;
    for (int i = 0; i < 400; ++i)
        source += "static int value" + QByteArray::number(i) + "(int a) { return a * " + QByteArray::number(i) + "; }\r\n";
    TestEnv::writeFile(d + QStringLiteral("/main.c"), source + "int main(void) { return 0; }\r\n");
    auto w = WindowFixture::start();
    if (!w)
        return 1;
    w->resize(1280, 860);
    w->OpenMainProject(d);
    w->Editor->OpenFileInEditor(d + QStringLiteral("/main.c"));
    EditorTab *editor = WindowFixture::editorTab(w.get(), d + QStringLiteral("/main.c"));
    if (!editor) {
        std::fprintf(stderr, "the editor tab did not open\n");
        return 1;
    }
    w->BottomTabs->setCurrentWidget(w->Monitor->monitorBox());
    editor->setFocus();

    SocatPair pair;
    if (!pair.start(TestEnv::freshDir("ptys")) || pair.writeEnd() < 0) {
        std::fprintf(stderr, "socat: %s\n", qPrintable(pair.error()));
        return 1;
    }
    MonitorSession *session = w->Monitor->session();
    qint64 received = 0;
    QObject::connect(session, &MonitorSession::received, [&](const QByteArray &b) { received += b.size(); });
    QString error;
    session->open(pair.b(), 1000000, &error);
    QElapsedTimer wait;
    wait.start();
    while (session->state() != Monitor::State::Open && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (session->state() != Monitor::State::Open) {
        std::fprintf(stderr, "the monitor did not open %s\n", qPrintable(pair.b()));
        return 1;
    }

    const Figures quiet = keystrokes(editor);

    // The flood: paced at the line rate, or as fast as the terminal takes it.
    auto flooded = [&](bool paced, double *rate) {
        std::atomic<bool> stop{false};
        const QByteArray lines = floodLines(20000);
        const int fd = pair.writeEnd();
        std::thread writer([&] {
            QElapsedTimer t;
            t.start();
            qint64 sent = 0;
            qsizetype at = 0;
            while (!stop) {
                if (paced && sent > t.elapsed() * 100) { // 100 bytes per ms
                    ::usleep(1000);
                    continue;
                }
                const qsizetype n = qMin<qsizetype>(paced ? 1000 : 16384, lines.size() - at);
                const ssize_t w = ::write(fd, lines.constData() + at, size_t(n));
                if (w > 0) {
                    sent += w;
                    at = (at + w) % lines.size();
                }
            }
        });
        QEventLoop warm;
        QTimer::singleShot(300, &warm, &QEventLoop::quit);
        warm.exec();
        const qint64 before = received;
        QElapsedTimer t;
        t.start();
        const Figures f = keystrokes(editor);
        *rate = (received - before) / (t.nsecsElapsed() / 1e9);
        stop = true;
        writer.join();
        return f;
    };
    double pacedRate = 0, fullRate = 0;
    const Figures paced = flooded(true, &pacedRate);
    const Figures full = flooded(false, &fullRate);

    std::printf("Editor keystroke to paint, %d keystrokes each, the monitor tab open on a socat pair at 1,000,000 baud\n",
                Keystrokes);
    std::printf("  no flood (reference)         worst %7.2f ms   median %6.2f ms\n", quiet.worst, quiet.median);
    std::printf("  flood at the line rate       worst %7.2f ms   median %6.2f ms   ratio worst %.2f median %.2f   received %8.0f B/s\n",
                paced.worst, paced.median, paced.worst / quiet.worst, paced.median / quiet.median, pacedRate);
    std::printf("  flood as fast as it goes     worst %7.2f ms   median %6.2f ms   ratio worst %.2f median %.2f   received %8.0f B/s\n",
                full.worst, full.median, full.worst / quiet.worst, full.median / quiet.median, fullRate);
    std::printf("  target: no keystroke above 16 ms while receiving at least 100,000 B/s\n");
    return 0;
}
