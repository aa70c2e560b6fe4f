// Running tools, finding the compiler, and installing a downloaded toolchain.
#include "Downloader.h"
#include "HttpTestServer.h"
#include "RunCaptured.h"
#include "SmallDisk.h"
#include "TestEnv.h"
#include "Toolchain.h"
#include "ToolchainInstall.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>

namespace {
// A fake compiler: a script in `folder` that prints `versionLine` as avr-gcc -v does (to stderr).
void fakeCompiler(const QString &folder, const QByteArray &versionLine)
{
    // The script is written where Toolchain::compilerIn places the compiler for that folder, so
    // discovery finds it by the same rule it uses for a real install.
    const QString path = Toolchain::compilerIn(folder);
    TestEnv::writeFile(path, "#!/bin/sh\necho 'Using built-in specs.' >&2\necho 'Target: avr' >&2\n"
                             "echo '" + versionLine + "' >&2\n");
    // Without the owner's execute bit the script could not be started, and discovery would see a
    // folder with no working compiler.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}
// The versionReader rows expect the first of these lines kept as written (trailing space included)
// and the second reported as "winavr".
const QByteArray Current = "gcc version 5.4.0 (GCC) ";
const QByteArray WinAvr = "gcc version 4.3.3 (WinAVR 20100110) ";
} // namespace

// Each private slot is one QtTest case, and dir gives each case its own folder by name, so cases
// share files only through TestEnv::home.
class TestToolchain : public QObject
{
    Q_OBJECT
    static QString dir(const QString &name) { return TestEnv::freshDir(name); }

private Q_SLOTS:
    void runCapturedDeliversEverything()
    {
        // 10 000 characters of which many are two-byte UTF-8, so chunk ends cut characters.
        const QString script = dir("run") + "/talk.sh";
        // The script writes 2000 lines of "ąb\n", which is 6000 characters or 8000 bytes since ą
        // takes two UTF-8 bytes. It then writes "err" to stderr and exits with 3.
        TestEnv::writeFile(script, "#!/bin/sh\ni=0\nwhile [ $i -lt 2000 ]; do printf 'ąb\\n'; i=$((i+1)); done\necho err >&2\nexit 3\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        QString all;
        int chunks = 0;
        // A callback that returns true stops the run. This one returns true only for a chunk
        // larger than OutputChunkBytes, and a stopped run would fail the exit-code check below.
        const RunResult r = RunCaptured(script, {}, [&](const QString &chunk) {
            ++chunks;
            all += chunk;
            return chunk.toUtf8().size() > OutputChunkBytes; // never: chunks stay within the limit
        });
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 3);
        QVERIFY(!r.ok());
        // More than one chunk shows the output came in pieces. Finding all 2000 intact "ąb\n"
        // shows that no piece boundary broke a two-byte character.
        QVERIFY(chunks > 1);
        QCOMPARE(all.count(QString::fromUtf8("ąb\n")), 2000);
        // stderr reaches the same callback as stdout, and here it comes last because the script
        // writes it last.
        QVERIFY(all.endsWith("err\n"));
    }

    void runCapturedFailuresAreSeen()
    {
        // An empty callback is allowed. A program that cannot be started reports started as false
        // with a message instead of an exit code.
        const RunResult missing = RunCaptured(TestEnv::home() + "/no-such-tool", {}, {});
        QVERIFY(!missing.started);
        QVERIFY(!missing.error.isEmpty());
        // The callback stops a program that would run for a long time.
        const QString script = dir("stop") + "/slow.sh";
        TestEnv::writeFile(script, "#!/bin/sh\necho first\nsleep 30\necho never\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        QElapsedTimer t;
        t.start();
        // Returning true for the first chunk ("first") stops the script during its 30-second
        // sleep. The 20-second bound shows the run did not wait for the sleep to end.
        const RunResult stopped = RunCaptured(script, {}, [](const QString &) { return true; });
        QVERIFY(stopped.stopped);
        QVERIFY(t.elapsed() < 20000);
        // Arguments are handed over as they are: no shell sees them.
        const RunResult echo = RunCaptured("/bin/echo", {"$HOME; rm -rf x", "a b"}, [](const QString &c) {
            return !c.startsWith("$HOME; rm -rf x a b");
        });
        QVERIFY(echo.ok());
    }

    // The run waits without turning the caller's event loop: nothing of the caller (a click in
    // the window, a timer) runs inside it and comes back into code that is waiting.
    void runCapturedRunsNoCallerEvent()
    {
        bool fired = false;
        // A zero-delay singleShot only queues the lambda for the next turn of this thread's event
        // loop.
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        const RunResult r = RunCaptured("/bin/sh", {"-c", "sleep 0.3; echo done"}, [](const QString &) { return false; });
        QVERIFY(r.ok());
        // This check runs right after the 0.3-second command. If RunCaptured had turned the event
        // loop, the queued timer would already have fired.
        QVERIFY(!fired);
        // QTRY_VERIFY turns the event loop itself, so the timer fires here, which shows it was
        // only held back.
        QTRY_VERIFY(fired);
    }

    // A compiler that never answers (a broken or planted tool) holds the window no longer than the
    // query's limit: the search goes on to the next folder, and the tool's group is ended.
    void aCompilerThatHangsIsLeftBehind()
    {
        const QString root = dir("hang") + "/";
        const QString gcc = Toolchain::compilerIn(root + "hangs");
        // The script starts a 600-second sleep in the background, writes that child's pid to
        // "child" beside itself, and waits. It never exits on its own, and it leaves a grandchild
        // that ending only the script would not reach.
        TestEnv::writeFile(gcc, "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n");
        QFile::setPermissions(gcc, QFile::permissions(gcc) | QFile::ExeOwner);
        fakeCompiler(root + "good", Current);
        ToolchainState st;
        QElapsedTimer t;
        t.start();
        // PATH lists "hangs" before "good", so Discover has to abandon the first compiler's query
        // to reach the second.
        Toolchain::Discover({root, root + "hangs:" + root + "good", false}, st);
        // The bound of 30 seconds is far below the 600-second sleep, so the query must have been
        // cut off by its own limit.
        QVERIFY2(t.elapsed() < 30000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(st.AvrGccBinDir, root + "good/");
        QFile child(root + "hangs/child");
        QVERIFY(child.open(QIODevice::ReadOnly));
        const QByteArray pid = child.readAll().trimmed();
        QVERIFY(!pid.isEmpty());
        // The sleeping child went with the script: nothing of the tool lives on.
        const auto alive = [&pid] {
            QFile stat("/proc/" + pid + "/stat");
            // The third field of /proc/<pid>/stat is the process state. "Z" (a zombie that has not
            // been reaped) and a missing stat file both count as gone.
            return stat.open(QIODevice::ReadOnly) && stat.readAll().split(' ').value(2) != "Z";
        };
        QTRY_VERIFY_WITH_TIMEOUT(!alive(), 10000);
    }

    void versionReader_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Real output ends lines with CRLF. The expected value keeps the trailing space of the
        // version line but drops the "\r\n".
        QTest::newRow("real avr-gcc 5.4.0") << "Using built-in specs.\r\nCOLLECT_GCC=avr-gcc\r\nThread model: single\r\n"
                                               "gcc version 5.4.0 (GCC) \r\n" << "" << "gcc version 5.4.0 (GCC) ";
        QTest::newRow("WinAVR") << QString::fromLatin1(WinAvr) + "\n" << "" << "winavr";
        QTest::newRow("no version line keeps the old value") << "Thread model: single\n" << "gcc version 7.3.0" << "gcc version 7.3.0";
        QTest::newRow("blank chunk") << "  \r\n" << "x" << "x";
    }
    void versionReader()
    {
        QFETCH(QString, chunk);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QString v = before;
        // ReadGccVersion returns false for every row. The result that matters is what it writes
        // through the pointer, which stays unchanged when the chunk has no version line.
        QVERIFY(!Toolchain::ReadGccVersion(chunk, &v));
        QCOMPARE(v, after);
    }

    void discovery_data()
    {
        // A layout is a comma-separated list of "folder=kind" entries, and each entry gets one
        // fake compiler in that folder under the case's root.
        QTest::addColumn<QString>("layout"); // folders: name=kind, kind: current|winavr|silent
        QTest::addColumn<QString>("path");   // PATH, folder names joined by ':' (with spaces kept)
        QTest::addColumn<bool>("tiny10");
        QTest::addColumn<QString>("binDir");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("unticked");
        QTest::newRow("current on PATH") << "a=current" << "a" << false << "a" << "gcc version 5.4.0 (GCC) " << false;
        QTest::newRow("WinAVR before a current one") << "w=winavr,a=current" << "w:a" << false << "a" << "gcc version 5.4.0 (GCC) " << false;
        QTest::newRow("only WinAVR") << "w=winavr" << "w" << false << "w" << "winavr" << false;
        QTest::newRow("spaces around entries") << "a=current" << " a :" << false << "a" << "gcc version 5.4.0 (GCC) " << false;
        QTest::newRow("nothing anywhere") << "" << "x:y" << false << "" << "" << false;
        QTest::newRow("no version line") << "s=silent" << "s" << false << "s" << "" << false;
        // A compiler in the data folder's "AVR Toolchain/bin" is chosen ahead of one found on
        // PATH.
        QTest::newRow("data folder wins over PATH") << "AVR Toolchain/bin=current,a=current" << "a" << false << "AVR Toolchain/bin"
                                                    << "gcc version 5.4.0 (GCC) " << false;
        QTest::newRow("Tiny10 ticked") << "AVR ToolchainT10/bin=current,a=current" << "a" << true << "AVR ToolchainT10/bin"
                                       << "gcc version 5.4.0 (GCC) " << false;
        // With Tiny10 ticked and no "AVR ToolchainT10/bin", the plain data-folder toolchain is not
        // used. The search falls back to PATH and reports the tick as undone.
        QTest::newRow("Tiny10 ticked but gone") << "AVR Toolchain/bin=current,a=current" << "a" << true << "a"
                                                << "gcc version 5.4.0 (GCC) " << true;
    }
    void discovery()
    {
        QFETCH(QString, layout);
        QFETCH(QString, path);
        QFETCH(bool, tiny10);
        QFETCH(QString, binDir);
        QFETCH(QString, version);
        QFETCH(bool, unticked);
        const QString root = dir("discover") + "/";
        for (const QString &entry : layout.split(',', Qt::SkipEmptyParts)) {
            const QString folder = entry.section('=', 0, 0), kind = entry.section('=', 1);
            // Any kind other than current or winavr prints "Thread model: single" in place of a
            // version line, so the tool runs but reports no version.
            fakeCompiler(root + folder, kind == "current" ? Current : kind == "winavr" ? WinAvr : "Thread model: single");
        }
        QStringList entries;
        for (const QString &p : path.split(':'))
            entries << (p.trimmed().isEmpty() ? p : QString(p).replace(p.trimmed(), root + p.trimmed()));
        ToolchainState st;
        const Toolchain::Outcome out = Toolchain::Discover({root, entries.join(':'), tiny10}, st);
        QCOMPARE(st.AvrGccBinDir, binDir.isEmpty() ? QString() : root + binDir + "/");
        QCOMPARE(st.AvrGccVersion, version);
        QCOMPARE(out.tiny10Unticked, unticked);
        // ToolchainRoot is the bin folder minus its last four characters, "bin/". For example,
        // "<root>AVR Toolchain/bin/" gives "<root>AVR Toolchain/".
        QCOMPARE(st.ToolchainRoot, binDir.isEmpty() ? QString() : st.AvrGccBinDir.left(st.AvrGccBinDir.size() - 4));
    }

    void realCompilerAndItsHeaders()
    {
        ToolchainState st;
        // This case needs a real avr-gcc 5.4.0 in /usr/bin, with its library headers in
        // /usr/lib/avr/include.
        Toolchain::Discover({dir("real") + "/", "/usr/bin", false}, st);
        QCOMPARE(st.AvrGccBinDir, QStringLiteral("/usr/bin/"));
        QVERIFY2(st.AvrGccVersion.startsWith("gcc version 5.4.0"), qPrintable(st.AvrGccVersion));
        QCOMPARE(Toolchain::Verdict(st), ToolchainVerdict::Found);
        QCOMPARE(Toolchain::LibraryHeaderFolder(st.AvrGccBinDir), QStringLiteral("/usr/lib/avr/include"));
    }

    void downloadAndInstall_data()
    {
        // The fault numbers select what the case breaks: 1 a wrong digest, 2 no digest file, 3 no
        // archive, 4 an empty body, 5 an entry climbing out of the folder, 6 no compiler, 7 half
        // an archive.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("good archive and digest") << 0 << "";
        QTest::newRow("digest does not match") << 1 << "does not match its published SHA-256 digest";
        QTest::newRow("no digest published") << 2 << "no digest";
        QTest::newRow("archive missing (404)") << 3 << "Not Found";
        QTest::newRow("connection dropped") << 4 << "";
        QTest::newRow("archive escapes its folder") << 5 << "would land outside";
        QTest::newRow("archive without a compiler") << 6 << "holds no AVR Toolchain/bin/avr-gcc";
        QTest::newRow("truncated archive") << 7 << "";
    }
    void downloadAndInstall()
    {
        QFETCH(int, fault);
        QFETCH(QString, message);
        const QString data = dir("Documents-install") + "/";
        // An installed toolchain that a failure must leave alone.
        fakeCompiler(data + "AVR Toolchain/bin", "gcc version 4.9.2 (old but working)");

        const QString src = dir("archive-src");
        const QString launcher = src + "/AVR Toolchain/bin/avr-gcc";
        // The launcher in the archive hands its arguments to the real /usr/bin/avr-gcc, so a good
        // install is discovered as version 5.4.0.
        TestEnv::writeFile(launcher, "#!/bin/sh\nexec /usr/bin/avr-gcc \"$@\"\n");
        QFile::setPermissions(launcher, QFile::permissions(launcher) | QFile::ExeOwner);
        TestEnv::writeFile(src + "/payload", "x");
        const QString zip = TestEnv::home() + "/served.zip";
        QString error;
        if (fault == 5)
            QVERIFY(ZipArchive::ZipFiles({{"AVR Toolchain/bin/avr-gcc", launcher}, {"../../evil", src + "/payload"}}, zip, &error));
        else if (fault == 6)
            QVERIFY(ZipArchive::ZipFiles({{"AVR Toolchain/readme", src + "/payload"}}, zip, &error));
        else
            QVERIFY(ZipArchive::ZipFolder(src, zip, {}, &error));
        QByteArray body = TestEnv::readFile(zip);
        if (fault == 7)
            body = body.left(body.size() / 2);
        // The digest file follows the sha256sum layout: a hex digest, two spaces, then the file
        // name.
        QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  avr_toolchain.zip\n";
        if (fault == 1)
            digest = QByteArray(64, 'a') + "\n";

        HttpTestServer server;
        const QString path = "/download/velor_updates/torvane/avr_toolchain.zip";
        if (fault != 3)
            server.serve(path, fault == 4 ? QByteArray() : body);
        if (fault != 2)
            server.serve(path + ".sha256", digest);

        Downloader dl;
        QSignalSpy done(&dl, &Downloader::finished);
        const QString target = TestEnv::home() + "/tmp/avr_toolchain.zip";
        QFile::remove(target);
        dl.start(ToolchainInstall::sourceUrl(server.baseUrl(), ToolchainInstall::Kind::Standard), target);
        QVERIFY(done.wait(15000));
        // finished carries the success flag and an error text. Only a successful download goes on
        // to Install, and a failed one must leave no file at the target.
        bool ok = done.first().at(0).toBool();
        error = done.first().at(1).toString();
        if (ok) {
            ok = ToolchainInstall::Install(ToolchainInstall::Kind::Standard, data, target, {}, &error);
        } else {
            QVERIFY2(!QFileInfo::exists(target), "a failed download leaves no file");
        }
        QCOMPARE(ok, fault == 0);
        if (!message.isEmpty())
            QVERIFY2(error.contains(message), qPrintable(error));

        ToolchainState st;
        // With PATH empty, only the data folder is searched. The bin folder must be found in every
        // row: the new one after success, the old script after any failure.
        Toolchain::Discover({data, "", false}, st);
        QCOMPARE(st.AvrGccBinDir, data + "AVR Toolchain/bin/");
        if (fault == 0) {
            QVERIFY2(st.AvrGccVersion.startsWith("gcc version 5.4.0"), qPrintable(st.AvrGccVersion));
            // Success also writes avr_custom.txt, which holds the bin folder path ending in CRLF.
            QCOMPARE(TestEnv::readFile(data + "avr_custom.txt"), (data + "AVR Toolchain/bin\r\n").toLocal8Bit());
        } else {
            QCOMPARE(st.AvrGccVersion, QStringLiteral("gcc version 4.9.2 (old but working)"));
            QVERIFY(!QFileInfo::exists(data + "avr_custom.txt"));
        }
        // The ".unpack" filter finds any staging folder that Install made. The folder must be
        // removed on both success and failure.
        QVERIFY2(QDir(data).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot).filter(".unpack").isEmpty(),
                 "no staging folder is left behind");
        QVERIFY(!QFileInfo::exists(TestEnv::home() + "/evil"));
    }

    void fullDiskKeepsThePreviousToolchain()
    {
        const QString data = TestEnv::home() + "/smalldisk/";
        SmallDisk disk(data, 256);
        // Where the small disk cannot be mounted, the case is skipped rather than failed.
        if (!disk.ok())
            QSKIP("cannot mount a small disk here");
        fakeCompiler(data + "AVR Toolchain/bin", "gcc version 4.9.2 (old but working)");
        const QString src = dir("big-src");
        const QString launcher = src + "/AVR Toolchain/bin/avr-gcc";
        TestEnv::writeFile(launcher, "#!/bin/sh\n");
        // A megabyte of random bytes barely compresses, so unpacking needs about that much room,
        // and Install is expected to fail on this disk.
        const QByteArray big = TestEnv::randomBytes(1024 * 1024, 9);
        TestEnv::writeFile(src + "/AVR Toolchain/lib/big.a", big);
        const QString zip = TestEnv::home() + "/big.zip";
        QString error;
        QVERIFY(ZipArchive::ZipFolder(src, zip, {}, &error));
        QVERIFY(!ToolchainInstall::Install(ToolchainInstall::Kind::Standard, data, zip, {}, &error));
        QVERIFY(!error.isEmpty());
        ToolchainState st;
        Toolchain::Discover({data, "", false}, st);
        QCOMPARE(st.AvrGccVersion, QStringLiteral("gcc version 4.9.2 (old but working)"));
        // Only the old "AVR Toolchain" folder remains: no staging folder, no avr_custom.txt and no
        // partial files are left.
        QCOMPARE(QDir(data).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"AVR Toolchain"});
    }

    void cancelledDownload()
    {
        HttpTestServer server;
        Downloader dl;
        QSignalSpy done(&dl, &Downloader::finished);
        // The cancel comes straight after start, before the transfer can complete.
        dl.start(QUrl(server.baseUrl() + "/slow.zip"), TestEnv::home() + "/tmp/slow.zip");
        dl.cancel();
        // finished must arrive exactly once and report failure, and the partly written target must
        // be removed.
        QTRY_COMPARE(done.count(), 1);
        QCOMPARE(done.first().at(0).toBool(), false);
        QVERIFY(!QFileInfo::exists(TestEnv::home() + "/tmp/slow.zip"));
    }
};

TV_TEST_MAIN(TestToolchain, QCoreApplication)
#include "tst_toolchain.moc"
