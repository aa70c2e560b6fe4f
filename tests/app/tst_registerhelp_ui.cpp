// Register help in the real window (F1 and the editor's menu item), the tool bar's icons in both
// themes, and the labels of the memory gauges.
#include "HttpTestServer.h"
#include "PdfFixture.h"
#include "PdfViewWindow.h"
#include "EditorTab.h"
#include "HelpPane.h"
#include "Registry.h"
#include "ScriptedPrompts.h"
#include "TForm1.h"
#include "TestEnv.h"
#include "ToolsStore.h"
#include "TvTools.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {
const QString kDash = QStringLiteral("\u2013");
const QString kSheetPath = QStringLiteral("/download/velor_updates/torvane/uCPDF/atmega328_atmega328p.pdf");

// The register's name turns up in prose and in a longer name before its own heading on page 6.
QByteArray registerSheet()
{
    return MakePdf({
        {QStringLiteral("ATmega328P datasheet")},
        {QStringLiteral("Contents"), QStringLiteral("Timer/Counter1 ..... 6")},
        {QStringLiteral("Write TCCR1A before starting the timer.")},
        {QStringLiteral("TCCR1AX ") + kDash + QStringLiteral(" Extended Control Register")},
        {QStringLiteral("Timer/Counter1 overview")},
        {QStringLiteral("TCCR1A ") + kDash + QStringLiteral(" Timer/Counter1 Control Register A"),
         QStringLiteral("Bit 7 6 5 4 3 2 1 0"),
         QStringLiteral("COM1A1 COM1A0 COM1B1 COM1B0 ") + kDash + QStringLiteral(" ") + kDash + QStringLiteral(" WGM11 WGM10")},
        {QStringLiteral("Electrical characteristics")},
        {QStringLiteral("14.4.2 PORTB ") + kDash + QStringLiteral(" The Port B Data Register"), QStringLiteral("Bit 7 6 5 4 3 2 1 0"),
         QStringLiteral("PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0")},
    });
}

const QByteArray kMain = "#include <avr/io.h>\r\n"
                         "\r\n"
                         "int main(void)\r\n"
                         "{\r\n"
                         "    TCCR1A = 0;\r\n"
                         "    TCCR1B = 0;\r\n"
                         "    PORTB |= 1 << PB5;\r\n"
                         "    return 0;\r\n"
                         "}\r\n";

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    auto lum = [](const QColor &c) {
        auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a), lb = lum(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The share of an icon's drawn pixels that stand out from the bar (contrast 3:1 or more) once
// the icon is painted on the bar's own colour.
double legibleShare(const QIcon &icon, const QColor &background)
{
    QImage img(48, 48, QImage::Format_ARGB32);
    img.fill(background);
    {
        QPainter p(&img);
        icon.paint(&p, img.rect());
    }
    const QImage drawn = icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, standing = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(drawn.pixel(x, y)) < 128)
                continue;
            ++opaque;
            if (contrast(QColor(img.pixel(x, y)), background) >= 3.0)
                ++standing;
        }
    }
    return opaque ? double(standing) / opaque : 0.0;
}

// The buttons of the tool bar: its own action buttons and the tool buttons it holds as widgets.
QList<QToolButton *> toolbarButtons(QToolBar *bar)
{
    QList<QToolButton *> out;
    for (QAction *a : bar->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a)))
            out << b;
    }
    return out;
}

QString shotsDir()
{
    return qEnvironmentVariable("TORVANE_SHOTS");
}
} // namespace

class TstRegisterHelpUi : public QObject
{
    Q_OBJECT

    ScriptedPrompts *prompts = nullptr;
    HttpTestServer *server = nullptr;

    static QString dataDir() { return WindowFixture::dataDir(); }

    // The window with a project for the ATmega328P and main.c in a tab, datasheets fetched from
    // the test server into an empty data folder.
    std::unique_ptr<TForm1> openProject(EditorTab **editor)
    {
        QDir(dataDir() + QStringLiteral("ucPDF")).removeRecursively();
        auto w = WindowFixture::start();
        if (!w)
            return nullptr;
        const QString d = WindowFixture::project(QStringLiteral("timer"), "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n", false);
        TestEnv::writeFile(d + QStringLiteral("/main.c"), kMain);
        w->OpenMainProject(d);
        w->Editor->OpenFileInEditor(d + QStringLiteral("/main.c"));
        const int tab = WindowFixture::tabOf(w.get(), d + QStringLiteral("/main.c"));
        *editor = tab < 0 ? nullptr : w->Editor->editorAt(tab);
        if (!*editor)
            return nullptr;
        w->Editor->PageControl1->setCurrentIndex(tab);
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return nullptr;
        (*editor)->setFocus();
        return w;
    }

    // Where `word` first stands in the editor, as line and index of its second character.
    static QPair<int, int> spotOf(EditorTab *e, const QString &word)
    {
        const QStringList lines = e->text().split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const int at = lines.at(i).indexOf(word);
            if (at >= 0)
                return {i, at + 1};
        }
        return {-1, -1};
    }

    // Right-clicks the word and picks "Register help" in the menu that opens; false when the menu
    // or the item did not appear, or the item was off.
    static bool pickFromContextMenu(EditorTab *e, int line, int index)
    {
        const long pos = e->positionFromLineIndex(line, index);
        const QPoint pt(int(e->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, pos)) + 2,
                        int(e->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, pos)) + 4);
        bool picked = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            poll.stop();
            if (auto *item = menu->findChild<QAction *>(QStringLiteral("mnuRegisterHelp")); item && item->isEnabled()) {
                picked = true;
                item->trigger();
            }
            menu->close();
        });
        poll.start();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pt, e->viewport()->mapToGlobal(pt));
        QApplication::sendEvent(e->viewport(), &event);
        return picked;
    }

private Q_SLOTS:
    void initTestCase() { ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE)); }

    void init()
    {
        prompts = new ScriptedPrompts;
        server = new HttpTestServer;
        const QByteArray sheet = registerSheet();
        server->serve(kSheetPath, sheet);
        server->serve(kSheetPath + QStringLiteral(".sha256"), QCryptographicHash::hash(sheet, QCryptographicHash::Sha256).toHex());
        RegWriteStr("download_server", server->baseUrl(), QStringLiteral("\\Software\\Torvane"));
        QDir().mkpath(dataDir());
        IniWriteBool(dataDir() + QStringLiteral("torvane.ini"), "Project", "autopenlastproj", false);
    }
    void cleanup()
    {
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
        delete server;
        server = nullptr;
        delete prompts;
        prompts = nullptr;
    }

    // F1 or the menu item on a word of main.c: a register opens the datasheet (downloaded into
    // the empty data folder first) at its heading, marked; anything else is a status line.
    void registerHelpOnAWord_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("status");
        QTest::newRow("F1 on a register: its heading, not the prose or TCCR1AX") << false << "TCCR1A" << 6 << QString();
        QTest::newRow("menu item on a register") << true << "TCCR1A" << 6 << QString();
        QTest::newRow("F1 on a C word: status line, nothing fetched")
            << false << "main" << 0 << "main is not a register or bit name of atmega328p";
        QTest::newRow("menu item on a C word") << true << "main" << 0 << "main is not a register or bit name of atmega328p";
        QTest::newRow("F1 on a register the datasheet does not describe")
            << false << "TCCR1B" << 0 << "TCCR1B is not described in the datasheet of atmega328p";
        QTest::newRow("F1 on a pin name: its register's bits, what it is said") << false << "PB5" << 8
                                                                                << "PB5 is bit 5 of PORTB (PORTB5)";
        QTest::newRow("F1 on a register under a numbered heading") << false << "PORTB" << 8 << QString();
    }
    void registerHelpOnAWord()
    {
        QFETCH(bool, fromMenu);
        QFETCH(QString, word);
        QFETCH(int, page);
        QFETCH(QString, status);
        EditorTab *e = nullptr;
        auto w = openProject(&e);
        QVERIFY(w);
        const auto [line, index] = spotOf(e, word);
        QVERIFY(line >= 0);
        if (fromMenu) {
            e->setCursorPosition(0, 0); // the word under the mouse counts, not the caret's
            QVERIFY2(pickFromContextMenu(e, line, index), "no enabled \"Register help\" in the editor's menu");
        } else {
            e->setCursorPosition(line, index);
            QTest::keyClick(e, Qt::Key_F1);
        }
        if (page > 0) {
            QTRY_VERIFY_WITH_TIMEOUT(w->Help->PdfViewer && w->Help->PdfViewer->isVisible(), 10000);
            QTRY_COMPARE(w->Help->PdfViewer->currentPage(), page);
            QVERIFY2(!w->Help->PdfViewer->highlights().isEmpty(), "the word is not marked on the page");
            if (!status.isEmpty())
                QCOMPARE(w->statusBar()->currentMessage(), status);
            QCOMPARE(server->requests.count(kSheetPath), 1);
            QVERIFY(QFileInfo(dataDir() + QStringLiteral("ucPDF/atmega328_atmega328p.pdf")).isFile());
            QVERIFY(!QApplication::overrideCursor());
            if (!shotsDir().isEmpty() && !fromMenu) {
                QTest::qWait(500);
                QVERIFY(w->Help->PdfViewer->grab().save(shotsDir() + QStringLiteral("/registerhelp.png")));
            }
            w->Help->PdfViewer->close();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(w->statusBar()->currentMessage(), status, 10000);
            QTest::qWait(200);
            QVERIFY(!w->Help->PdfViewer);
            if (word == QLatin1String("main"))
                QVERIFY2(server->requests.filter(QStringLiteral("uCPDF")).isEmpty(), "a word that is no register fetched the datasheet");
        }
        QVERIFY2(prompts->messages.isEmpty(), "register help must not raise a message box");
    }

    // A failed download is said once, keeps nothing and leaves the cursor normal.
    void damagedDatasheetIsRefused()
    {
        server->serve(kSheetPath, "<html>Not found</html>");
        server->serve(kSheetPath + QStringLiteral(".sha256"),
                      QCryptographicHash::hash("<html>Not found</html>", QCryptographicHash::Sha256).toHex());
        EditorTab *e = nullptr;
        auto w = openProject(&e);
        QVERIFY(w);
        const auto [line, index] = spotOf(e, QStringLiteral("TCCR1A"));
        e->setCursorPosition(line, index);
        QTest::keyClick(e, Qt::Key_F1);
        QTRY_COMPARE_WITH_TIMEOUT(prompts->messages.size(), 1, 10000);
        QCOMPARE(prompts->messages.first().text, QStringLiteral("atmega328_atmega328p.pdf is not a PDF file"));
        QVERIFY(!w->Help->PdfViewer);
        QVERIFY(QDir(dataDir() + QStringLiteral("ucPDF")).entryList(QDir::Files).isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Every button of the tool bar shows an icon that stands out from the bar in both themes
    // and says in its tool tip what it does.
    void toolbarIconsInBothThemes_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void toolbarIconsInBothThemes()
    {
        QFETCH(bool, dark);
        auto w = WindowFixture::start();
        QVERIFY(w);
        // With a project open, so the build and upload buttons are drawn enabled.
        const QString d = WindowFixture::project(QStringLiteral("icons"), "[project]\r\nmcu=atmega328p\r\n", false);
        TestEnv::writeFile(d + QStringLiteral("/main.c"), kMain);
        w->OpenMainProject(d);
        w->ApplyTheme(dark);
        auto *bar = w->findChild<QToolBar *>(QStringLiteral("tbProgramming"));
        QVERIFY(bar);
        const QList<QToolButton *> buttons = toolbarButtons(bar);
        QVERIFY(buttons.size() >= 9);
        // The bar takes the theme's palette when its change event arrives.
        QTRY_COMPARE(bar->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));
        const QColor background = bar->palette().color(QPalette::Window);
        for (QToolButton *b : buttons) {
            const QString name = b->defaultAction() ? b->defaultAction()->text() : b->objectName();
            QVERIFY2(!b->icon().isNull(), qPrintable(name));
            QVERIFY2(!b->icon().pixmap(bar->iconSize()).isNull(), qPrintable(name + " draws nothing"));
            QVERIFY2(!b->toolTip().trimmed().isEmpty(), qPrintable(name + " has no tool tip"));
            const double share = legibleShare(b->icon(), background);
            QVERIFY2(share >= 0.25, qPrintable(QStringLiteral("%1: %2 of its pixels stand out").arg(name).arg(share)));
        }
        // The keys stay in the tool tips.
        QVERIFY(w->actBuild->toolTip().contains(QLatin1String("F7")));
        QVERIFY(w->actBuildAndUpload->toolTip().contains(QLatin1String("F12")));
        QVERIFY(w->actReset->toolTip().contains(QLatin1String("F10")));
        if (!shotsDir().isEmpty()) {
            QTest::qWait(300);
            QVERIFY(w->grab().save(shotsDir() + (dark ? QStringLiteral("/toolbar-dark.png") : QStringLiteral("/toolbar-light.png"))));
        }
        w->ApplyTheme(false);
    }

    // The FW button's blink lights its own icon and gives it back, also when stopped mid-blink.
    void fwBlinkKeepsTheIcon()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        const qint64 normal = w->m_fwIcon.cacheKey();
        QTRY_VERIFY_WITH_TIMEOUT(w->actFW->icon().cacheKey() != normal, 3000);
        w->tmrFwBlink.stop();
        QTRY_COMPARE_WITH_TIMEOUT(w->actFW->icon().cacheKey(), normal, 1500);
    }

    // Each part of the memory gauges says what it shows; the previous build's figures are labelled.
    void gaugePartsExplainThemselves()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        const QList<QWidget *> parts = {w->Console->lbFLASH, w->Console->lbFLASHold, w->Console->lbFlashProc, w->Console->barFLASH, w->Console->barFlashLast,
                                        w->Console->lbRAM,   w->Console->lbRAMold,   w->Console->lbRAMProc,   w->Console->barRAM,   w->Console->barRAMLast};
        for (QWidget *p : parts)
            QVERIFY2(!p->toolTip().isEmpty(), qPrintable(p->objectName()));
        for (QWidget *p : {static_cast<QWidget *>(w->Console->lbFLASHold), static_cast<QWidget *>(w->Console->barFlashLast),
                           static_cast<QWidget *>(w->Console->lbRAMold), static_cast<QWidget *>(w->Console->barRAMLast)})
            QVERIFY2(p->toolTip().contains(QLatin1String("previous build")), qPrintable(p->toolTip()));
        QVERIFY(!w->Console->barFLASH->toolTip().contains(QLatin1String("previous")));
        QStringList captions;
        for (QLabel *l : w->findChild<QWidget *>(QStringLiteral("pnlMemory"))->findChildren<QLabel *>())
            captions << l->text();
        QCOMPARE(captions.count(QStringLiteral("previous build")), 2);
    }
};

TV_TEST_MAIN(TstRegisterHelpUi, QApplication)
#include "tst_registerhelp_ui.moc"
