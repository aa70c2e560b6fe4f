#include "ExplorerPane.h"
#include "DialogPrompts.h"
#include "FileAssociation.h"
#include "HelpPane.h"
#include "TTvBootload.h"
#include "PdfFixture.h"
#include "PdfViewWindow.h"
#include "ProgressPanel.h"
#include "HttpTestServer.h"
#include "ProjectFile.h"
#include "Paths.h"
#include "ProjectTreeView.h"
#include "Registry.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TForm1.h"
#include "ToolsPane.h"
#include "TfrmZivod.h"
#include "TvVoice.h"
#include "TestEnv.h"
#include "WindowFixture.h"
#include "ToolsStore.h"
#include "TvTools.h"
#include "ZipArchive.h"

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QPlainTextEdit>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTcpServer>
#include <QPushButton>
#include <QProgressDialog>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <Qsci/qsciscintilla.h>

#include <QTabBar>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {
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
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    static QString dataDir() { return WindowFixture::dataDir(); }
    QString ini() const { return dataDir() + QStringLiteral("torvane.ini"); }
    static QString project(const QString &name, const QByteArray &projectFile, bool withMain = true)
    {
        return WindowFixture::project(name, projectFile, withMain);
    }
    static std::unique_ptr<TForm1> start(const QString &arg = QString()) { return WindowFixture::start(arg); }
    static bool hasTab(TForm1 *w, const QString &caption) { return WindowFixture::hasTab(w, caption); }

    ScriptedPrompts *prompts = nullptr;

private Q_SLOTS:
    void initTestCase() { ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE)); }

    void init()
    {
        prompts = new ScriptedPrompts;
        QDir().mkpath(dataDir());
        IniWriteBool(ini(), "Project", "autopenlastproj", false);
    }
    void cleanup()
    {
        delete prompts;
        prompts = nullptr;
    }

    void markerOnCommandLineOpensItsProject()
    {
        const QString other = project("other", "[project]\r\nmcu=atmega8\r\n");
        IniWriteBool(ini(), "Project", "autopenlastproj", true);
        IniWriteStr(ini(), "Project", "lastopened", other);
        const QString d = project("blink", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=zrb-ft232r\r\n");
        ProjectFile::ensureMarker(d);
        auto w = start(ProjectFile::markerPath(d));
        QVERIFY(w);
        QCOMPARE(w->ProjectDir(), d);
        QCOMPARE(w->windowTitle(), QStringLiteral("Torvane  ") + TForm1::programVersion() + QStringLiteral("    [ ") + d + " ]");
        QCOMPARE(w->StatusPanel[0]->text(), QStringLiteral(" Proj: blink"));
        QCOMPARE(w->McuName(), QStringLiteral("atmega328p"));
        QCOMPARE(w->FCpu(), QStringLiteral("16000000"));
        QCOMPARE(w->Target->Choice->cbProgrammer->currentText(), QStringLiteral("ZRB-FT232R"));
        QCOMPARE(w->Target->Choice->cbTarget->count(), 2);
        QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("ZRB-FT232R"));
        QVERIFY(hasTab(w.get(), "main.c"));
        QCOMPARE(w->Explorer->TreeView1->currentItem()->text(0), QStringLiteral("main.c"));
        QVERIFY2(!w->Prefs->mnuAutoOpen->isChecked(), "a start with a project shows auto-open unticked");
        QVERIFY(w->StatusPanel[4]->text().trimmed().isEmpty());
        QCOMPARE(w->RecentProjectList.entries().first(), d);
        QVERIFY(!w->actUpload->isEnabled());
        QVERIFY(w->actBuild->isEnabled());
        QVERIFY(w->Prefs->mnuBls->isEnabled());
        QCOMPARE(w->Help->btnDatasheet->toolTip(), QStringLiteral("Download / Open PDF for atmega328p microcontroller  "));
    }

    void startWithoutProject_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<bool>("autoOpen");
        QTest::addColumn<bool>("opensLast");
        QTest::newRow("no argument, auto-open off") << QString() << false << false;
        QTest::newRow("no argument, auto-open on") << QString() << true << true;
        QTest::newRow("missing file acts as no argument") << QStringLiteral("/no/such/tvproj.tvc") << true << true;
    }
    void startWithoutProject()
    {
        QFETCH(QString, arg);
        QFETCH(bool, autoOpen);
        QFETCH(bool, opensLast);
        const QString last = project("last", "[project]\r\nmcu=atmega16\r\n");
        IniWriteBool(ini(), "Project", "autopenlastproj", autoOpen);
        IniWriteStr(ini(), "Project", "lastopened", last);
        auto w = start(arg);
        QVERIFY(w);
        QCOMPARE(w->Prefs->mnuAutoOpen->isChecked(), autoOpen);
        QCOMPARE(w->ProjectDir(), opensLast ? last : QString());
        QTRY_VERIFY(w->StatusPanel[4]->text() != QLatin1String("check for updates ..."));
    }

    // The scratch project lives in this user's own temporary folder: a link that someone else
    // planted under its name in the shared one is not followed, and its target's main.c is kept.
    void scratchProject()
    {
        const QString victim = TestEnv::freshDir("victim");
        TestEnv::writeFile(victim + QStringLiteral("/main.c"), "precious");
        QFile::remove(TempPath() + QStringLiteral("tvcp_tmp"));
        QVERIFY(QFile::link(victim, TempPath() + QStringLiteral("tvcp_tmp")));
        const QString scratch = Paths::privateTempPath() + QStringLiteral("tvcp_tmp");
        TestEnv::writeFile(scratch + QStringLiteral("/main.c"), "old text");
        auto w = start("v-usb");
        QVERIFY(w);
        QCOMPARE(w->ProjectDir(), scratch);
        QCOMPARE(TestEnv::readFile(scratch + QStringLiteral("/main.c")), QByteArray());
        QVERIFY(QFileInfo::exists(ProjectFile::path(scratch)));
        QCOMPARE(TestEnv::readFile(victim + QStringLiteral("/main.c")), QByteArray("precious"));
        QVERIFY(!QFileInfo::exists(ProjectFile::path(victim)));
        QFile::remove(TempPath() + QStringLiteral("tvcp_tmp"));
    }

    void openingProjects_data()
    {
        QTest::addColumn<QByteArray>("projectFile");
        QTest::addColumn<QString>("mcuBox");
        QTest::addColumn<QString>("writtenMcu");
        QTest::addColumn<bool>("mainOpens");
        QTest::newRow("plain folder gets defaults") << QByteArray() << "ATmega8" << "atmega8" << true;
        QTest::newRow("keys missing") << QByteArray("[project]\r\n") << "ATmega8" << "atmega8" << true;
        QTest::newRow("chip in neither list") << QByteArray("[project]\r\nmcu=pic16f84\r\n") << "" << "" << true;
        QTest::newRow("UPDI chip falls back to row 0") << QByteArray("[project]\r\nmcu=atmega4809\r\n") << "ATmega8" << "atmega8" << true;
        QTest::newRow("domain.c excluded keeps main.c closed")
            << QByteArray("[project]\r\nmcu=attiny85\r\n[excluded]\r\nfiles0=lib\\domain.c\r\n") << "ATtiny85" << "attiny85" << false;
    }
    void openingProjects()
    {
        QFETCH(QByteArray, projectFile);
        QFETCH(QString, mcuBox);
        QFETCH(QString, writtenMcu);
        QFETCH(bool, mainOpens);
        auto w = start();
        QVERIFY(w);
        const QString d = project(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), projectFile);
        w->OpenMainProject(d);
        QCOMPARE(w->Target->Choice->cbMcu->currentText(), mcuBox);
        QCOMPARE(ProjectFile::readString(d, "project", "mcu", "<none>"), writtenMcu);
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildVersion", ""), QStringLiteral("1.0.0"));
        QCOMPARE(hasTab(w.get(), "main.c"), mainOpens);
        QCOMPARE(QFileInfo::exists(ProjectFile::markerPath(d)), !projectFile.isEmpty());
    }

    void eclipseProjectIsImportedOnce()
    {
        auto w = start();
        QVERIFY(w);
        const QString d = project("eclipse", QByteArray());
        TestEnv::writeFile(ProjectFile::eclipseSettingsPath(d),
                           "avrtarget/ClockFrequency=20000000\navrtarget/MCUType=atmega644p\n");
        w->OpenMainProject(d);
        QCOMPARE(w->McuName(), QStringLiteral("atmega644p"));
        QCOMPARE(ProjectFile::readString(d, "project", "f_cpu", ""), QStringLiteral("20000000"));
        // From now on the project file speaks.
        ProjectFile::writeString(d, "project", "mcu", "atmega8a");
        w->OpenMainProject(d);
        QCOMPARE(w->McuName(), QStringLiteral("atmega8a"));
    }

    void programmerNotListedKeepsSelection()
    {
        auto w = start();
        QVERIFY(w);
        w->Target->Choice->cbProgrammer->setCurrentIndex(3);
        const QString d = project("prog", "[project]\r\nprogrammer=STK500\r\n");
        w->OpenMainProject(d);
        QCOMPARE(w->Target->Choice->cbProgrammer->currentText(), QStringLiteral("TvBoot RS232"));
        QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("STK500"));
    }

    // "AVR Upload" follows the project's own image in Release, and nothing else.
    void uploadFollowsTheBuiltImage_data()
    {
        QTest::addColumn<QString>("image");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no Release folder") << QString() << false;
        QTest::newRow("another project's image") << QStringLiteral("Release/other.hex") << false;
        QTest::newRow("the image at the top, not in Release") << QStringLiteral("built.hex") << false;
        QTest::newRow("its own image") << QStringLiteral("Release/built.hex") << true;
    }
    void uploadFollowsTheBuiltImage()
    {
        QFETCH(QString, image);
        QFETCH(bool, enabled);
        auto w = start();
        QVERIFY(w);
        const QString d = project("built", "[project]\r\n");
        if (!image.isEmpty())
            TestEnv::writeFile(d + QLatin1Char('/') + image, ":0400000000000000FC\r\n:00000001FF\r\n");
        w->OpenMainProject(d);
        QCOMPARE(w->actUpload->isEnabled(), enabled);
        // Opening another project without an image takes the permission away again.
        w->OpenMainProject(project("bare", "[project]\r\n"));
        QVERIFY(!w->actUpload->isEnabled());
    }

    void missingFolderIsIgnored()
    {
        auto w = start();
        QVERIFY(w);
        w->OpenMainProject(TestEnv::home() + QStringLiteral("/gone"));
        QVERIFY(w->ProjectDir().isEmpty());
        w->OpenRecentProject(TestEnv::home() + QStringLiteral("/gone"));
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].text, QStringLiteral("Project not exists !"));
        QCOMPARE(prompts->messages[0].caption, QStringLiteral("ERROR"));
        QCOMPARE(prompts->messages[0].icon, Prompt::Error);
    }

    void recentMenuOpensProjects()
    {
        auto w = start();
        QVERIFY(w);
        const QString a = project("rec & a", "[project]\r\n");
        const QString b = project("rec_b", "[project]\r\n");
        w->OpenMainProject(a);
        w->OpenMainProject(b);
        QCOMPARE(w->mnuRecent->actions().at(1)->text(), QString(a).replace("&", "&&"));
        w->mnuRecent->actions().at(1)->trigger();
        QCOMPARE(w->ProjectDir(), a);
        QCOMPARE(TestEnv::readFile(dataDir() + "recent_files.txt").left(a.toUtf8().size() + 2), a.toUtf8() + "\r\n");
    }

    void blsAddressItem_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("confirm");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("error");
        QTest::newRow("accepted as typed") << "0x1C00" << int(Prompt::Yes) << "0x1C00" << "";
        QTest::newRow("capital X refused") << "0X1C00" << int(Prompt::Yes) << "0x0000" << "Bad address: [ 0X1C00 ]";
        QTest::newRow("answered No") << "0x1C00" << int(Prompt::No) << "0x0000" << "";
        QTest::newRow("cancelled input") << QString() << int(Prompt::Yes) << "0x0000" << "";
    }
    void blsAddressItem()
    {
        QFETCH(QString, typed);
        QFETCH(int, confirm);
        QFETCH(QString, stored);
        QFETCH(QString, error);
        auto w = start();
        QVERIFY(w);
        const QString d = project("bls", "[project]\r\n");
        w->OpenMainProject(d);
        prompts->clear();
        prompts->inputAnswers << typed;
        prompts->messageAnswers << confirm;
        w->Prefs->mnuBlsAddress->trigger();
        QCOMPARE(prompts->inputs.size(), 1);
        QCOMPARE(prompts->inputs[0].instruction, QStringLiteral("Get address for BLS section:"));
        QCOMPARE(prompts->inputs[0].text, QStringLiteral("0x0000"));
        QCOMPARE(ProjectFile::readString(d, "project", "bls_address", "0x0000"), stored);
        QCOMPARE(w->Prefs->mnuBlsAddress->text(), QStringLiteral("address = ") + stored);
        if (!typed.isNull())
            QCOMPARE(prompts->messages.first().text, QStringLiteral("Set address = [ ") + typed + " ]  Are you sure ?");
        if (!error.isEmpty()) {
            QCOMPARE(prompts->messages.last().text, error);
            QCOMPARE(prompts->messages.last().caption, QStringLiteral(" BŁĄD !"));
        }
        w->Prefs->mnuBlsDefault->trigger();
        QCOMPARE(ProjectFile::readString(d, "project", "bls_address", ""), QStringLiteral("0x0000"));
    }

    void separatorRowIsRefused()
    {
        auto w = start();
        QVERIFY(w);
        w->Target->Choice->cbMcu->setCurrentIndex(21);
        w->Target->Choice->ChipChange(21);
        const QString before = w->McuName();
        const int sep = w->Target->Choice->cbMcu->findText("---");
        w->Target->Choice->cbMcu->setCurrentIndex(sep);
        w->Target->Choice->ChipChange(sep);
        QCOMPARE(w->Target->Choice->cbMcu->currentIndex(), 0);
        QCOMPARE(w->McuName(), before);
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Please set right microcontroller, not seprarator line!"));
    }

    void aboutTabCannotClose()
    {
        auto w = start();
        QVERIFY(w);
        const int i = w->Editor->PageControl1->indexOf(w->Editor->AboutTab);
        QVERIFY(i >= 0);
        Q_EMIT w->Editor->PageControl1->tabCloseRequested(i);
        QCOMPARE(w->Editor->PageControl1->indexOf(w->Editor->AboutTab), i);
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Tej zakładki nie da się zamknąć"));
        QCOMPARE(prompts->messages.last().caption, QStringLiteral(" OSTRZEŻENIE"));
    }

    void closeAsksOnlyForUnsavedWork_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("saved");
        QTest::newRow("nothing modified, no question") << false << int(Prompt::Cancel) << true << false;
        QTest::newRow("Cancel keeps the window") << true << int(Prompt::Cancel) << false << false;
        QTest::newRow("No closes without saving") << true << int(Prompt::No) << true << false;
        QTest::newRow("Yes saves and closes") << true << int(Prompt::Yes) << true << true;
    }
    void closeAsksOnlyForUnsavedWork()
    {
        QFETCH(bool, edit);
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QFETCH(bool, saved);
        auto w = start();
        QVERIFY(w);
        const QString d = project("close", "[project]\r\n");
        w->OpenMainProject(d);
        w->Target->Choice->cbProgrammer->setCurrentIndex(1);
        auto *tab = w->Editor->PageControl1->currentWidget();
        if (edit)
            QMetaObject::invokeMethod(tab, "setText", Q_ARG(QString, QStringLiteral("int changed;")));
        prompts->clear();
        prompts->messageAnswers << answer;
        QCOMPARE(w->close(), closed);
        QCOMPARE(prompts->messages.size(), edit ? 1 : 0);
        if (edit)
            QCOMPARE(prompts->messages[0].text, QStringLiteral("There are unsaved files. Save all ? "));
        QCOMPARE(TestEnv::readFile(d + "/main.c") == "int changed;", saved);
        if (closed) {
            QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("ZRB-FT232R"));
            QCOMPARE(RegReadStr("skin", "", QStringLiteral("\\Software\\Torvane")), QStringLiteral("Windows"));
        }
    }

    void startupAppliesStoredSettings()
    {
        IniWriteInt(ini(), "project", "fontsize", 72);
        IniWriteStr(ini(), "author", "name", "Zenon");
        IniWriteStr(ini(), "project", "defaultfcpu", "16MHz");
        IniWriteList(ini(), "user_buttons", "bt", {"astyle|x", "make|y"});
        RegWriteBool("warn_as_error", false, QStringLiteral("\\Software\\Torvane"));
        RegWriteBool("upd_restart", true, QStringLiteral("\\Software\\tst_mainwindow"));
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->Editor->EditorFontSize, 72);
        // The tree and the console take the size too, as "Font size" gives it to them.
        QCOMPARE(w->Explorer->TreeView1->font().pointSize(), 72);
        QCOMPARE(w->Console->mConsole->font().pointSize(), 72);
        QCOMPARE(w->Prefs->mnuAuthorItem->text(), QStringLiteral("Zenon"));
        QCOMPARE(w->Prefs->mnuDefaultFCpuItem->text(), QStringLiteral("8,000,000 Hz"));
        QCOMPARE(w->UserButtons->UserButtonList, (QStringList{"astyle|x", "make|y"}));
        QVERIFY(!w->Prefs->mnuWarnAsError->isChecked());
        QVERIFY(w->Prefs->mnuVoice->isChecked());
        QVERIFY(!RegReadBool("upd_restart", true, QStringLiteral("\\Software\\tst_mainwindow")));
        for (const char *folder : {"ucPDF", "AStyle", "avrdude"})
            QVERIFY(QFileInfo(dataDir() + folder).isDir());
        QVERIFY(QFileInfo(Paths::privateTempPath() + "avrdude").isDir());
        // A user's tick is written at once.
        w->Prefs->mnuWarnAsError->trigger();
        QVERIFY(RegReadBool("warn_as_error", false, QStringLiteral("\\Software\\Torvane")));
        RegWriteBool("warn_as_error", true, QStringLiteral("\\Software\\Torvane"));
        IniWriteInt(ini(), "project", "fontsize", 10);
    }

    // The project type is registered with the desktop on the first start; later starts find it
    // registered and run neither database tool, and a registration that changes only the entry
    // refreshes only the entries' database.
    void desktopDatabasesRefreshOnlyForChangedFiles()
    {
        const QString bin = TestEnv::freshDir(QStringLiteral("standins"));
        const QString log = bin + QStringLiteral("/runs.log");
        for (const char *tool : {"update-mime-database", "update-desktop-database"}) {
            const QString script = bin + QLatin1Char('/') + QLatin1String(tool);
            TestEnv::writeFile(script, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log.toUtf8() + "'\n");
            QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);
        const auto restore = qScopeGuard([path] { qputenv("PATH", path); });
        const auto p = FileAssociationLocations(QStringLiteral("tvc"), true);
        QFile::remove(p.mimePackage);
        QFile::remove(p.desktopEntry);
        auto runs = [&log] { return QString::fromUtf8(TestEnv::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts); };

        for (int start = 0; start < 3; ++start) {
            auto w = WindowFixture::start();
            QVERIFY2(w, qPrintable(QStringLiteral("start %1").arg(start + 1)));
        }
        QTRY_COMPARE(runs().size(), 2);
        // Both tools are started detached, so either may write its line first.
        QStringList tools;
        for (const QString &run : runs())
            tools << run.section(QLatin1Char(' '), 0, 0);
        tools.sort();
        QCOMPARE(tools, (QStringList{QStringLiteral("update-desktop-database"), QStringLiteral("update-mime-database")}));

        // Another program in the entry: the mime package is the same file as before.
        QVERIFY(RegisterFileAssociation(QStringLiteral("tvc"), QStringLiteral("Torvane project"), QStringLiteral("/other/torvane"),
                                        true, QStringLiteral("/other/torvane")));
        QTRY_COMPARE(runs().size(), 3);
        QTest::qWait(200);
        QCOMPARE(runs().size(), 3);
        QVERIFY(runs().last().startsWith(QLatin1String("update-desktop-database ")));
    }

    void updatePanelShowsTheAnswer()
    {
        HttpTestServer server;
        server.serve(QStringLiteral("/torvane/version.txt"), "9.0.0.0");
        RegWriteStr("download_server", server.baseUrl(), QStringLiteral("\\Software\\Torvane"));
        auto w = start();
        QVERIFY(w);
        QTRY_COMPARE(w->StatusPanel[4]->text(),
                     QStringLiteral("<FONT color=\"#2244ff\"><B><blink>Click here && get update: ver.9.0.0.0</blink></B></font>"));
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
    }

    void missingDocumentsFolderIsCreated()
    {
        QDir(TestEnv::home() + QStringLiteral("/Documents")).removeRecursively();
        auto w = start();
        QVERIFY(w);
        QVERIFY(w->StartupDone);
        QVERIFY(QFileInfo(dataDir() + QStringLiteral("ucPDF")).isDir());
    }

    void startupWritesTheCarriedTools()
    {
        QFile::remove(dataDir() + "putty");
        QDir(dataDir() + "avrdude").removeRecursively();
        auto w = start();
        QVERIFY(w);
        QVERIFY(QFileInfo(dataDir() + "putty").isExecutable());
        QVERIFY(QFileInfo(dataDir() + "AStyle/AStyle").isExecutable());
        for (const QString &f : ToolsStore::avrdudePackageFiles())
            QVERIFY2(QFileInfo(dataDir() + "avrdude/" + f).isFile(), qPrintable(f));
        QVERIFY(QFileInfo(Paths::privateTempPath() + "avrdude/avrdude_updi").isExecutable());
        QVERIFY(QFileInfo(Paths::privateTempPath() + "avrdude/avrdude.conf").isFile());
    }

    void toolchainInstallFromTheServer_data()
    {
        QTest::addColumn<bool>("serve");
        QTest::newRow("installed") << true;
        QTest::newRow("server answers 404") << false;
    }
    void toolchainInstallFromTheServer()
    {
        QFETCH(bool, serve);
        QDir(dataDir() + "AVR Toolchain").removeRecursively();
        const QString src = TestEnv::home() + "/tc-src";
        QDir(src).removeRecursively();
        const QString launcher = src + "/AVR Toolchain/bin/avr-gcc";
        TestEnv::writeFile(launcher, "#!/bin/sh\nexec /usr/bin/avr-gcc \"$@\"\n");
        QFile::setPermissions(launcher, QFile::permissions(launcher) | QFile::ExeOwner);
        QString error;
        QVERIFY(ZipArchive::ZipFolder(src, TestEnv::home() + "/tc.zip", {}, &error));
        const QByteArray body = TestEnv::readFile(TestEnv::home() + "/tc.zip");
        HttpTestServer server;
        if (serve) {
            server.serve("/download/velor_updates/torvane/avr_toolchain.zip", body);
            server.serve("/download/velor_updates/torvane/avr_toolchain.zip.sha256",
                         QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        }
        RegWriteStr("download_server", server.baseUrl(), QStringLiteral("\\Software\\Torvane"));
        auto w = start();
        QVERIFY(w);
        w->mnuDownloadToolchain->trigger();
        QVERIFY(w->Tools->ToolchainDownloading);
        if (serve) {
            QTRY_COMPARE_WITH_TIMEOUT(w->Console->mConsole->toPlainText(), QStringLiteral("Console\n\nAtmel toolchain installed succesful !"), 20000);
            QCOMPARE(w->Toolchain.AvrGccBinDir, dataDir() + "AVR Toolchain/bin/");
            QVERIFY(w->Console->lbAvrGccVer->text().startsWith("gcc version 5.4.0"));
            QVERIFY(!QFileInfo::exists(Paths::privateTempPath() + "avr_toolchain.zip"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(w->Console->mConsole->toPlainText().contains("avr_toolchain.zip could not be downloaded"), 20000);
            QTRY_VERIFY(!prompts->messages.isEmpty());
            QVERIFY(prompts->messages.last().text.startsWith("avr_toolchain.zip could not be downloaded: "));
        }
        QVERIFY2(!w->Tools->ToolchainDownloading, "discovery must work again after a download ends, good or bad");
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
        QDir(dataDir() + "AVR Toolchain").removeRecursively();
    }

    // Without a compiler: with a download server set the download is offered; without one the
    // user is told which packages bring the toolchain and how to install them.
    void missingCompilerAdvice_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("no download server: the packages") << false;
        QTest::newRow("download server set: the question") << true;
    }
    void missingCompilerAdvice()
    {
        QFETCH(bool, server);
        RegWriteStr("download_server", server ? QStringLiteral("http://127.0.0.1:9") : QString(), QStringLiteral("\\Software\\Torvane"));
        auto w = start();
        QVERIFY(w);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(TestEnv::home() + "/empty-bin"));
        prompts->clear();
        prompts->messageAnswers << int(Prompt::No);
        w->Tools->GetAVR_GCCpath();
        qputenv("PATH", path);
        QCOMPARE(w->Console->lbAvrGccVer->text(), QStringLiteral("Missing AVR GCC (Atmel toolchain), please install it !"));
        QCOMPARE(prompts->messages.size(), 1);
        if (server) {
            QCOMPARE(prompts->messages[0].text, QStringLiteral("Do you want download and install now Atmel Toolchain ?  "));
        } else {
            const QString advice = prompts->messages[0].text;
            QVERIFY2(advice.contains("sudo apt install gcc-avr binutils-avr avr-libc"), qPrintable(advice));
            QVERIFY(advice.contains("Settings, Download server"));
            QVERIFY(w->Console->mConsole->toPlainText().contains("sudo apt install gcc-avr binutils-avr avr-libc"));
            // Help, Download toolchain says the same instead of failing on a missing server.
            prompts->clear();
            w->mnuDownloadToolchain->trigger();
            QCOMPARE(prompts->messageTexts(), QStringList{advice});
            QVERIFY(!w->Tools->ToolchainDownloading);
        }
        QVERIFY(w->Toolchain.AvrGccBinDir.isEmpty());
        w->Tools->GetAVR_GCCpath();
        QCOMPARE(w->Toolchain.AvrGccBinDir, QStringLiteral("/usr/bin/"));
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
    }

    // Settings, Download server: an address is checked before it is kept, and shown as it is.
    void downloadServerItem()
    {
        auto w = start();
        QVERIFY(w);
        QCOMPARE(w->mnuDownloadServer->text(), QStringLiteral("Download server: none"));
        struct Row {
            QString typed;
            QString stored; // null: refused, the setting unchanged
        };
        const Row rows[] = {
            {"https://files.example.org/", "https://files.example.org"},
            {"ftp://files.example.org", QString()},
            {"files.example.org", QString()},
            {"http://user:secret@files.example.org", QString()},
            {"http://files.example.org/?a=1&b=2", QString()},
            {"http://127.0.0.1:8080/mirror&co", "http://127.0.0.1:8080/mirror&co"},
            {"   ", ""},
        };
        QString kept;
        for (const Row &r : rows) {
            prompts->clear();
            prompts->inputAnswers << r.typed;
            w->mnuDownloadServer->trigger();
            QCOMPARE(prompts->inputs.size(), 1);
            QCOMPARE(prompts->inputs[0].text, kept);
            if (r.stored.isNull()) {
                QCOMPARE(prompts->messages.size(), 1);
                QVERIFY2(prompts->messages[0].text.startsWith("The download server was not changed: "),
                         qPrintable(prompts->messages[0].text));
                QVERIFY(!prompts->messages[0].text.contains("secret"));
            } else {
                QVERIFY(prompts->messages.isEmpty());
                kept = r.stored;
            }
            QCOMPARE(RegReadStr("download_server", "", QStringLiteral("\\Software\\Torvane")), kept);
        }
        // Cancel changes nothing; the item shows the address as plain text.
        prompts->clear();
        prompts->inputAnswers << QString();
        w->mnuDownloadServer->trigger();
        QCOMPARE(w->mnuDownloadServer->text(), QStringLiteral("Download server: none"));
        RegWriteStr("download_server", "http://127.0.0.1:8080/mirror&co", QStringLiteral("\\Software\\Torvane"));
        w->settings()->setValue(Setting::DownloadServer, QStringLiteral("http://127.0.0.1:8080/mirror&co"));
        QCOMPARE(w->mnuDownloadServer->text(), QStringLiteral("Download server: http://127.0.0.1:8080/mirror&&co"));
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
    }

    // "Extract AVR Plugin" on a build that does not carry it says so before asking for a folder.
    void eclipsePluginNotCarriedIsSaidFirst()
    {
        auto w = start();
        QVERIFY(w);
        prompts->clear();
        prompts->fileAnswers << TestEnv::home();
        w->mnuExtractEclipse->trigger();
        QCOMPARE(prompts->messages.size(), 1);
        QVERIFY2(prompts->messages[0].text.contains("does not carry the AVR Plugin 2.41 for Eclipse"),
                 qPrintable(prompts->messages[0].text));
        QVERIFY(prompts->files.isEmpty());
    }

    void proposedZipName()
    {
        const QString name = ToolsPane::ProposedZipName("Blink", QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)));
        QVERIFY2(name.startsWith("Blink_2025-03-03_") && name.endsWith(".zip") && !name.contains(':'), qPrintable(name));
        QVERIFY2(name.contains("140509") || name.contains("20509"), qPrintable(name));
    }

    void zipProjectArchivesEverything()
    {
        auto w = start();
        QVERIFY(w);
        const QString d = project("zipme", "[project]\r\n");
        TestEnv::writeFile(d + "/Release/zipme.hex", ":00000001FF\r\n");
        w->OpenMainProject(d);
        const QString target = TestEnv::home() + "/archives/zipme_test.zip";
        QDir().mkpath(TestEnv::home() + "/archives");
        prompts->clear();
        prompts->fileAnswers << target;
        w->actZip->trigger();
        QCOMPARE(prompts->files.size(), 1);
        QVERIFY(prompts->files[0].startFolder.contains("zipme_"));
        QVERIFY(QFileInfo(target).size() > 0);
        QCOMPARE(RegReadStr("zip_dir", "", QStringLiteral("\\Software\\Torvane")), TestEnv::home() + "/archives/");
        const QString out = TestEnv::home() + "/unzipped";
        QDir(out).removeRecursively();
        QString error;
        QVERIFY(ZipArchive::UnpackArchive(target, out, {}, &error));
        QCOMPARE(TestEnv::readFile(out + "/Release/zipme.hex"), QByteArray(":00000001FF\r\n"));
        QCOMPARE(TestEnv::readFile(out + "/tvproj.txt"), TestEnv::readFile(d + "/tvproj.txt"));
        // The status bar's progress ends at the end.
        QCOMPARE(w->BuildProgress->prefix(), QStringLiteral("zip "));
        QCOMPARE(w->BuildProgress->value(), 100);
    }

    void unwritableDataDirIsReported()
    {
        QDir(dataDir()).removeRecursively();
        TestEnv::writeFile(TestEnv::home() + QStringLiteral("/Documents/Torvane"), "a file where the folder should be");
        {
            TForm1 w{QString()};
            QSignalSpy loaded(&w, &TForm1::startupLoaded);
            w.show();
            QTRY_COMPARE(prompts->messages.size(), 1);
            QVERIFY(prompts->messages[0].text.startsWith(QStringLiteral("BŁĄD nr 6: ")));
            QCOMPARE(prompts->messages[0].caption, QStringLiteral(" BŁĄD !"));
            QVERIFY(!w.StartupDone);
            QVERIFY(!w.Timer1.isActive());
            QCOMPARE(loaded.count(), 0);
            // The window stays usable: the commands that read settings run on their defaults.
            prompts->clear();
            QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
            QCOMPARE(prompts->files.size(), 1);
            prompts->inputAnswers << QStringLiteral("12");
            w.mnuFontSize->trigger();
            QCOMPARE(w.Editor->EditorFontSize, 12);
            w.Target->Choice->cbProgrammer->setCurrentIndex(3);
            Q_EMIT w.Target->Choice->cbProgrammer->activated(3);
            // No stored port: the first one found, never a Windows name that cannot exist here.
            QVERIFY(!w.Target->Choice->cbTarget->currentText().startsWith(QStringLiteral("COM")));
        }
        QFile::remove(TestEnv::home() + QStringLiteral("/Documents/Torvane"));
        QDir().mkpath(dataDir());
    }

    // Switching projects with unsaved edits: the edits are saved, given up or kept, never lost
    // behind the user's back; a save that fails keeps them like Cancel does.
    void projectSwitchWithUnsavedWork_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("switched");
        for (const char *how : {"open", "recent", "dark theme"}) {
            QTest::addRow("%s: Cancel keeps the project and the edit", how) << how << int(Prompt::Cancel) << false << false;
            QTest::addRow("%s: a failed save stops the switch", how) << how << int(Prompt::Yes) << true << false;
            QTest::addRow("%s: No gives the edit up", how) << how << int(Prompt::No) << false << true;
            QTest::addRow("%s: Yes saves and goes on", how) << how << int(Prompt::Yes) << false << true;
        }
    }
    void projectSwitchWithUnsavedWork()
    {
        QFETCH(QString, how);
        QFETCH(int, answer);
        QFETCH(bool, saveFails);
        QFETCH(bool, switched);
        RegWriteBool("darkstyle", false, QStringLiteral("\\Software\\Torvane"));
        auto w = start();
        QVERIFY(w);
        const QString a = project("first", "[project]\r\n");
        // A file that is not UTF-8 is kept in its code page (Windows-1250), which cannot hold "ж".
        TestEnv::writeFile(a + "/main.c", "char e = '\xE9';\r\n");
        const QString b = project("second", "[project]\r\n");
        w->OpenMainProject(b);
        w->OpenMainProject(a);
        auto *tab = qobject_cast<QsciScintilla *>(w->Editor->PageControl1->currentWidget());
        QVERIFY(tab);
        tab->setFocus();
        tab->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
        tab->insert(saveFails ? QStringLiteral("// ж") : QStringLiteral("// edited"));
        QVERIFY(w->actSaveAll->isEnabled());
        const QByteArray before = TestEnv::readFile(a + "/main.c");
        prompts->clear();
        prompts->messageAnswers << answer;
        if (how == QLatin1String("open")) {
            prompts->fileAnswers << b;
            w->actOpen->trigger();
        } else if (how == QLatin1String("recent")) {
            w->mnuRecent->actions().at(1)->trigger();
        } else {
            w->Prefs->mnuDarkTheme->trigger();
        }
        QCOMPARE(prompts->messages.first().text, QStringLiteral("There are unsaved files. Save all ? "));
        QVERIFY(prompts->messages.first().buttons & Prompt::Cancel);
        if (how == QLatin1String("dark theme")) {
            QCOMPARE(w->ProjectDir(), a);
            QCOMPARE(w->Prefs->mnuDarkTheme->isChecked(), switched);
            QCOMPARE(RegReadBool("darkstyle", false, QStringLiteral("\\Software\\Torvane")), switched);
            if (switched)
                w->Prefs->mnuDarkTheme->trigger(); // back to the light theme for the next rows
        } else {
            QCOMPARE(w->ProjectDir(), switched ? b : a);
        }
        if (!switched) {
            QVERIFY(w->actSaveAll->isEnabled());
            QVERIFY(tab->text().contains(saveFails ? QStringLiteral("// ж") : QStringLiteral("// edited")));
            QCOMPARE(TestEnv::readFile(a + "/main.c"), before);
        } else if (answer == Prompt::Yes) {
            QVERIFY(TestEnv::readFile(a + "/main.c").contains("// edited"));
        } else {
            QCOMPARE(TestEnv::readFile(a + "/main.c"), before);
        }
        RegWriteBool("darkstyle", false, QStringLiteral("\\Software\\Torvane"));
    }

    // The question about a changed tab, answered as a user does: Escape (or the close box) keeps
    // the tab and its edit.
    void escapeOnTheCloseQuestionKeepsTheTab()
    {
        auto w = start();
        QVERIFY(w);
        const QString d = project("esc", "[project]\r\n");
        TestEnv::writeFile(d + "/other.c", "int other;\r\n");
        w->OpenMainProject(d);
        QVERIFY(w->Editor->OpenFileInEditor(d + "/other.c"));
        auto *tab = qobject_cast<QsciScintilla *>(w->Editor->PageControl1->currentWidget());
        tab->insert(QStringLiteral("int edited;"));
        DialogPrompts real(w.get());
        Prompt::setHandler(&real);
        bool sawQuestion = false;
        QTimer::singleShot(200, [&sawQuestion] {
            if (QWidget *box = QApplication::activeModalWidget()) {
                sawQuestion = true;
                QTest::keyClick(box, Qt::Key_Escape);
            }
        });
        const int index = w->Editor->PageControl1->currentIndex();
        QWidget *closeButton = w->Editor->PageControl1->tabBar()->tabButton(index, QTabBar::RightSide);
        QVERIFY(closeButton);
        QTest::mouseClick(closeButton, Qt::LeftButton);
        Prompt::setHandler(prompts);
        QVERIFY(sawQuestion);
        QCOMPARE(w->Editor->PageControl1->indexOf(tab), index);
        QVERIFY(w->Editor->PageControl1->tabText(index).startsWith(QLatin1Char('*')));
        QCOMPARE(TestEnv::readFile(d + "/other.c"), QByteArray("int other;\r\n"));
        // No gives the edit up and closes; the file on disk is untouched.
        prompts->messageAnswers << int(Prompt::No);
        QTest::mouseClick(w->Editor->PageControl1->tabBar()->tabButton(index, QTabBar::RightSide), Qt::LeftButton);
        QCOMPARE(w->Editor->PageControl1->indexOf(tab), -1);
        QCOMPARE(TestEnv::readFile(d + "/other.c"), QByteArray("int other;\r\n"));
    }

    // Every console state keeps its text readable in both themes, also after the theme is
    // switched in a running window.
    void consoleReadableInBothThemes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("warnAsError");
        QTest::newRow("idle") << QByteArray() << true;
        QTest::newRow("failed build") << QByteArray("int main(void) { return undefined_thing; }\r\n") << true;
        QTest::newRow("warning, not an error") << QByteArray("int main(void) { int unused; return 0; }\r\n") << false;
    }
    void consoleReadableInBothThemes()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, warnAsError);
        RegWriteBool("darkstyle", false, QStringLiteral("\\Software\\Torvane"));
        RegWriteBool("warn_as_error", warnAsError, QStringLiteral("\\Software\\Torvane"));
        auto w = start();
        QVERIFY(w);
        if (!source.isEmpty()) {
            const QString d = project("theme", "[project]\r\nmcu=atmega8\r\n");
            TestEnv::writeFile(d + "/main.c", source);
            w->OpenMainProject(d);
            w->actBuild->trigger();
            QVERIFY(WindowFixture::buildEnded(w.get()));
        }
        for (bool dark : {true, false}) {
            w->Prefs->mnuDarkTheme->trigger();
            QCOMPARE(w->Prefs->mnuDarkTheme->isChecked(), dark);
            const QPalette p = w->Console->mConsole->palette();
            const double ratio = contrast(p.color(QPalette::Text), p.color(QPalette::Base));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("contrast %1 in the %2 theme").arg(ratio).arg(dark ? "dark" : "light")));
            // What is drawn is what the palette says.
            const QImage shot = w->Console->mConsole->viewport()->grab().toImage();
            QCOMPARE(shot.pixelColor(shot.width() - 3, shot.height() - 3), p.color(QPalette::Base));
        }
        RegWriteBool("warn_as_error", true, QStringLiteral("\\Software\\Torvane"));
    }

    // A start on a project from the file manager checks no update and asks nothing, but the
    // compiler label tells what was found instead of claiming a check that never runs.
    void commandLineStartShowsTheCompiler()
    {
        const QString d = project("cmdline", "[project]\r\n");
        ProjectFile::ensureMarker(d);
        auto w = start(ProjectFile::markerPath(d));
        QVERIFY(w);
        QVERIFY(w->Console->lbAvrGccVer->text() != QLatin1String("checking gcc version, wait ..."));
        QVERIFY2(w->Console->lbAvrGccVer->text().contains(QLatin1String("gcc version")), qPrintable(w->Console->lbAvrGccVer->text()));
        QVERIFY(prompts->messages.isEmpty());
    }

    // The FW command writes both stamp files as the build expects them, and asks before it
    // replaces them.
    void stampFilesFromTheFWCommand()
    {
        auto w = start();
        QVERIFY(w);
        const QString d = project("stamped", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
        w->OpenMainProject(d);
        w->actFW->trigger();
        const QByteArray c = TestEnv::readFile(d + "/tv_build.c");
        QVERIFY(c.startsWith("#include <avr/io.h>\r\n#include <avr/pgmspace.h>\r\n\r\n#include \"tv_build.h\"\r\n"));
        QVERIFY(c.endsWith("/* Do not any changes in next four lines */\r\n/* These lines will be updated automaticaly by Torvane */\r\n"
                           "const char TvBuildVersion[] PROGMEM = {\"1.0.0\"};\r\nconst char TvBuildNumber[] PROGMEM = {\"0\"};\r\n"
                           "const char TvBuildDate[] PROGMEM = {\"2018-01-28\"};\r\nconst char TvBuildTime[] PROGMEM = {\"00:00:00\"};\r\n\r\n"));
        QCOMPARE(c.count("\r\n"), 30);
        QVERIFY(c.contains(QString::fromUtf8("/* -------------- INSTRUKCJA UŻYCIA --------------------------\r\n").toUtf8()));
        const QByteArray h = TestEnv::readFile(d + "/tv_build.h");
        QCOMPARE(h.count("\r\n"), 16);
        QVERIFY(h.startsWith("/*\r\n * tv_build.h\tatmega328p\tF_CPU = 16000000 Hz\r\n * \r\n * Created on: "));
        QVERIFY(h.endsWith("extern const char TvBuildVersion[]; \r\nextern const char TvBuildNumber[];\r\nextern const char TvBuildDate[];\r\n"
                           "extern const char TvBuildTime[];\r\n\r\n#endif  /* TV_BUILD_H_ */\r\n"));
        QVERIFY(WindowFixture::tabOf(w.get(), d + "/tv_build.c") >= 0);
        // A second run asks; No leaves both files as the user made them.
        TestEnv::writeFile(d + "/tv_build.c", "// mine\r\n");
        TestEnv::writeFile(d + "/tv_build.h", "// mine too\r\n");
        prompts->clear();
        prompts->messageAnswers << int(Prompt::No);
        w->actFW->trigger();
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].text, QStringLiteral("Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?"));
        QCOMPARE(TestEnv::readFile(d + "/tv_build.c"), QByteArray("// mine\r\n"));
        QCOMPARE(TestEnv::readFile(d + "/tv_build.h"), QByteArray("// mine too\r\n"));
    }

    // The window does not close under a running bootloader worker: it says so, waits, and
    // closes by itself when the worker has ended.
    void closeWaitsForTheBootloader()
    {
        auto w = start();
        QVERIFY(w);
        w->TvBootload1->ComPort = TestEnv::home() + QStringLiteral("/no-such-port");
        w->TvBootload1->WsadBIN = QByteArray(64, 'x');
        w->TvBootload1->UploadBIN();
        QVERIFY(w->TvBootload1->busy());
        QVERIFY(!w->close());
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Wait for TvBootloader Thread end"));
        QVERIFY(!w->isEnabled());
        QVERIFY(w->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w->TvBootload1->busy(), 10000);
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(w->isEnabled());
    }

    // The "PDF" button opens the chip's datasheet at its page; a chip without one opens nothing.
    void datasheetButtonOpensThePage()
    {
        auto w = start();
        QVERIFY(w);
        QDir().mkpath(dataDir() + "ucPDF");
        TestEnv::writeFile(dataDir() + "ucPDF/atmega48_atmega88_atmega168.pdf",
                           MakeLongPdf(20, 16, {QStringLiteral("TCCR1A – Timer/Counter1 Control Register A")}));
        w->OpenMainProject(project("sheet", "[project]\r\nmcu=atmega88\r\n"));
        QCOMPARE(w->Help->btnDatasheet->toolTip(), QStringLiteral("Download / Open PDF for atmega88 microcontroller  "));
        QTest::mouseClick(w->Help->btnDatasheet, Qt::LeftButton);
        QTRY_VERIFY(w->Help->PdfViewer && w->Help->PdfViewer->isVisible());
        QTRY_COMPARE(w->Help->PdfViewer->currentPage(), 16);
        // Closing the main window closes the viewer too: a viewer left open would keep the
        // program running with no window to come back to.
        QVERIFY(w->close());
        QVERIFY(!w->Help->PdfViewer || !w->Help->PdfViewer->isVisible());
        for (QWidget *top : QApplication::topLevelWidgets())
            QVERIFY2(!top->isVisible(), qPrintable(top->objectName() + " " + top->metaObject()->className()));
        w->show();
        // No download server is set: a missing datasheet is a clear message, nothing is kept.
        QFile::remove(dataDir() + "ucPDF/atmega48_atmega88_atmega168.pdf");
        prompts->clear();
        QTest::mouseClick(w->Help->btnDatasheet, Qt::LeftButton);
        QTRY_VERIFY(!prompts->messages.isEmpty());
        QVERIFY2(prompts->messages[0].text.startsWith("atmega48_atmega88_atmega168.pdf could not be downloaded: no download server"),
                 qPrintable(prompts->messages[0].text));
        QVERIFY(QDir(dataDir() + "ucPDF").entryList(QDir::Files).isEmpty());
        QVERIFY(!QApplication::overrideCursor());
    }

    // A datasheet damaged on disk: the PDF button says so and offers a fresh copy. "No" keeps
    // the file as it is and opens nothing; "Yes" fetches it (the damaged file stays until the
    // new one is whole) and shows the new one at its page.
    void damagedDatasheetIsOfferedAgain_data()
    {
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("answer");
        const QByteArray whole = MakeLongPdf(20, 16, {QStringLiteral("TCCR1A – Timer/Counter1 Control Register A")});
        const QString name = QStringLiteral("atmega48_atmega88_atmega168.pdf");
        QTest::newRow("cut short, downloaded again")
            << whole.left(whole.size() / 3) << name + " is a damaged PDF file that cannot be opened" << int(Prompt::Yes);
        QTest::newRow("an error page, downloaded again")
            << QByteArray("<html><body>502 Bad Gateway</body></html>") << name + " is not a PDF file" << int(Prompt::Yes);
        QTest::newRow("cut short, left alone")
            << whole.left(whole.size() / 3) << name + " is a damaged PDF file that cannot be opened" << int(Prompt::No);
    }
    void damagedDatasheetIsOfferedAgain()
    {
        QFETCH(QByteArray, onDisk);
        QFETCH(QString, said);
        QFETCH(int, answer);
        const QByteArray whole = MakeLongPdf(20, 16, {QStringLiteral("TCCR1A – Timer/Counter1 Control Register A")});
        HttpTestServer http;
        http.serve("/download/velor_updates/torvane/uCPDF/atmega48_atmega88_atmega168.pdf", whole);
        auto w = start();
        QVERIFY(w);
        const QString sheet = dataDir() + "ucPDF/atmega48_atmega88_atmega168.pdf";
        QDir(dataDir() + "ucPDF").removeRecursively();
        TestEnv::writeFile(sheet, onDisk);
        w->settings()->setValue(Setting::DownloadServer, http.baseUrl());
        const auto restore = qScopeGuard([&w] { w->settings()->setValue(Setting::DownloadServer, QString()); });
        w->OpenMainProject(project("sheet", "[project]\r\nmcu=atmega88\r\n"));
        prompts->clear();
        prompts->messageAnswers << answer;
        QTest::mouseClick(w->Help->btnDatasheet, Qt::LeftButton);
        QTRY_VERIFY(!prompts->messages.isEmpty());
        QCOMPARE(prompts->messages[0].text, QStringLiteral("The datasheet cannot be opened: ") + said + QStringLiteral(". Download it again?"));
        QCOMPARE(prompts->messages[0].caption, QStringLiteral("Question"));
        if (answer == Prompt::Yes) {
            QTRY_VERIFY_WITH_TIMEOUT(w->Help->PdfViewer && w->Help->PdfViewer->isVisible(), 30000);
            QTRY_COMPARE(w->Help->PdfViewer->currentPage(), 16);
            QCOMPARE(TestEnv::readFile(sheet), whole);
            QCOMPARE(prompts->messages.size(), 1);
            w->Help->PdfViewer->close();
        } else {
            QVERIFY(http.requests.isEmpty());
            QVERIFY(!w->Help->PdfViewer);
            QCOMPARE(TestEnv::readFile(sheet), onDisk);
        }
        QCOMPARE(QDir(dataDir() + "ucPDF").entryList(QDir::Files), QStringList{"atmega48_atmega88_atmega168.pdf"});
    }

    // The voice companion: its picture beside the main window while a phrase is spoken, gone
    // when it has been said; the caller goes on at once; a second phrase replaces the first.
    void voiceCompanionWhileSpeaking()
    {
        auto w = start();
        QVERIFY(w);
        w->Prefs->mnuVoice->setChecked(true);
        QStringList said;
        w->Target->Voice1->speaker = [&said](const QString &phrase, const QString &, QString *) {
            said << phrase; // on the speaking thread; read only after the phrases have ended
            QThread::msleep(600);
            return true;
        };
        QElapsedTimer t;
        t.start();
        w->Target->Say(QStringLiteral("Sprawdzam magistralę ISP "));
        w->Target->Say(QStringLiteral("Taktowanie 16000000 Hz"));
        QVERIFY2(t.elapsed() < 300, "nothing waits for the companion");
        QTRY_VERIFY(w->Target->frmZivod && w->Target->frmZivod->isVisible());
        QCOMPARE(w->Target->frmZivod->txt, QStringLiteral("Sprawdzam magistralę ISP "));
        QCOMPARE(w->Target->frmZivod->pos(), w->frameGeometry().topLeft() + QPoint(11, 140));
        QCOMPARE(w->Target->frmZivod->size(), QSize(107, 129));
        QPointer<TfrmZivod> first = w->Target->frmZivod;
        QTRY_VERIFY(w->Target->frmZivod && w->Target->frmZivod->txt == QStringLiteral("Taktowanie 16000000 Hz"));
        QVERIFY(!first);
        QTRY_VERIFY_WITH_TIMEOUT(!w->Target->frmZivod, 5000);
        QCOMPARE(said, (QStringList{QStringLiteral("Sprawdzam magistralę ISP "), QStringLiteral("Taktowanie 16000000 Hz")}));
        QVERIFY(w->Prefs->mnuVoice->isChecked());

        // Speech that fails: the picture goes, "Use Voice" is unticked for this run only.
        const QByteArray stored = TestEnv::readFile(ini());
        w->Target->Voice1->speaker = [](const QString &, const QString &, QString *error) {
            *error = QStringLiteral("no audio device");
            return false;
        };
        w->Target->Say(QStringLiteral("Nie wykryto żadnego mikrokontrolera "));
        QTRY_VERIFY(!w->Prefs->mnuVoice->isChecked());
        QTRY_VERIFY(!w->Target->frmZivod);
        QCOMPARE(TestEnv::readFile(ini()), stored);
        // Unticked, nothing shows.
        w->Target->Say(QStringLiteral("Taktowanie 8000000 Hz"));
        QTest::qWait(200);
        QVERIFY(!w->Target->frmZivod);
    }

    // The PDF button with the datasheet missing: the "Downloading ..." dialog names the file and
    // offers Cancel; a server that takes the connection and never answers is given up after the
    // stall limit with a message that names the file; a whole PDF without a published digest is
    // kept and shown.
    void datasheetDownloadDialog_data()
    {
        QTest::addColumn<QString>("server"); // "silent", "pdf"
        QTest::addColumn<bool>("cancel");
        QTest::newRow("stalled server, given up") << "silent" << false;
        QTest::newRow("stalled server, cancelled") << "silent" << true;
        QTest::newRow("PDF without a digest") << "pdf" << false;
    }
    void datasheetDownloadDialog()
    {
        QFETCH(QString, server);
        QFETCH(bool, cancel);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        HttpTestServer http;
        http.serve("/download/velor_updates/torvane/uCPDF/atmega48_atmega88_atmega168.pdf",
                   MakeLongPdf(20, 16, {QStringLiteral("TCCR1A – Timer/Counter1 Control Register A")}));
        auto w = start();
        QVERIFY(w);
        QDir(dataDir() + "ucPDF").removeRecursively();
        w->settings()->setValue(Setting::DownloadServer, server == "silent"
                                                             ? QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort())
                                                             : http.baseUrl());
        w->Help->DownloadStallMs = cancel ? 60000 : 700;
        w->OpenMainProject(project("sheet", "[project]\r\nmcu=atmega88\r\n"));
        prompts->clear();
        QTest::mouseClick(w->Help->btnDatasheet, Qt::LeftButton);
        if (server == "pdf") {
            QTRY_VERIFY_WITH_TIMEOUT(w->Help->PdfViewer && w->Help->PdfViewer->isVisible(), 10000);
            QCOMPARE(w->Help->PdfViewer->currentPage(), 16);
            QVERIFY(prompts->messages.isEmpty());
            QCOMPARE(QDir(dataDir() + "ucPDF").entryList(QDir::Files), QStringList{"atmega48_atmega88_atmega168.pdf"});
            w->Help->PdfViewer->close();
        } else {
            auto *dlg = w->findChild<QProgressDialog *>("dlgDownloading");
            QVERIFY(dlg);
            QTRY_VERIFY(dlg->isVisible());
            QCOMPARE(dlg->windowTitle(), QStringLiteral("Downloading ..."));
            QVERIFY2(dlg->labelText().contains("atmega48_atmega88_atmega168.pdf"), qPrintable(dlg->labelText()));
            QTRY_VERIFY(silent.hasPendingConnections());
            if (cancel) {
                QPushButton *button = dlg->findChild<QPushButton *>();
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton);
                QTRY_VERIFY(!w->findChild<QProgressDialog *>("dlgDownloading"));
                QTest::qWait(200);
                QVERIFY(prompts->messages.isEmpty());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(!prompts->messages.isEmpty(), 10000);
                QCOMPARE(prompts->messages[0].text,
                         QStringLiteral("atmega48_atmega88_atmega168.pdf could not be downloaded: the server sent nothing for 0.7 seconds"));
                QCOMPARE(prompts->messages[0].caption, QStringLiteral("Error"));
                QTRY_VERIFY(!w->findChild<QProgressDialog *>("dlgDownloading"));
            }
            QVERIFY(!w->Help->PdfViewer);
            QCOMPARE(QDir(dataDir() + "ucPDF").entryList(QDir::Files), QStringList());
        }
        w->settings()->setValue(Setting::DownloadServer, QString());
    }
};

TV_TEST_MAIN(TestMainWindow, QApplication)
#include "tst_mainwindow.moc"
