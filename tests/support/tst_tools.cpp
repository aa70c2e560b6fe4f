// The tools store, the avrdude package it carries, and ZIP archives.
#include "Paths.h"
#include "SmallDisk.h"
#include "StartupTools.h"
#include "TestEnv.h"
#include "ToolsStore.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

namespace {
QString runTool(const QString &program, const QStringList &args, int *exitCode = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    return QString::fromLocal8Bit(p.readAll());
}
} // namespace

class TestTools : public QObject
{
    Q_OBJECT
    static QString dir(const QString &name) { return TestEnv::freshDir(name); }

private Q_SLOTS:
    void initTestCase() { ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE)); }

    void itemRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("text") << QByteArray("#!/bin/sh\nexec true\n");
        const QByteArray big = TestEnv::randomBytes(300000, 3);
        QTest::newRow("incompressible 300 kB") << big;
    }
    void itemRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QByteArray back("junk");
        QString error;
        QVERIFY2(ToolsStore::unpackItem(ToolsStore::packItem(bytes), &back, &error), qPrintable(error));
        QCOMPARE(back, bytes);
    }

    void damagedItems_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("cut short") << 0;
        QTest::newRow("bad zlib stream") << 1;
        QTest::newRow("size field lies") << 2;
    }
    void damagedItems()
    {
        QFETCH(int, damage);
        QByteArray item = ToolsStore::packItem(QByteArray(5000, 'x'));
        if (damage == 0)
            item.chop(10);
        else if (damage == 1)
            item[8] = char(item[8] ^ 0x55);
        else
            item = ToolsStore::packItem(QByteArray(10, 'x')).left(4) + item.mid(4); // wrong N
        QByteArray out;
        QString error;
        QVERIFY(!ToolsStore::unpackItem(item, &out, &error));
        QVERIFY(!error.isEmpty());
    }

    void storeProblemsKeepTheOldFile_data()
    {
        QTest::addColumn<QByteArray>("store"); // null: no store file at all
        QTest::addColumn<QString>("message");
        QTest::newRow("missing store") << QByteArray() << "is missing";
        QTest::newRow("not a store") << QByteArray("PK\x03\x04garbage") << "is not a tools store";
        QByteArray cut("TVSTORE1\x01\x00\x00\x00\x05\x00putty", 19);
        QTest::newRow("cut short") << cut << "is cut short";
    }
    void storeProblemsKeepTheOldFile()
    {
        QFETCH(QByteArray, store);
        QFETCH(QString, message);
        const QString d = dir("store");
        const QString storePath = d + QStringLiteral("/tools.dat");
        if (!store.isNull())
            TestEnv::writeFile(storePath, store);
        TestEnv::writeFile(d + "/putty", "old launcher");
        ToolsStore::setStoreFile(storePath);
        QString error;
        QVERIFY(!ToolsStore::SaveStoredItem("putty_v071.exe", d + "/putty", &error));
        ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE));
        QVERIFY2(error.contains(message), qPrintable(error));
        QCOMPARE(TestEnv::readFile(d + "/putty"), QByteArray("old launcher"));
    }

    void builtStoreCarriesTheTools()
    {
        const QString d = dir("carried");
        for (const char *item : {"putty_v071.exe", "AStyle.exe", "avrdude_updi.exe", "avrdude_updi.conf", "avrdude.zip"}) {
            QString error;
            QVERIFY2(ToolsStore::SaveStoredItem(item, d + "/" + item, &error), qPrintable(error));
            QVERIFY(QFileInfo(d + "/" + item).size() > 0);
        }
        QVERIFY(QFileInfo(d + "/AStyle.exe").isExecutable());
        int rc = -1;
        QVERIFY(runTool(d + "/AStyle.exe", {"--version"}, &rc).contains("Artistic Style"));
        QString error;
        QVERIFY(!ToolsStore::SaveStoredItem("eclipse_avr_plugin_241", d + "/plugin.zip", &error));
        QCOMPARE(error, QStringLiteral("stored item \"eclipse_avr_plugin_241\" is not carried by this build"));
    }

    // The start writes out the carried tools that went missing and leaves the user's own
    // alone; a data folder that cannot be made is said, with its name.
    void startupExtractsWhatWentMissing()
    {
        const QString data = dir("startup") + "/";
        QCOMPARE(StartupTools::prepareDataFolder(data), QString());
        QVERIFY(QFileInfo(data + "ucPDF").isDir());
        QVERIFY(!QFileInfo::exists(data + ".write-test"));
        TestEnv::writeFile(data + "putty", "the user's own terminal");
        QCOMPARE(StartupTools::extractTools(data, data, false), QString());
        QCOMPARE(TestEnv::readFile(data + "putty"), QByteArray("the user's own terminal"));
        QVERIFY(QFileInfo(data + "AStyle/AStyle").isExecutable());
        for (const QString &f : ToolsStore::avrdudePackageFiles())
            QVERIFY2(QFileInfo(data + "avrdude/" + f).isFile(), qPrintable(f));
        // A package file that went missing comes back at the next start.
        const QString some = data + "avrdude/" + ToolsStore::avrdudePackageFiles().first();
        QVERIFY(QFile::remove(some));
        QCOMPARE(StartupTools::extractTools(data, data, false), QString());
        QVERIFY(QFileInfo(some).isFile());

        const QString blocked = dir("startupblocked") + "/";
        TestEnv::writeFile(blocked + "AStyle", "a file where the folder belongs");
        QCOMPARE(StartupTools::extractTools(blocked, blocked, false), "Cannot create directory " + blocked + "AStyle/");
        const QString file = blocked + "plain";
        TestEnv::writeFile(file, "x");
        QCOMPARE(StartupTools::prepareDataFolder(file + "/data/"), "Cannot create directory " + file + "/data/");
    }

    // The "v-usb" start's project: an empty main.c in this user's own temporary folder, emptied
    // again at the next such start.
    void scratchProjectIsPrivateAndEmpty()
    {
        const QString scratch = StartupTools::scratchProject();
        QVERIFY(!scratch.isEmpty());
        QVERIFY(scratch.startsWith(Paths::privateTempPath()));
        QCOMPARE(QFileInfo(scratch + "/main.c").size(), 0);
        TestEnv::writeFile(scratch + "/main.c", "int main(void) { return 1; }\n");
        QCOMPARE(StartupTools::scratchProject(), scratch);
        QCOMPARE(QFileInfo(scratch + "/main.c").size(), 0);
    }

    void avrdudePackageKnowsTorvanesProgrammers()
    {
        const QString d = dir("avrdude");
        QString error;
        QVERIFY2(ToolsStore::ExtractAvrdudePackage(d, &error), qPrintable(error));
        QByteArray first;
        for (const QString &f : ToolsStore::avrdudePackageFiles()) {
            QVERIFY2(QFileInfo(d + "/" + f).isFile(), qPrintable(f));
            first += TestEnv::readFile(d + "/" + f);
        }
        QVERIFY(QFileInfo(d + "/avrdude_tv").isExecutable());
        // Twice gives the same files.
        QVERIFY(ToolsStore::ExtractAvrdudePackage(d, &error));
        QByteArray second;
        for (const QString &f : ToolsStore::avrdudePackageFiles())
            second += TestEnv::readFile(d + "/" + f);
        QCOMPARE(second, first);

        const QString usbasp = runTool(d + "/avrdude_tv", {"-c", "zrb-usbasp", "-p", "m328p"});
        QVERIFY2(usbasp.contains("cannot find USB device with vid=0x16c0 pid=0x5dc"), qPrintable(usbasp));
        const QString ft = runTool(d + "/avrdude_tv", {"-c", "ZRB-FT232R", "-P", "ft0", "-p", "m328p"});
        QVERIFY2(!ft.contains("cannot find programmer id") && ft.contains("ZRB-FT232R"), qPrintable(ft));
        QVERIFY(runTool(d + "/avrdude", {"-c", "ZRB-FT232R", "-p", "m328p"}).contains("cannot find programmer id"));
    }

    // The package is unpacked through a folder of its own, not a fixed name in the shared
    // temporary folder that another user may hold, and that folder is gone afterwards.
    void avrdudePackageIgnoresNamesInTheSharedFolder()
    {
        const QDir temp(QDir::tempPath());
        QVERIFY(temp.mkpath("avrdude.zip/held"));
        const QStringList before = temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        const QString d = dir("avrdude-shared");
        QString error;
        QVERIFY2(ToolsStore::ExtractAvrdudePackage(d, &error), qPrintable(error));
        QVERIFY(QFileInfo(d + "/avrdude_tv").isExecutable());
        QCOMPARE(temp.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
        QDir(temp.filePath("avrdude.zip")).removeRecursively();
    }

    void zipFolderUnzipsToTheSameBytes()
    {
        const QString project = dir("Blink");
        TestEnv::writeFile(project + "/main.c", "int main(void) { return 0; }\r\n");
        TestEnv::writeFile(project + QString::fromUtf8("/źródła z spacją/uart.c"), "void uart(void) {}\n");
        TestEnv::writeFile(project + "/Release/Blink.hex", ":00000001FF\r\n");
        QDir().mkpath(project + "/empty");
        const QString archive = project + "/Blink_2025-03-03_140509.zip"; // saved inside the project
        QList<int> progress;
        QString error;
        QVERIFY2(ZipArchive::ZipFolder(project, archive, [&](int p) { progress << p; }, &error), qPrintable(error));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 100);
        int rc = -1;
        const QString test = runTool("unzip", {"-t", archive}, &rc);
        QVERIFY2(rc == 0, qPrintable(test));
        const QString list = runTool("unzip", {"-Z1", archive});
        QVERIFY(list.contains("Release/Blink.hex"));
        QVERIFY(list.contains("empty/"));
        QVERIFY2(!list.contains(".zip"), "the archive does not hold itself");

        const QString out = dir("unpacked");
        QVERIFY2(ZipArchive::UnpackArchive(archive, out, {}, &error), qPrintable(error));
        for (const QString &f : {QStringLiteral("main.c"), QString::fromUtf8("źródła z spacją/uart.c"), QStringLiteral("Release/Blink.hex")})
            QCOMPARE(TestEnv::readFile(out + "/" + f), TestEnv::readFile(project + "/" + f));
        QVERIFY(QFileInfo(out + "/empty").isDir());
    }

    void hostileOrBrokenArchives_data()
    {
        QTest::addColumn<QString>("entry");   // name of the one entry, or empty for a broken file
        QTest::addColumn<QByteArray>("file"); // raw archive bytes when entry is empty
        QTest::newRow("parent folder entry") << "../escaped.txt" << QByteArray();
        QTest::newRow("nested parent entry") << "bin/../../escaped.txt" << QByteArray();
        QTest::newRow("absolute entry") << "/tmp/escaped.txt" << QByteArray();
        // Qt takes a name that begins with ":" for a resource path, outside the target.
        QTest::newRow("colon at the start") << ":escaped.txt" << QByteArray();
        QTest::newRow("resource root") << "://escaped.txt" << QByteArray();
        QTest::newRow("drive letter") << "C:/escaped.txt" << QByteArray();
        QTest::newRow("colon inside") << "bin/a:escaped.txt" << QByteArray();
        QTest::newRow("not a zip") << "" << QByteArray("this is not an archive");
        QTest::newRow("empty file") << "" << QByteArray("");
    }
    void hostileOrBrokenArchives()
    {
        QFETCH(QString, entry);
        QFETCH(QByteArray, file);
        const QString d = dir("hostile");
        const QString archive = d + "/a.zip";
        if (!entry.isEmpty()) {
            TestEnv::writeFile(d + "/payload", "x");
            QString e;
            QVERIFY(ZipArchive::ZipFiles({{"ok.txt", d + "/payload"}, {entry, d + "/payload"}}, archive, &e));
        } else {
            TestEnv::writeFile(archive, file);
        }
        const QString target = dir("hostile-target");
        QString error;
        QVERIFY(!ZipArchive::UnpackArchive(archive, target, {}, &error));
        QVERIFY(!error.isEmpty());
        if (!entry.isEmpty())
            QVERIFY2(error.contains(entry), qPrintable(error));
        QVERIFY2(QDir(target).isEmpty(), "nothing is written from a refused archive");
        QVERIFY(!QFileInfo::exists(TestEnv::home() + "/escaped.txt"));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/:escaped.txt"));
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/escaped.txt"));
    }

    void zipOntoAFullDiskLeavesNoHalfArchive()
    {
        const QString project = dir("bigproject");
        const QByteArray big = TestEnv::randomBytes(1024 * 1024, 11);
        TestEnv::writeFile(project + "/data.bin", big);
        const QString target = TestEnv::home() + "/fulldisk";
        SmallDisk disk(target, 128);
        if (!disk.ok())
            QSKIP("cannot mount a small disk here");
        TestEnv::writeFile(target + "/old.zip", "previous archive");
        QString error;
        QVERIFY(!ZipArchive::ZipFolder(project, target + "/old.zip", {}, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(TestEnv::readFile(target + "/old.zip"), QByteArray("previous archive"));
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"old.zip"});
    }

    void truncatedArchive()
    {
        const QString d = dir("trunc");
        const QByteArray big = TestEnv::randomBytes(200000, 5);
        TestEnv::writeFile(d + "/src/big.bin", big);
        QString error;
        QVERIFY(ZipArchive::ZipFolder(d + "/src", d + "/a.zip", {}, &error));
        QByteArray zip = TestEnv::readFile(d + "/a.zip");
        TestEnv::writeFile(d + "/a.zip", zip.left(zip.size() / 2));
        QVERIFY(!ZipArchive::UnpackArchive(d + "/a.zip", dir("trunc-out"), {}, &error));
        QVERIFY(!error.isEmpty());
    }

};

TV_TEST_MAIN(TestTools, QCoreApplication)
#include "tst_tools.moc"
