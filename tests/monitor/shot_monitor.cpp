// Draws the window's serial monitor and plotter tabs into two PNGs, fed by a stream that plays a
// target printing a counter and two values, and checks that both pictures hold a drawing:
//
//   QT_QPA_PLATFORM=offscreen tests/monitor/shot_monitor OUT_FOLDER
//
// The home folder is a temporary one, so no settings of the user are touched.
#include "MonitorPane.h"
#include "PlotterView.h"
#include "ScriptedPrompts.h"
#include "TestEnv.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QSet>
#include <QSplitter>

#include <cmath>
#include <cstdio>

namespace {
// Colours in the picture's lower half: a blank or one-colour picture has one or two.
int colours(const QImage &image)
{
    QSet<QRgb> seen;
    for (int y = image.height() / 2; y < image.height(); y += 3) {
        for (int x = 0; x < image.width(); x += 3)
            seen.insert(image.pixel(x, y));
    }
    return int(seen.size());
}

bool save(QWidget *what, const QString &file)
{
    const QImage image = what->grab().toImage();
    if (!image.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    const int n = colours(image);
    std::printf("%s: %dx%d, %d colours\n", qPrintable(file), image.width(), image.height(), n);
    if (n < 8) {
        std::fprintf(stderr, "%s is blank\n", qPrintable(file));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char *argv[])
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: shot_monitor OUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    ScriptedPrompts prompts;
    QDir().mkpath(WindowFixture::dataDir());
    auto w = WindowFixture::start();
    if (!w)
        return 1;
    w->resize(1280, 860);
    MonitorPane *m = w->Monitor;
    m->cbPlotWindow->setCurrentIndex(m->cbPlotWindow->findData(5));
    if (auto *split = qobject_cast<QSplitter *>(w->BottomTabs->parentWidget()))
        split->setSizes({300, 480});
    m->attachStream(QStringLiteral("simulated ATmega328P, UART0"));
    m->cbxTimestamps->setChecked(true);
    m->streamReceived("v1 ready\r\n");
    // Two seconds of a target printing a sample every 10 ms, and a text line now and then.
    QElapsedTimer t;
    t.start();
    for (int n = 0; t.elapsed() < 2000; ++n) {
        const double s = n * 0.05;
        m->streamReceived(QStringLiteral("n:%1 temp:%2 load:%3\r\n")
                              .arg(n % 100)
                              .arg(21.5 + 8 * std::sin(s), 0, 'f', 2)
                              .arg(50 + 40 * std::cos(s * 0.7), 0, 'f', 1)
                              .toLatin1());
        if (n % 50 == 49)
            m->streamReceived("heater switched " + QByteArray(n % 100 == 49 ? "on" : "off") + "\r\n");
        QTest::qWait(10);
    }
    w->BottomTabs->setCurrentWidget(m->monitorBox());
    QTest::qWait(100);
    bool ok = save(w.get(), out + QStringLiteral("/torvane-monitor.png"));
    w->BottomTabs->setCurrentWidget(m->plotterBox());
    QTest::qWait(100);
    ok = save(w.get(), out + QStringLiteral("/torvane-plotter.png")) && ok;
    return ok ? 0 : 1;
}
