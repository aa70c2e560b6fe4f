// The main window's place between runs, on a real X server with a window manager (Xvfb and
// openbox): the frame the window manager adds is what moves a window that is placed before it
// has one, so the offscreen platform cannot show these faults.
#include "Registry.h"
#include "ScriptedPrompts.h"
#include "ToolsStore.h"
#include "TvFormSR.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
QProcess *g_xvfb = nullptr;
QProcess *g_wm = nullptr;

// Starts Xvfb (it picks a free display and names it) and openbox on it; "" when that worked.
QString startDesk()
{
    for (const char *tool : {"Xvfb", "openbox", "wmctrl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/setup.sh installs it)").arg(QLatin1String(tool));
    }
    g_xvfb = new QProcess;
    g_xvfb->start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!g_xvfb->waitForReadyRead(15000))
        return QStringLiteral("Xvfb did not start");
    const QByteArray display = ":" + g_xvfb->readAllStandardOutput().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_wm = new QProcess;
    g_wm->start(QStringLiteral("openbox"), {});
    if (!g_wm->waitForStarted(10000))
        return QStringLiteral("openbox did not start");
    // Windows shown before openbox manages the display get no frame: wait until it does.
    for (int i = 0; i < 100; ++i) {
        QProcess probe;
        probe.start(QStringLiteral("wmctrl"), {"-m"});
        if (probe.waitForFinished(5000) && probe.exitCode() == 0)
            return QString();
        QThread::msleep(100);
    }
    return QStringLiteral("openbox does not manage the display");
}

void stopDesk()
{
    for (QProcess *p : {g_wm, g_xvfb}) {
        if (p && p->state() != QProcess::NotRunning) {
            p->terminate();
            p->waitForFinished(5000);
        }
        delete p;
    }
}

// Whether openbox manages the window: it has framed it.
bool framed(QWidget *w)
{
    return QTest::qWaitFor([w] { return w->frameGeometry() != w->geometry(); }, 10000);
}
} // namespace

class TestWindowPlace : public QObject
{
    Q_OBJECT
    ScriptedPrompts prompts;

    // Starts the window as the program starts it and waits until it is framed and settled.
    std::unique_ptr<TForm1> startFramed()
    {
        auto w = WindowFixture::start();
        if (!w || !QTest::qWaitForWindowExposed(w.get()) || !framed(w.get()))
            return nullptr;
        QTest::qWait(300); // the window manager's last configure
        return w;
    }

private Q_SLOTS:
    void initTestCase() { ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE)); }

    // Three restarts leave the window where the user put it: the frame does not creep up.
    void restartsKeepThePlace()
    {
        TestEnv::wipeHome();
        auto w = startFramed();
        QVERIFY(w);
        w->move(37, 111); // the window is large: wholly on the 1280 x 1024 screen there
        QTRY_COMPARE(w->frameGeometry().topLeft(), QPoint(37, 111));
        const QRect placed = w->frameGeometry();
        w->close();
        w.reset();
        for (int run = 1; run <= 3; ++run) {
            w = startFramed();
            QVERIFY(w);
            QCOMPARE(w->frameGeometry(), placed);
            w->close();
            w.reset();
        }
    }

    // A place that lies off the screen (a smaller monitor, or an earlier creep) is pulled back
    // into the desktop area, frame and all.
    void offScreenPlaceIsPulledIn_data()
    {
        QTest::addColumn<QPoint>("stored"); // Left, Top
        QTest::newRow("title bar above the screen") << QPoint(200, -400);
        QTest::newRow("beyond the right and bottom edges") << QPoint(3000, 2500);
        QTest::newRow("left of the screen") << QPoint(-900, 100);
    }
    void offScreenPlaceIsPulledIn()
    {
        QFETCH(QPoint, stored);
        TestEnv::wipeHome();
        const QString key = TTvFormSR(nullptr).MainAppRegKey() + QStringLiteral("\\Form1");
        RegWriteInt(QStringLiteral("maximized"), 0, key);
        RegWriteInt(QStringLiteral("Width"), 900, key);
        RegWriteInt(QStringLiteral("Height"), 600, key);
        RegWriteInt(QStringLiteral("Left"), stored.x(), key);
        RegWriteInt(QStringLiteral("Top"), stored.y(), key);
        auto w = startFramed();
        QVERIFY(w);
        const QRect area = w->screen()->availableGeometry();
        QTRY_VERIFY2(area.contains(w->frameGeometry()),
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                    .arg(w->frameGeometry().x())
                                    .arg(w->frameGeometry().y())
                                    .arg(w->frameGeometry().width())
                                    .arg(w->frameGeometry().height())));
        QCOMPARE(w->size(), QSize(900, 600));
        w->close();
    }
};

int main(int argc, char *argv[])
{
    TestEnv::isolate();
    const QString problem = startDesk();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "tst_windowplace: %s\n", qPrintable(problem));
        stopDesk();
        return 1;
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        TestWindowPlace tc;
        QTEST_SET_MAIN_SOURCE_PATH
        rc = QTest::qExec(&tc, argc, argv);
    }
    stopDesk();
    return rc;
}

#include "tst_windowplace.moc"
