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
// How long a step may take on a loaded machine before it counts as failed.
constexpr int Patience = 60000;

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
    if (!g_xvfb->waitForReadyRead(Patience))
        return QStringLiteral("Xvfb did not start");
    const QByteArray display = ":" + g_xvfb->readAllStandardOutput().trimmed();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    g_wm = new QProcess;
    g_wm->start(QStringLiteral("openbox"), {});
    if (!g_wm->waitForStarted(Patience))
        return QStringLiteral("openbox did not start");
    // Windows shown before openbox manages the display get no frame: wait until it does (a
    // loaded machine may take long to start it).
    QDeadlineTimer deadline(Patience);
    while (!deadline.hasExpired()) {
        QProcess probe;
        probe.start(QStringLiteral("wmctrl"), {"-m"});
        if (probe.waitForFinished(Patience) && probe.exitCode() == 0)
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
    return QTest::qWaitFor([w] { return w->frameGeometry() != w->geometry(); }, Patience);
}
} // namespace

class TestWindowPlace : public QObject
{
    Q_OBJECT
    ScriptedPrompts prompts;

    // Starts the window as the program starts it and waits until it is framed and settled.
    std::unique_ptr<TForm1> startFramed()
    {
        auto w = WindowFixture::start(QString(), Patience);
        if (!w || !QTest::qWaitForWindowExposed(w.get(), Patience) || !framed(w.get()))
            return nullptr;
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
        QTRY_COMPARE_WITH_TIMEOUT(w->frameGeometry().topLeft(), QPoint(37, 111), Patience);
        const QRect placed = w->frameGeometry();
        w->close();
        w.reset();
        for (int run = 1; run <= 3; ++run) {
            w = startFramed();
            QVERIFY(w);
            // The window manager's configure events may come late: waited for, not slept on.
            QTRY_COMPARE_WITH_TIMEOUT(w->frameGeometry(), placed, Patience);
            w->close();
            w.reset();
        }
    }

    // A place that lies off the screen (a smaller monitor, or an earlier creep) is pulled back
    // into the desktop area, frame and all; a size from a larger monitor is cut to the desktop.
    // What the next close saves is that fitted place, not the stored one again.
    void offScreenPlaceIsPulledIn_data()
    {
        QTest::addColumn<QRect>("stored"); // Left, Top, Width, Height
        QTest::newRow("title bar above the screen") << QRect(200, -400, 900, 600);
        QTest::newRow("beyond the right and bottom edges") << QRect(3000, 2500, 900, 600);
        QTest::newRow("left of the screen") << QRect(-900, 100, 900, 600);
        QTest::newRow("larger than the screen") << QRect(0, 0, 3000, 2500);
        QTest::newRow("larger than the screen, above and left of it") << QRect(-60, -40, 2000, 1500);
    }
    void offScreenPlaceIsPulledIn()
    {
        QFETCH(QRect, stored);
        TestEnv::wipeHome();
        const QString key = TTvFormSR(nullptr).MainAppRegKey() + QStringLiteral("\\Form1");
        RegWriteInt(QStringLiteral("maximized"), 0, key);
        RegWriteInt(QStringLiteral("Width"), stored.width(), key);
        RegWriteInt(QStringLiteral("Height"), stored.height(), key);
        RegWriteInt(QStringLiteral("Left"), stored.x(), key);
        RegWriteInt(QStringLiteral("Top"), stored.y(), key);
        auto w = startFramed();
        QVERIFY(w);
        const QRect area = w->screen()->availableGeometry();
        QTRY_VERIFY2_WITH_TIMEOUT(area.contains(w->frameGeometry()), qPrintable(text(w->frameGeometry())), Patience);
        if (area.contains(QRect(area.topLeft(), stored.size())))
            QCOMPARE(w->size(), stored.size());
        w->close();
        w.reset();
        const QRect saved(RegReadInt(QStringLiteral("Left"), -9999, key), RegReadInt(QStringLiteral("Top"), -9999, key),
                          RegReadInt(QStringLiteral("Width"), -1, key), RegReadInt(QStringLiteral("Height"), -1, key));
        QVERIFY2(area.contains(saved), qPrintable(QStringLiteral("saved ") + text(saved)));
    }

    // A session that ended maximised opens maximised, and un-maximising gives back the size
    // and place the user had before maximising.
    void unmaximisingRestoresTheUsersSize()
    {
        TestEnv::wipeHome();
        auto w = startFramed();
        QVERIFY(w);
        w->setGeometry(120, 90, 910, 610);
        QTRY_COMPARE_WITH_TIMEOUT(w->geometry(), QRect(120, 90, 910, 610), Patience);
        w->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), Patience);
        QTRY_VERIFY_WITH_TIMEOUT(w->width() > 910, Patience);
        w->close();
        w.reset();
        w = startFramed();
        QVERIFY(w);
        QTRY_VERIFY_WITH_TIMEOUT(w->isMaximized(), Patience);
        w->showNormal();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isMaximized(), Patience);
        QTRY_COMPARE_WITH_TIMEOUT(w->geometry(), QRect(120, 90, 910, 610), Patience);
        w->close();
    }

private:
    static QString text(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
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
