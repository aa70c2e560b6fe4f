#include "HttpTestServer.h"
#include "ProjectFile.h"
#include "ProjectTreeView.h"
#include "Registry.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TForm1.h"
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
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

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
        QCOMPARE(w->ProjectDir, d);
        QCOMPARE(w->windowTitle(), QStringLiteral("Torvane  ") + TForm1::programVersion() + QStringLiteral("    [ ") + d + " ]");
        QCOMPARE(w->StatusPanel[0]->text(), QStringLiteral(" Proj: blink"));
        QCOMPARE(w->McuName, QStringLiteral("atmega328p"));
        QCOMPARE(w->FCpu, QStringLiteral("16000000"));
        QCOMPARE(w->ComboBox3->currentText(), QStringLiteral("ZRB-FT232R"));
        QCOMPARE(w->ComboBox4->count(), 2);
        QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("ZRB-FT232R"));
        QVERIFY(hasTab(w.get(), "main.c"));
        QCOMPARE(w->TreeView1->currentItem()->text(0), QStringLiteral("main.c"));
        QVERIFY2(!w->mnuAutoOpen->isChecked(), "a start with a project shows auto-open unticked");
        QVERIFY(w->StatusPanel[4]->text().trimmed().isEmpty());
        QCOMPARE(w->RecentProjectList.entries().first(), d);
        QVERIFY(!w->actUpload->isEnabled());
        QVERIFY(w->actBuild->isEnabled());
        QVERIFY(w->mnuBls->isEnabled());
        QCOMPARE(w->Image5->toolTip(), QStringLiteral("Download / Open PDF for atmega328p microcontroller  "));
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
        QCOMPARE(w->mnuAutoOpen->isChecked(), autoOpen);
        QCOMPARE(w->ProjectDir, opensLast ? last : QString());
        QTRY_VERIFY(w->StatusPanel[4]->text() != QLatin1String("check for updates ..."));
    }

    void scratchProject()
    {
        const QString scratch = TempPath() + QStringLiteral("tvcp_tmp");
        TestEnv::writeFile(scratch + QStringLiteral("/main.c"), "old text");
        auto w = start("v-usb");
        QVERIFY(w);
        QCOMPARE(w->ProjectDir, scratch);
        QCOMPARE(TestEnv::readFile(scratch + QStringLiteral("/main.c")), QByteArray());
        QVERIFY(QFileInfo::exists(ProjectFile::path(scratch)));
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
        QCOMPARE(w->ComboBox1->currentText(), mcuBox);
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
        QCOMPARE(w->McuName, QStringLiteral("atmega644p"));
        QCOMPARE(ProjectFile::readString(d, "project", "f_cpu", ""), QStringLiteral("20000000"));
        // From now on the project file speaks.
        ProjectFile::writeString(d, "project", "mcu", "atmega8a");
        w->OpenMainProject(d);
        QCOMPARE(w->McuName, QStringLiteral("atmega8a"));
    }

    void programmerNotListedKeepsSelection()
    {
        auto w = start();
        QVERIFY(w);
        w->ComboBox3->setCurrentIndex(3);
        const QString d = project("prog", "[project]\r\nprogrammer=STK500\r\n");
        w->OpenMainProject(d);
        QCOMPARE(w->ComboBox3->currentText(), QStringLiteral("TvBoot RS232"));
        QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("STK500"));
    }

    void uploadFollowsTheBuiltImage()
    {
        auto w = start();
        QVERIFY(w);
        const QString d = project("built", "[project]\r\n");
        TestEnv::writeFile(d + QStringLiteral("/Release/built.hex"), ":00000001FF\r\n");
        w->OpenMainProject(d);
        QVERIFY(w->actUpload->isEnabled());
    }

    void missingFolderIsIgnored()
    {
        auto w = start();
        QVERIFY(w);
        w->OpenMainProject(TestEnv::home() + QStringLiteral("/gone"));
        QVERIFY(w->ProjectDir.isEmpty());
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
        QCOMPARE(w->ProjectDir, a);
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
        w->mnuBlsAddress->trigger();
        QCOMPARE(prompts->inputs.size(), 1);
        QCOMPARE(prompts->inputs[0].instruction, QStringLiteral("Get address for BLS section:"));
        QCOMPARE(prompts->inputs[0].text, QStringLiteral("0x0000"));
        QCOMPARE(ProjectFile::readString(d, "project", "bls_address", "0x0000"), stored);
        QCOMPARE(w->mnuBlsAddress->text(), QStringLiteral("address = ") + stored);
        if (!typed.isNull())
            QCOMPARE(prompts->messages.first().text, QStringLiteral("Set address = [ ") + typed + " ]  Are you sure ?");
        if (!error.isEmpty()) {
            QCOMPARE(prompts->messages.last().text, error);
            QCOMPARE(prompts->messages.last().caption, QStringLiteral(" BŁĄD !"));
        }
        w->mnuBlsDefault->trigger();
        QCOMPARE(ProjectFile::readString(d, "project", "bls_address", ""), QStringLiteral("0x0000"));
    }

    void separatorRowIsRefused()
    {
        auto w = start();
        QVERIFY(w);
        w->ComboBox1->setCurrentIndex(21);
        w->ChipChange(21);
        const QString before = w->McuName;
        const int sep = w->ComboBox1->findText("---");
        w->ComboBox1->setCurrentIndex(sep);
        w->ChipChange(sep);
        QCOMPARE(w->ComboBox1->currentIndex(), 0);
        QCOMPARE(w->McuName, before);
        QCOMPARE(prompts->messages.last().text, QStringLiteral("Please set right microcontroller, not seprarator line!"));
    }

    void aboutTabCannotClose()
    {
        auto w = start();
        QVERIFY(w);
        const int i = w->PageControl1->indexOf(w->AboutTab);
        QVERIFY(i >= 0);
        Q_EMIT w->PageControl1->tabCloseRequested(i);
        QCOMPARE(w->PageControl1->indexOf(w->AboutTab), i);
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
        w->ComboBox3->setCurrentIndex(1);
        auto *tab = w->PageControl1->currentWidget();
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
        QCOMPARE(w->EditorFontSize, 72);
        QCOMPARE(w->mnuAuthorItem->text(), QStringLiteral("Zenon"));
        QCOMPARE(w->mnuDefaultFCpuItem->text(), QStringLiteral("8,000,000 Hz"));
        QCOMPARE(w->UserButtonList, (QStringList{"astyle|x", "make|y"}));
        QVERIFY(!w->mnuWarnAsError->isChecked());
        QVERIFY(w->mnuVoice->isChecked());
        QVERIFY(!RegReadBool("upd_restart", true, QStringLiteral("\\Software\\tst_mainwindow")));
        for (const char *folder : {"ucPDF", "AStyle", "avrdude"})
            QVERIFY(QFileInfo(dataDir() + folder).isDir());
        QVERIFY(QFileInfo(TempPath() + "avrdude").isDir());
        // A user's tick is written at once.
        w->mnuWarnAsError->trigger();
        QVERIFY(RegReadBool("warn_as_error", false, QStringLiteral("\\Software\\Torvane")));
        RegWriteBool("warn_as_error", true, QStringLiteral("\\Software\\Torvane"));
        IniWriteInt(ini(), "project", "fontsize", 10);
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
        QVERIFY(QFileInfo(TempPath() + "avrdude/avrdude_updi").isExecutable());
        QVERIFY(QFileInfo(TempPath() + "avrdude/avrdude.conf").isFile());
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
        QVERIFY(w->ToolchainDownloading);
        if (serve) {
            QTRY_COMPARE_WITH_TIMEOUT(w->mConsole->toPlainText(), QStringLiteral("Console\n\nAtmel toolchain installed succesful !"), 20000);
            QCOMPARE(w->Toolchain.AvrGccBinDir, dataDir() + "AVR Toolchain/bin/");
            QVERIFY(w->lbAvrGccVer->text().startsWith("gcc version 5.4.0"));
            QVERIFY(!QFileInfo::exists(TempPath() + "avr_toolchain.zip"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(w->mConsole->toPlainText().contains("Toolchain download failed"), 20000);
        }
        QVERIFY2(!w->ToolchainDownloading, "discovery must work again after a download ends, good or bad");
        RegWriteStr("download_server", QString(), QStringLiteral("\\Software\\Torvane"));
        QDir(dataDir() + "AVR Toolchain").removeRecursively();
    }

    void missingCompilerAsksToDownload()
    {
        auto w = start();
        QVERIFY(w);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(TestEnv::home() + "/empty-bin"));
        prompts->clear();
        prompts->messageAnswers << int(Prompt::No);
        w->GetAVR_GCCpath();
        qputenv("PATH", path);
        QCOMPARE(w->lbAvrGccVer->text(), QStringLiteral("Missing AVR GCC (Atmel toolchain), please install it !"));
        QCOMPARE(prompts->messages.size(), 1);
        QCOMPARE(prompts->messages[0].text, QStringLiteral("Do you want download and install now Atmel Toolchain ?  "));
        QVERIFY(w->Toolchain.AvrGccBinDir.isEmpty());
        w->GetAVR_GCCpath();
        QCOMPARE(w->Toolchain.AvrGccBinDir, QStringLiteral("/usr/bin/"));
    }

    void proposedZipName()
    {
        const QString name = TForm1::ProposedZipName("Blink", QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)));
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
        }
        QFile::remove(TestEnv::home() + QStringLiteral("/Documents/Torvane"));
        QDir().mkpath(dataDir());
    }
};

TV_TEST_MAIN(TestMainWindow, QApplication)
#include "tst_mainwindow.moc"
