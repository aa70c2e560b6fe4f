/*
 * These tests check that TTvFormSR records a widget's top, left, width, height and maximised state
 * under a key named after the widget's object name, and applies them when a widget of that name is
 * shown. Each test writes through a shown and closed Window, or seeds the values directly with
 * RegWriteInt, and then reads them back with RegReadInt or by opening a new Window with the same
 * name. An INI file can take the place of the registry. Named values and the autostart entry go
 * through the same object.
 */
#include "Registry.h"
#include "TestEnv.h"
#include "TvFormSR.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <memory>

// One window with a position store, as a program would place it.
struct Window {
    std::unique_ptr<QWidget> w;
    // The store is built with the widget as its constructor argument and is never deleted here.
    TTvFormSR *sr;
    explicit Window(const QString &name, QSize size = {400, 300})
        : w(std::make_unique<QWidget>())
    {
        w->setObjectName(name);
        w->resize(size);
        sr = new TTvFormSR(w.get());
    }
};

class TestFormSR : public QObject
{
    Q_OBJECT
    static QString key(const QString &form) { return QStringLiteral("\\Software\\tst_formsr\\") + form; }

private Q_SLOTS:
    void firstShowIsCentred()
    {
        Window win(QStringLiteral("Fresh"));
        win.w->show();
        const QRect scr = QGuiApplication::primaryScreen()->geometry();
        // Top and Left are the client area's corner (the frame is the window manager's).
        QCOMPARE(win.w->geometry().y(), (scr.height() - 300) / 2);
        QCOMPARE(win.w->geometry().x(), (scr.width() - 400) / 2);
    }

    void reopensWhereItWasClosed()
    {
        {
            Window win(QStringLiteral("Moved"));
            win.w->show();
            win.w->move(31, 42);
            win.w->resize(510, 320);
            win.w->close();
        }
        QCOMPARE(RegReadInt("maximized", -1, key("Moved")), 0);
        QCOMPARE(RegReadInt("Width", -1, key("Moved")), 510);
        Window again(QStringLiteral("Moved"));
        again.w->show();
        QCOMPARE(again.w->size(), QSize(510, 320));
        QCOMPARE(again.w->pos(), QPoint(31, 42));
    }

    void maximisedReopensMaximised()
    {
        {
            Window win(QStringLiteral("Big"));
            win.w->show();
            win.w->showMaximized();
            QTRY_VERIFY(win.w->isMaximized());
            win.w->close();
        }
        // The store writes 2 after a maximised window closes and 0 after a normal one. Test 779
        // writes 1 and expects a normal restore, so only the value 2 reopens a window maximised.
        QCOMPARE(RegReadInt("maximized", -1, key("Big")), 2);
        Window again(QStringLiteral("Big"));
        again.w->show();
        QVERIFY(again.w->isMaximized());
    }

    void stateOtherThanTwoRestoresSizeAndPlace()
    {
        const QString k = key("Minimised");
        // The values are seeded before the window exists, so showing it reads them. Top 11 becomes
        // y and Left 22 becomes x.
        for (auto [name, v] : {std::pair{"maximized", 1}, {"Width", 333}, {"Height", 222}, {"Top", 11}, {"Left", 22}})
            RegWriteInt(name, v, k);
        Window win(QStringLiteral("Minimised"));
        win.w->show();
        QVERIFY(!win.w->isMaximized());
        QCOMPARE(win.w->size(), QSize(333, 222));
        QCOMPARE(win.w->geometry().topLeft(), QPoint(22, 11));
    }

    void onlyPositionKeepsDesignedSize()
    {
        const QString k = key("Popup");
        for (auto [name, v] : {std::pair{"Width", 900}, {"Height", 700}, {"Top", 5}, {"Left", 6}})
            RegWriteInt(name, v, k);
        Window win(QStringLiteral("Popup"), {200, 100});
        // With only the position restored, the stored 900x700 is ignored and the 200x100 given at
        // construction stays; only Top and Left apply.
        win.sr->setRestoreOnlyPosition(true);
        win.w->show();
        QCOMPARE(win.w->size(), QSize(200, 100));
        QCOMPARE(win.w->geometry().topLeft(), QPoint(6, 5));
    }

    void neverShownSavesNothing()
    {
        {
            Window win(QStringLiteral("Hidden"));
            // A SavePos call on a window that was never shown must leave no Width value in the
            // store.
            win.sr->SavePos();
        }
        QVERIFY(!RegValueExists("Width", key("Hidden")));
    }

    void iniVariantAndValues()
    {
        const QString ini = TestEnv::home() + QStringLiteral("/pos.ini");
        {
            Window win(QStringLiteral("IniForm"));
            win.sr->setUseRegistry(false);
            // Giving a custom INI file name makes TypeIniName report asCustom.
            win.sr->setIniFileName(ini);
            QCOMPARE(win.sr->TypeIniName(), TTvFormSR::asCustom);
            win.w->show();
            win.w->setGeometry(10, 20, 300, 200); // the client area, as the store keeps it
            win.w->close();
        }
        // The section is named after the object name, uses CRLF line endings and lists Top, Left,
        // Width and Height in that order.
        QVERIFY(TestEnv::readFile(ini).contains("[IniForm]\r\nTop=20\r\nLeft=10\r\nWidth=300\r\nHeight=200"));

        Window win(QStringLiteral("Values"));
        QVERIFY(win.sr->SaveRegINI("comport", "/dev/ttyUSB0"));
        QVERIFY(win.sr->SaveRegINI("upd_restart", true));
        QCOMPARE(win.sr->ReadRegINI("comport", "COM1"), QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(win.sr->ReadRegINI("upd_restart", false), true);
        // The second argument comes back when the key is absent.
        QCOMPARE(win.sr->ReadRegINI("missing", 9600), 9600);
    }

    void autostartEntry()
    {
        Window win(QStringLiteral("Auto"));
        // A fresh test home has no autostart entry. Enabling autostart writes one at
        // autostartEntryPath whose Exec line begins with a quote, and disabling it makes
        // StartWithWindows report false again.
        QVERIFY(!win.sr->StartWithWindows());
        win.sr->setStartWithWindows(true);
        QVERIFY(win.sr->StartWithWindows());
        QVERIFY(TestEnv::readFile(win.sr->autostartEntryPath()).contains("Exec=\""));
        win.sr->setStartWithWindows(false);
        QVERIFY(!win.sr->StartWithWindows());
    }
};

TV_TEST_MAIN(TestFormSR, QApplication)
#include "tst_formsr.moc"
