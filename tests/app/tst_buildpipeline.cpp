// Builds fixture projects with the real avr-gcc through the same code the window uses, and
// checks the products, the console, the gauges, the build number and the stamp.
#include "BuildCommands.h"
#include "BuildOutput.h"
#include "EditorTab.h"
#include "FirmwareStamp.h"
#include "IniFile.h"
#include "ProgressPanel.h"
#include "ScriptedPrompts.h"
#include "OpenElsewhere.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRegularExpression>

#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace WindowFixture;

namespace {
// Copies from into to recursively, making to first; entries that QDir counts as hidden are not
// copied. Returns false at the first failed copy and keeps whatever was copied so far.
bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &fi : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + "/" + fi.fileName();
        if (fi.isDir() ? !copyTree(fi.absoluteFilePath(), target) : !QFile::copy(fi.absoluteFilePath(), target))
            return false;
    }
    return true;
}
// The project file's build number, or -99 when the key is missing, so a missing number never
// matches a real one such as 0.
int buildNumber(const QString &dir)
{
    return IniReadInt(ProjectFile::path(dir), "TvVersion", "BuildNumber", -99);
}
} // namespace

// Each test gets a new window from init, which cleanup destroys. Projects are copied from FIXTURES
// into the test home before opening, so builds never change the fixtures.
class TestBuildPipeline : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    std::unique_ptr<TForm1> w;

    // A fresh copy of a fixture under the given folder name, opened in the window.
    QString open(const QString &fixture, const QString &name = QString())
    {
        // Any earlier copy is removed first, so products of a previous run cannot satisfy a check.
        // An empty return means the copy failed.
        const QString d = TestEnv::home() + "/builds/" + (name.isEmpty() ? fixture : name);
        QDir(d).removeRecursively();
        if (!copyTree(QStringLiteral(FIXTURES "/") + fixture, d))
            return QString();
        w->OpenMainProject(d);
        return d;
    }
    // The whole console text, which most checks search or match at its end.
    QString console() const { return w->Console->mConsole->toPlainText(); }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        w = start();
        QVERIFY(w);
        // Every test starts with warnings as errors on, float printf off and firmware prefixes
        // off. Tests that need another setting change it themselves.
        w->Prefs->mnuWarnAsError->setChecked(true);
        w->Prefs->mnuFloat->setChecked(false);
        w->Prefs->mnuFwPrefixes->setChecked(false);
    }
    void cleanup()
    {
        w.reset();
        delete prompts;
    }

    void cleanProjectBuildsEveryProduct()
    {
        // The folder name holds shell and quoting characters and a non-ASCII letter. The products
        // are named after it, so every tool call must pass it through intact.
        const QString d = open("clean", "Blink & Co $x; 'ż'");
        QVERIFY(!d.isEmpty());
        const QString P = QFileInfo(d).fileName();
        // Yes is queued for the message that generating the build files shows; the generation must
        // then produce tv_build.h.
        prompts->messageAnswers << int(Prompt::Yes);
        w->actGenerateTvBuildFilesExecute();
        QVERIFY(QFileInfo::exists(d + "/tv_build.h"));
        const int before = buildNumber(d);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        for (const char *ext : {"hex", "bin", "eep", "lss", "map", "elf"})
            QVERIFY2(QFileInfo(d + "/Release/" + P + "." + ext).size() > 0, ext);
        QVERIFY(QFileInfo::exists(d + "/Release/sub/drv/led.o"));
        QVERIFY(QFileInfo::exists(d + "/Release/main.d"));
        QVERIFY(TestEnv::readFile(d + "/Release/" + P + ".lss").contains("<main>:"));
        // avr-objcopy reads the .hex back as Intel HEX, which shows the file is well formed.
        QProcess objcopy;
        objcopy.start("avr-objcopy", {"-I", "ihex", "-O", "binary", d + "/Release/" + P + ".hex", TestEnv::home() + "/check.bin"});
        QVERIFY(objcopy.waitForFinished(20000));
        QCOMPARE(objcopy.exitCode(), 0);
        // A successful build raises the number by one. The stamp and the map show that the new
        // number was compiled and linked in.
        QCOMPARE(buildNumber(d), before + 1);
        const QByteArray stamp = TestEnv::readFile(d + "/tv_build.c");
        QVERIFY2(stamp.contains("const char TvBuildNumber[] PROGMEM = {\"" + QByteArray::number(before + 1) + "\"};"), stamp.constData());
        QVERIFY(stamp.contains("const char TvBuildVersion[] PROGMEM = {\"1.0.0\"};"));
        QVERIFY(TestEnv::readFile(d + "/Release/" + P + ".map").contains("TvBuildNumber"));
        // The console: echoes of the tools and the size report, the gauges and the label.
        QVERIFY(console().contains("avr-size\" --format=avr --mcu=atmega328p Release/" + P + ".elf"));
        QVERIFY(console().contains("Program:"));
        // The gauges show avr-size's own figures for this ELF.
        QProcess size;
        size.start("avr-size", {"--format=avr", "--mcu=atmega328p", d + "/Release/" + P + ".elf"});
        QVERIFY(size.waitForFinished(20000));
        const QString report = QString::fromUtf8(size.readAllStandardOutput());
        // Captures bytes and percent. For example, "Program:    1234 bytes (3.8% Full)" gives 1234
        // and 3.8, so the bar holds nearbyint(3.8) = 4 and the label reads "3.8 %".
        const QRegularExpressionMatch program = QRegularExpression(R"(Program:\s+(\d+) bytes \(([\d.]+)% Full\))").match(report);
        const QRegularExpressionMatch data = QRegularExpression(R"(Data:\s+(\d+) bytes \(([\d.]+)% Full\))").match(report);
        QVERIFY2(program.hasMatch() && data.hasMatch(), qPrintable(report));
        QVERIFY(program.captured(1).toInt() > 0);
        QCOMPARE(w->Console->lbFLASH->text(), BuildOutput::kiloText(program.captured(1).toDouble()));
        QCOMPARE(w->Console->lbFlashProc->text(), program.captured(2) + " %");
        QCOMPARE(w->Console->barFLASH->value(), int(std::nearbyint(program.captured(2).toDouble())));
        QCOMPARE(w->Console->lbRAM->text(), BuildOutput::kiloText(data.captured(1).toDouble()));
        QCOMPARE(w->Console->lbRAMProc->text(), data.captured(2) + " %");
        QCOMPARE(w->Console->barRAM->value(), int(std::nearbyint(data.captured(2).toDouble())));
        // Upload is allowed after this successful build, and the white console marks a clean one.
        QVERIFY(w->Build->uploadAllowed());
        QVERIFY(w->actUpload->isEnabled());
        QCOMPARE(w->Console->consoleColour(), QColor(Qt::white));
        QCOMPARE(w->Console->lbFwVersion->text(), QStringLiteral("FW ver: 1.0.0 build %1").arg(before + 1));
        QVERIFY(!IniReadStr(ProjectFile::path(d), "TvVersion", "BuildDate", "").isEmpty());
        // A second build shows the first one as the previous build.
        const QString first = w->Console->lbFLASH->text();
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QCOMPARE(w->Console->lbFLASHold->text(), first);
        QCOMPARE(buildNumber(d), before + 2);
        // When TORVANE_SHOTS is set, a picture of the window is saved in that folder.
        if (!qEnvironmentVariableIsEmpty("TORVANE_SHOTS"))
            w->grab().save(qEnvironmentVariable("TORVANE_SHOTS") + "/build.png");
    }

    // The same warning fixture, built with and without warnings as errors.
    void warnings_data()
    {
        QTest::addColumn<bool>("warnAsError");
        QTest::newRow("warnings as errors") << true;
        QTest::newRow("warnings allowed") << false;
    }
    // The setting is made before the project opens. With it, the warning fails the build, the
    // number stays, no .hex is left and the console turns red. Without it, the build passes and
    // the console turns yellow.
    void warnings()
    {
        QFETCH(bool, warnAsError);
        w->Prefs->mnuWarnAsError->setChecked(warnAsError);
        const QString d = open("warning");
        const int before = buildNumber(d);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QCOMPARE(w->Build->failed(), warnAsError);
        QCOMPARE(buildNumber(d), warnAsError ? before : before + 1);
        QCOMPARE(QFileInfo::exists(d + "/Release/warning.hex"), !warnAsError);
        QVERIFY(console().contains("unused variable"));
        QCOMPARE(w->Console->consoleColour(), warnAsError ? QColor(Qt::red) : QColor(0xFF, 0xFF, 0x00));
    }

    // The red marker goes into the file the message names, however deep it lies; the tab in
    // front before the build (main.c) gets none.
    void firstErrorIsOpenedAndMarked_data()
    {
        QTest::addColumn<QString>("folder"); // where bad.c lies
        QTest::newRow("one folder down") << "lib";
        QTest::newRow("two folders down") << "lib/drivers";
        QTest::newRow("three folders down") << "lib/drivers/spi";
    }
    // For deeper rows, bad.c moves from lib into the folder and its include gets one "../" per '/'
    // in the folder. For example, "lib/drivers/spi" has two, giving "../../bad.h", which points
    // back to lib. The project is opened again so the moved file is seen.
    void firstErrorIsOpenedAndMarked()
    {
        QFETCH(QString, folder);
        const QString d = open("error");
        if (folder != "lib") {
            QByteArray source = TestEnv::readFile(d + "/lib/bad.c");
            source.replace("#include \"bad.h\"", "#include \"" + QByteArray("../").repeated(folder.count('/')) + "bad.h\"");
            TestEnv::writeFile(d + "/" + folder + "/bad.c", source);
            QVERIFY(QFile::remove(d + "/lib/bad.c"));
            w->OpenMainProject(d);
        }
        const int before = buildNumber(d);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        QCOMPARE(buildNumber(d), before);
        QVERIFY2(console().trimmed().endsWith("----------------\nERROR --> bad.c  --> Line:  6"), qPrintable(console().right(300)));
        auto *tab = qobject_cast<EditorTab *>(w->Editor->PageControl1->currentWidget());
        QVERIFY(tab);
        QCOMPARE(tab->filePath(), d + "/" + folder + "/bad.c");
        // Bit 0 of the markers on that line must be set.
        QVERIFY(tab->markersAtLine(5) & 1);
        // No line of main.c, the tab shown before the build, may carry any marker.
        EditorTab *main = editorTab(w.get(), d + "/main.c");
        QVERIFY(main);
        for (int line = 0; line < main->lines(); ++line)
            QCOMPARE(main->markersAtLine(line), 0u);
        QCOMPARE(w->Console->consoleColour(), QColor(Qt::red));
        QVERIFY(!w->Build->uploadAllowed());
    }

    void firstErrorIsNotAnEcho()
    {
        // error_log.c compiles clean and is echoed first; the error is in main.c.
        const QString d = open("errorlog");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        QVERIFY2(console().indexOf("error_log.c") < console().indexOf("main.c:9:"), qPrintable(console()));
        QVERIFY2(console().trimmed().endsWith("----------------\nERROR --> main.c  --> Line:  9"), qPrintable(console().right(300)));
        auto *tab = qobject_cast<EditorTab *>(w->Editor->PageControl1->currentWidget());
        QVERIFY(tab);
        QCOMPARE(tab->filePath(), d + "/main.c");
        QVERIFY(tab->markersAtLine(8) & 1);
    }

    // A build whose save fails stops before anything is compiled: the firmware must never hold
    // the text on disk while the editor shows another. The console names the file and why;
    // nothing is built, the number stays, the gauge is not filled and F12 uploads nothing.
    void aFailedSaveStopsTheBuild_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("why");
        const QString encoding = "a character its encoding cannot hold", renamed = "renamed outside, Save As cancelled";
        QTest::newRow(qPrintable("F7, " + encoding)) << int(Qt::Key_F7) << encoding << "cannot store";
        QTest::newRow(qPrintable("F8, " + encoding)) << int(Qt::Key_F8) << encoding << "cannot store";
        QTest::newRow(qPrintable("F12, " + encoding)) << int(Qt::Key_F12) << encoding << "cannot store";
        QTest::newRow(qPrintable("F7, " + renamed)) << int(Qt::Key_F7) << renamed << "gone from disk";
        QTest::newRow(qPrintable("F12, " + renamed)) << int(Qt::Key_F12) << renamed << "gone from disk";
    }
    // Each row edits main.c and presses its build key, with one of two ways for the save to fail.
    // Either the file's encoding cannot hold a typed character, or main.c has been renamed to
    // app.c on disk behind the editor.
    void aFailedSaveStopsTheBuild()
    {
        QFETCH(int, key);
        QFETCH(QString, cause);
        QFETCH(QString, why);
        const QString d = open("clean", "unsaved");
        QVERIFY(!d.isEmpty());
        const QString main = d + "/main.c";
        const QByteArray onDisk = TestEnv::readFile(main);
        if (cause.startsWith("a character")) {
            // Written by the Windows build in its code page: the comment's letter is one byte
            // there, and no byte of that page stands for the character typed below.
            TestEnv::writeFile(main, "// \xB9\r\n" + onDisk);
            // Opened again so the editor reads the file as written above.
            w->OpenMainProject(d);
        }
        EditorTab *e = editorTab(w.get(), main);
        QVERIFY(e);
        if (!cause.startsWith("a character")) {
            // RefreshFiles makes the editor look at the disk again after the rename.
            QVERIFY(QFile::rename(main, d + "/app.c"));
            w->Editor->RefreshFiles();
        }
        const int before = buildNumber(d);
        QVERIFY(focusEditor(w.get(), e));
        // Moves the caret to the end of the document, so the typed comment ends the text, as the
        // check after the key expects.
        e->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
        QTest::keyClicks(e, "// ");
        // Typed through the input method, as such letters come from the keyboard.
        QInputMethodEvent typed;
        typed.setCommitString(QString::fromUtf8("\u65E5"));
        QApplication::sendEvent(e, &typed);
        // changeState 1 is the unsaved mark, checked again after the failed save.
        QCOMPARE(e->changeState, 1);
        // Clears the scripted answers and the recorded prompts, so the checks below see only what
        // the build key raised.
        prompts->clear();
        QTest::keyClick(e, Qt::Key(key));
        QVERIFY2(console().contains("The build did not start: a file could not be saved."), qPrintable(console()));
        QVERIFY2(console().contains(QDir::toNativeSeparators(main) + ": "), qPrintable(console()));
        QVERIFY2(console().contains(why), qPrintable(console()));
        QVERIFY2(!console().contains("-mmcu"), qPrintable(console())); // nothing compiled
        QVERIFY(!QFileInfo::exists(d + "/Release/unsaved.hex"));
        QCOMPARE(buildNumber(d), before);
        QVERIFY(w->Build->failed());
        QVERIFY(!w->Build->uploadAllowed());
        QVERIFY(!console().contains("avrdude"));
        // The build gauge must stay at 0.
        QCOMPARE(w->BuildProgress->value(), 0);
        QCOMPARE(w->Console->consoleColour(), QColor(Qt::red));
        // The text stays in the tab, still marked as not saved; the disk keeps what it had.
        QCOMPARE(e->changeState, 1);
        QVERIFY(e->text().endsWith(QString::fromUtf8("// \u65E5")));
        // The encoding rows must have shown a message with "Cannot save " and left the file's
        // bytes unchanged. The renamed rows asked for exactly one file, and neither main.c nor
        // app.c changed.
        if (cause.startsWith("a character")) {
            QVERIFY(prompts->messageTexts().join("|").contains("Cannot save "));
            QCOMPARE(TestEnv::readFile(main), "// \xB9\r\n" + onDisk);
        } else {
            QCOMPARE(prompts->files.size(), 1);
            QVERIFY(!QFileInfo::exists(main));
            QCOMPARE(TestEnv::readFile(d + "/app.c"), onDisk);
        }
    }

    void failedBuildWithoutErrorWordsKeepsTheNumber()
    {
        // A #pragma message is a note: with "Warnings as ERRORS" any output fails the build,
        // though no line says "error" or "warning".
        const QString d = open("pragma");
        const int before = buildNumber(d);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        QVERIFY(console().contains("#pragma message: stamp refreshed"));
        // Neither word appears anywhere, so the failure can only come from output counting as
        // failure, not from a matched word.
        QVERIFY(!console().contains("error", Qt::CaseInsensitive));
        QVERIFY(!console().contains("warning", Qt::CaseInsensitive));
        QCOMPARE(buildNumber(d), before);
        QVERIFY(!QFileInfo::exists(d + "/Release/pragma.hex"));
        QVERIFY(!w->Build->uploadAllowed());
    }

    void sourceFolderNamesAndUpperCaseExtension()
    {
        // "prerelease" is a source folder, not the output folder; UTIL.C is C ("class" is a
        // plain name there).
        const QString d = open("names");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        // The source folder keeps its name under Release. UTIL.C's object sits at the Release root
        // as UTIL.o, and the compile line uses the file name as written.
        QVERIFY(QFileInfo::exists(d + "/Release/prerelease/util.o"));
        QVERIFY(QFileInfo::exists(d + "/Release/UTIL.o"));
        QVERIFY(QFileInfo::exists(d + "/Release/names.hex"));
        QVERIFY(console().contains("-c -o \"Release/UTIL.o\" \"UTIL.C\""));
    }

    // Object names replace only the last extension, so names with dots keep objects of their own;
    // the excluded broken.c must never appear in the console.
    void assemblerNamesAndExclusion()
    {
        const QString d = open("asm");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        QVERIFY(QFileInfo::exists(d + "/Release/delay.o"));
        // Picked by extension: drv.spi.c is C; a.b.c and a.x.c keep objects of their own.
        QVERIFY(QFileInfo::exists(d + "/Release/drv.spi.o"));
        // The compile line for drv.spi.c shows the C flags and a dependency file named like its
        // object.
        QVERIFY(console().contains("-std=gnu99 -funsigned-char -funsigned-bitfields  -Wl,--section-start=.text=0x0000  -mmcu=atmega328p "
                                   "-DF_CPU=16000000UL -MMD -MP -MF\"Release/drv.spi.d\""));
        QVERIFY(QFileInfo::exists(d + "/Release/a.b.o"));
        QVERIFY(QFileInfo::exists(d + "/Release/a.x.o"));
        QVERIFY2(!console().contains("broken.c"), "an excluded source is neither compiled nor linked");
    }

    void projectWithoutCFiles()
    {
        // A project with no C sources must still produce a .hex.
        const QString d = open("noc");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        QVERIFY(QFileInfo::exists(d + "/Release/noc.hex"));
    }

    // A program bigger than the flash fills the gauge with its own figures, not the last build's.
    void tooBigForTheFlashFillsTheGauge()
    {
        open("toobig");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        QVERIFY2(console().contains("bytes too many"), qPrintable(console()));
        // The bar is full and the percentage label starts with 10, as a figure of 100 or more
        // does; the size label is not the zero text.
        QCOMPARE(w->Console->barFLASH->value(), 100);
        QVERIFY2(w->Console->lbFlashProc->text().startsWith("10"), qPrintable(w->Console->lbFlashProc->text()));
        QVERIFY(w->Console->lbFLASH->text() != BuildOutput::kiloText(0));
    }

    void unknownChipGetsItsName()
    {
        open("unknownchip");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        // The size report must name the project's chip rather than show Unknown.
        QVERIFY(console().contains("Device: atmega168pb"));
        QVERIFY(!console().contains("Device: Unknown"));
    }

    void floatSupportLinksTheFloatPrintf()
    {
        const QString d = open("float");
        // Float support is switched on after the project opens and before the build. The map must
        // show the float printf library linked, and the console must show the linker options.
        w->Prefs->mnuFloat->setChecked(true);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        QVERIFY(TestEnv::readFile(d + "/Release/float.map").contains("libprintf_flt.a"));
        QVERIFY(console().contains("-Wl,-u,vfprintf -lprintf_flt -lm -Wl,--undefined=TvBuildVersion"));
    }

    void blsAddressMovesTheProgram()
    {
        const QString d = open("bls");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        const QByteArray hex = TestEnv::readFile(d + "/Release/bls.hex");
        // In Intel HEX this first record is a 16-byte data record at address 0x1C00, so the
        // program starts there and not at 0.
        QVERIFY2(hex.startsWith(":101C0000"), hex.left(20).constData());
    }

    void projectNamedErrorBuilds()
    {
        // ERROR appears in the project name and so in every product's path; it must not be read as
        // a compiler error.
        const QString d = open("clean", "ERROR_demo");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        QVERIFY(QFileInfo::exists(d + "/Release/ERROR_demo.hex"));
    }

    // Each value tries to carry extra compiler or linker options, or a unit, through a key of the
    // project file.
    void projectFileCannotInjectOptions_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("mcu with an option") << "mcu" << "atmega8 -o /tmp/torvane-injected";
        QTest::newRow("address with linker options") << "bls_address" << "0x0,-T,/tmp/torvane-injected";
        QTest::newRow("clock with an option") << "f_cpu" << "8000000 -o/tmp/torvane-injected";
        QTest::newRow("clock with a unit") << "f_cpu" << "8000000M";
    }
    void projectFileCannotInjectOptions()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString d = TestEnv::home() + "/builds/inject";
        QDir(d).removeRecursively();
        QVERIFY(copyTree(QStringLiteral(FIXTURES "/clean"), d));
        // The value is written into the project section before the window opens the project.
        IniWriteStr(ProjectFile::path(d), "project", key, value);
        w->OpenMainProject(d);
        if (key == "mcu") // the box holds no such chip: the build gets an empty name and refuses
            QCOMPARE(w->McuName(), QString());
        // The clock comes back exactly as written, so it is checked against digits only when the
        // build runs.
        if (key == "f_cpu")
            QCOMPARE(w->FCpu(), value);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        // No option got through: nothing exists at the injected path, the build failed and the
        // number stayed 0. A bad clock also gets its own console message.
        QVERIFY(!QFileInfo::exists("/tmp/torvane-injected"));
        QVERIFY(w->Build->failed());
        QCOMPARE(buildNumber(d), 0);
        if (key == "f_cpu")
            QVERIFY2(console().contains("ERROR - bad f_cpu in tvproj.txt, the clock in hertz is digits only: [ " + value + " ]"),
                     qPrintable(console()));
    }

    // F7 starts the build and returns: the window's events run beside the build's reports, never
    // inside the call that started it.
    void theBuildRunsBesideTheWindow()
    {
        open("clean", "beside");
        bool fired = false;
        // A zero-time timer fires only when the event loop runs. So fired being false right after
        // trigger shows trigger returned without running events, and it must be true once the end
        // of the build has been waited for.
        QTimer::singleShot(0, w.get(), [&fired] { fired = true; });
        w->actBuild->trigger();
        QVERIFY(!fired);
        QVERIFY(w->Build->running());
        // While the build runs, Build is disabled and Stop is enabled; both flip back at the end.
        QVERIFY(!w->actBuild->isEnabled());
        QVERIFY(w->actStop->isEnabled());
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(fired);
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
        QVERIFY(w->actBuild->isEnabled());
        QVERIFY(!w->actStop->isEnabled());
    }

    void requestsDuringABuildWait()
    {
        const QString d = open("clean");
        const QString other = open("warning");
        // clean is opened last, so it is the main project; warning is the other project that the
        // handler asks to open.
        w->OpenMainProject(d);
        bool tried = false;
        int windowCloses = 0;
        // Once the console shows the first avr-gcc line, the handler asks once each for a second
        // build, for opening the other project and for closing the window. tried keeps it from
        // acting again as the console keeps changing.
        connect(w->Console->mConsole, &QPlainTextEdit::textChanged, w.get(), [&] {
            if (tried || !w->Console->mConsole->toPlainText().contains("avr-gcc"))
                return;
            tried = true;
            w->Build->build();
            w->OpenMainProject(other);
            windowCloses += w->close() ? 1 : 0;
        });
        const int before = buildNumber(d);
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(tried);
        // Every request was refused: the window stayed open, the project is still clean, one build
        // raised the number once, and the console says why.
        QCOMPARE(windowCloses, 0);
        QCOMPARE(w->ProjectDir(), d);
        QCOMPARE(buildNumber(d), before + 1);
        QVERIFY(!w->Build->failed());
        QVERIFY(console().contains("A build is running: wait for its end before starting another."));
        // Open and Build are enabled again once the build has ended.
        QVERIFY(w->actOpen->isEnabled());
        QVERIFY(w->actBuild->isEnabled());
    }

    // Escape ends a build whose compiler waits for ever (a header that is a FIFO nobody
    // writes): the build fails with its number given back, nothing is left reading the FIFO, and
    // the window takes the next build.
    void escapeStopsTheBuild()
    {
        const QString d = open("clean", "escape");
        TestEnv::writeFile(d + "/slow.c", "#include \"slow.h\"\nvoid slow(void) { }\n");
        const QString fifo = d + "/slow.h";
        // slow.c includes slow.h, which is made here as a FIFO. holder keeps it open for writing
        // but never writes, so a reader blocks instead of reaching the end of the file.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int holder = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(holder >= 0);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QVERIFY(!w->actStop->isEnabled());
        const int before = buildNumber(d);
        bool pressed = false;
        QTimer poll;
        // Every 50 ms this checks openElsewhere; once it reports the FIFO open, Escape is pressed
        // a single time, and Stop must be enabled at that moment.
        connect(&poll, &QTimer::timeout, w.get(), [&] {
            if (!pressed && openElsewhere(fifo)) {
                pressed = true;
                QVERIFY(w->actStop->isEnabled());
                QTest::keyClick(w.get(), Qt::Key_Escape);
            }
        });
        poll.start(50);
        QElapsedTimer clock;
        clock.start();
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        poll.stop();
        ::close(holder);
        QVERIFY(pressed);
        // The stop must end the build well within a minute.
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(w->Build->failed());
        QVERIFY2(console().contains("Build stopped."), qPrintable(console()));
        // A stopped build fails, gives its number back and enables Build again.
        QCOMPARE(buildNumber(d), before);
        QVERIFY(!w->actStop->isEnabled());
        QVERIFY(w->actBuild->isEnabled());
        // Within 20 seconds nothing may still have the FIFO open, so no compiler is left waiting
        // on it.
        QTRY_VERIFY_WITH_TIMEOUT(!openElsewhere(fifo), 20000);

        // The FIFO is replaced by a plain one-line header, and the next build must pass.
        QFile::remove(fifo);
        TestEnv::writeFile(fifo, "\n");
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console()));
    }

    void missingToolchain()
    {
        const QString d = open("clean");
        // The toolchain folder points to a path that does not exist. The console must end with the
        // toolchain error, and the number must stay 0.
        w->Toolchain.AvrGccBinDir = TestEnv::home() + "/no-toolchain/bin/";
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(w->Build->failed());
        QVERIFY(console().trimmed().endsWith("----------------\nERROR - missing Atmel toolchain or bad path for toolchain"));
        QCOMPARE(buildNumber(d), 0);
    }
};

TV_TEST_MAIN(TestBuildPipeline, QApplication)
#include "tst_buildpipeline.moc"
