// The build's commands, the reading of the tools' output (captured from this machine's
// avr-gcc 5.4 and binutils 2.26), and the gauges' figures.
#include "BuildCommands.h"
#include "BuildOutput.h"
#include "FlashOverflow.h"
#include "GccOutputParser.h"
#include "OutputLines.h"
#include "ProjectTree.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {
// One message as a line of text: kind, place, function, text, then its notes indented.
QStringList describe(const QList<Diagnostic> &diagnostics)
{
    QStringList out;
    // Every part of a place falls back to "-": an empty file, or a negative line or column, so a
    // message with no place at all reads "-:-:-" and a line without a column reads "a.S:2:-".
    auto place = [](const Diagnostic &d) {
        return (d.file.isEmpty() ? QStringLiteral("-") : d.file) + QLatin1Char(':')
               + (d.line < 0 ? QStringLiteral("-") : QString::number(d.line)) + QLatin1Char(':')
               + (d.column < 0 ? QStringLiteral("-") : QString::number(d.column));
    };
    // Each note is listed right under its message, indented by two spaces and without a function,
    // so a row's expected list shows which message a note attached to; a note kept as a message of
    // its own appears unindented as "note ...".
    for (const Diagnostic &d : diagnostics) {
        out << kindName(d.kind) + QLatin1Char(' ') + place(d) + (d.function.isEmpty() ? QString() : QStringLiteral(" in ") + d.function)
                   + QStringLiteral(": ") + d.text;
        for (const Diagnostic &n : d.notes)
            out << QStringLiteral("  ") + kindName(n.kind) + QLatin1Char(' ') + place(n) + QStringLiteral(": ") + n.text;
    }
    return out;
}

// Collects everything one tool's output yielded; program and data stay empty unless some line gave
// a figure, and sizeReport relies on that to tell "no figure" from a zero figure.
struct ParsedOutput {
    QList<Diagnostic> diagnostics;
    std::optional<SizeFigures> program, data;
};
// Feeds one tool's output through a parser, line by line, as the build does.
ParsedOutput parse(const QStringList &lines)
{
    // A fresh parser per call, so no function heading or pending message carries over from one
    // test row to the next.
    ParsedOutput out;
    GccOutputParser parser;
    for (const QString &line : lines) {
        const GccOutputParser::Parsed p = parser.parseLine(line);
        out.diagnostics << p.diagnostics;
        // A later line with a figure replaces an earlier one, so the last figure seen wins.
        if (p.program)
            out.program = p.program;
        if (p.data)
            out.data = p.data;
    }
    // finish() is called once after the last line and what it returns is appended, so messages the
    // parser still holds when the output ends are counted as well.
    out.diagnostics << parser.finish();
    return out;
}

// A minimal set of inputs that Compose accepts: one C source, atmega8 at 8 MHz and a boot address
// of 0x0000; tests start from it and spoil or replace one field at a time.
BuildInputs inputs()
{
    BuildInputs in;
    in.sourceFiles = {{"main.c", 0}};
    in.mcuName = "atmega8";
    in.fCpu = "8000000";
    in.blsAddress = "0x0000";
    in.projectName = "p";
    return in;
}
} // namespace

class TestBuildOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Backslashes of the tree's paths become forward slashes and only the last extension is
    // dropped ("a.b.c" gives "a.b"; a dot in a folder stays); ".S" and ".s" are assembler, while
    // ".C" counts as C.
    void objectBases_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("assembler");
        QTest::newRow("top level") << "main.c" << "main" << false;
        QTest::newRow("sub-folder") << "lib\\drv\\uart.c" << "lib/drv/uart" << false;
        QTest::newRow("two dots keep their object apart") << "a.b.c" << "a.b" << false;
        QTest::newRow("dotted name is C by its extension") << "drv.spi.c" << "drv.spi" << false;
        QTest::newRow("assembler") << "asm\\delay.S" << "asm/delay" << true;
        QTest::newRow("lower-case assembler") << "start.s" << "start" << true;
        QTest::newRow("upper-case C is C") << "UTIL.C" << "UTIL" << false;
        QTest::newRow("dot in a folder name") << "v1.2\\x.c" << "v1.2/x" << false;
    }
    void objectBases()
    {
        QFETCH(QString, source);
        QFETCH(QString, base);
        QFETCH(bool, assembler);
        // Both functions get the same name, so the base and the language choice are checked
        // together for each row.
        QCOMPARE(BuildCommands::objectBase(source), base);
        QCOMPARE(BuildCommands::isAssembler(source), assembler);
    }

    void composedCommands()
    {
        BuildInputs in;
        // "skip.c" is excluded as "SKIP.C", so exclusion ignores case and three compiles remain:
        // c[0] main.c, c[1] asm/delay.S, c[2] lib/UTIL.C, then link c[3], listing c[4], hex c[5],
        // bin c[6], eep c[7] and size c[8].
        in.sourceFiles = {{"main.c", 0}, {"asm\\delay.S", 0}, {"skip.c", 0}, {"lib\\UTIL.C", 0}};
        in.excludedFiles = {"SKIP.C"};
        in.mcuName = "atmega328p";
        in.fCpu = "16000000";
        in.blsAddress = "0x7000";
        in.projectName = "Blink";
        QString error;
        const QList<BuildCommand> c = BuildCommands::Compose(in, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(c.size(), 9); // three compiles, link, listing, hex, bin, eep, size
        // The boot address reaches the linker as --section-start=.text=0x7000, the clock becomes
        // F_CPU with a UL suffix, and the object and dependency files sit under Release/ with
        // forward slashes.
        QCOMPARE(c[0].echo, QStringLiteral("avr-gcc\" -Wall -Os -Wstrict-aliasing=1 -fpack-struct -fshort-enums -ffunction-sections "
                                           "-fdata-sections -std=gnu99 -funsigned-char -funsigned-bitfields  -Wl,--section-start=.text=0x7000  "
                                           "-mmcu=atmega328p -DF_CPU=16000000UL -MMD -MP -MF\"Release/main.d\" -MT\"Release/main.o\" -c -o "
                                           "\"Release/main.o\" \"main.c\""));
        // C compiles are marked parallel; the assembler compile at c[1] is not.
        QVERIFY(c[0].parallel);
        // gcc reads an upper-case .C as C++; the language is given before the source, while
        // the echo stays as users know it.
        QCOMPARE(c[2].args.mid(c[2].args.size() - 3), (QStringList{"-x", "c", "./lib/UTIL.C"}));
        QVERIFY(c[2].echo.endsWith("-c -o \"Release/lib/UTIL.o\" \"lib/UTIL.C\""));
        QVERIFY(!c[2].echo.contains("-x c"));
        QCOMPARE(c[1].echo, QStringLiteral("avr-gcc\" -x assembler-with-cpp -mmcu=atmega328p -MMD -MP -MF\"Release/asm/delay.d\" "
                                           "-MT\"Release/asm/delay.o\"  -Wl,--section-start=.text=0x7000 -c -o \"Release/asm/delay.o\" \"asm/delay.S\""));
        QVERIFY(!c[1].parallel);
        // The link names the objects in source order, the excluded source left out, and keeps the
        // four Tv symbols with --undefined so --gc-sections cannot drop them.
        QCOMPARE(c[3].echo, QStringLiteral("avr-gcc\" -Wl,-Map,Release/Blink.map -Wl,--undefined=TvBuildVersion -Wl,--undefined=TvBuildNumber "
                                           "-Wl,--undefined=TvBuildDate -Wl,--undefined=TvBuildTime  -Wl,--section-start=.text=0x7000 "
                                           "-Wl,--gc-sections -mmcu=atmega328p -o \"Release/Blink.elf\" Release/main.o Release/asm/delay.o "
                                           "Release/lib/UTIL.o "));
        // The echo shows a redirection, while the command itself carries its target in stdoutFile.
        QCOMPARE(c[4].echo, QStringLiteral("avr-objdump\" -h -S Release/Blink.elf  > \"Release/Blink.lss\""));
        QCOMPARE(c[4].stdoutFile, QStringLiteral("Release/Blink.lss"));
        QCOMPARE(c[5].echo, QStringLiteral("avr-objcopy\" -R .eeprom -R .fuse -R .lock -R .signature -O ihex Release/Blink.elf  \"Release/Blink.hex\""));
        QCOMPARE(c[7].echo, QStringLiteral("avr-objcopy\" -j .eeprom --no-change-warnings --change-section-lma .eeprom=0 -O ihex "
                                           "Release/Blink.elf  \"Release/Blink.eep\""));
        QCOMPARE(c[8].echo, QStringLiteral("avr-size\" --format=avr --mcu=atmega328p Release/Blink.elf"));
        // The size command is flagged sizeReport, the marker that its output holds the memory
        // figures.
        QVERIFY(c[8].sizeReport);
    }

    // Sources that gcc would take for an option or a file of options reach it with a folder in
    // front; sources that share a base name get objects of their own, the first keeping its name.
    void sourceNamesInCommands_data()
    {
        QTest::addColumn<QStringList>("sources");
        // "-DINJECTED.c" would read as a define and "@opts.c" as a file of options, so both arrive
        // as "./-DINJECTED.c" and "./@opts.c", while their objects keep the plain names under
        // Release/.
        QTest::addColumn<QStringList>("lastArgs");  // the source argument of each compile
        QTest::addColumn<QStringList>("objects");   // the link's objects, in order
        QTest::newRow("option-like names") << QStringList{"-DINJECTED.c", "@opts.c", "lib\\@x.S"}
                                           << QStringList{"./-DINJECTED.c", "./@opts.c", "./lib/@x.S"}
                                           << QStringList{"Release/-DINJECTED.o", "Release/@opts.o", "Release/lib/@x.o"};
        // The second source whose base is already taken gets its extension appended, so isr.S
        // becomes "isr_S" beside isr.c's "isr".
        QTest::newRow("C and assembler of one name") << QStringList{"isr.c", "isr.S"} << QStringList{"./isr.c", "./isr.S"}
                                                     << QStringList{"Release/isr.o", "Release/isr_S.o"};
        // The clash check ignores case: "ISR.c" takes "ISR" and "isr.S" still becomes "isr_S".
        QTest::newRow("names that differ in case only") << QStringList{"ISR.c", "isr.S"} << QStringList{"./ISR.c", "./isr.S"}
                                                        << QStringList{"Release/ISR.o", "Release/isr_S.o"};
        // isr.S has already taken "isr_S", so isr_S.c, whose own base is "isr_S", moves on to
        // "isr_S_c".
        QTest::newRow("the second name taken too") << QStringList{"isr.c", "isr.S", "isr_S.c"}
                                                   << QStringList{"./isr.c", "./isr.S", "./isr_S.c"}
                                                   << QStringList{"Release/isr.o", "Release/isr_S.o", "Release/isr_S_c.o"};
        // The folder is part of the base, so two x.c in different folders do not clash and keep
        // "a/x" and "b/x".
        QTest::newRow("one name in two folders") << QStringList{"a\\x.c", "b\\x.c"} << QStringList{"./a/x.c", "./b/x.c"}
                                                 << QStringList{"Release/a/x.o", "Release/b/x.o"};
    }
    void sourceNamesInCommands()
    {
        QFETCH(QStringList, sources);
        QFETCH(QStringList, lastArgs);
        QFETCH(QStringList, objects);
        // Only the sources are replaced, so compile i sits at c[i] and the link follows directly
        // at c[sources.size()].
        BuildInputs in = inputs();
        in.sourceFiles.clear();
        for (const QString &src : sources)
            in.sourceFiles.append({src, 0});
        QString error;
        const QList<BuildCommand> c = BuildCommands::Compose(in, &error);
        QVERIFY(error.isEmpty());
        for (int i = 0; i < sources.size(); ++i) {
            QCOMPARE(c[i].args.last(), lastArgs[i]);
            // The object is the argument right after "-o".
            QCOMPARE(c[i].args.at(c[i].args.indexOf("-o") + 1), objects[i]);
            // gcc passes a C source's name on as its dump name, where "@..." would be read again.
            const bool atName = QFileInfo(lastArgs[i]).fileName().startsWith('@') && c[i].parallel;
            const int dump = c[i].args.indexOf("-dumpbase");
            QCOMPARE(dump >= 0, atName);
            if (atName)
                QCOMPARE(c[i].args.at(dump + 1), lastArgs[i]);
        }
        const BuildCommand &link = c[sources.size()];
        // The link's last arguments must be exactly the objects, in order, with nothing after
        // them.
        QCOMPARE(link.args.mid(link.args.size() - objects.size()), objects);
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QString>("mcu");
        QTest::addColumn<QString>("bls");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("message");
        // Each row spoils one field: the boot address must be a bare 0x number ("1C00" fails), the
        // chip a single word, and the clock plain digits, so a unit, an option, a decimal point or
        // an empty clock are all refused.
        QTest::newRow("address with linker options") << "atmega8" << "0x0,-T,evil.ld" << "8000000" << "bls_address";
        QTest::newRow("address without x") << "atmega8" << "1C00" << "8000000" << "bls_address";
        QTest::newRow("no chip") << "" << "0x0000" << "8000000" << "microcontroller";
        QTest::newRow("chip with an option") << "atmega8 -o x" << "0x0000" << "8000000" << "microcontroller";
        QTest::newRow("clock with a unit") << "atmega8" << "0x0000" << "8000000M" << "bad f_cpu in tvproj.txt";
        QTest::newRow("clock with an option") << "atmega8" << "0x0000" << "8000000 -o/tmp/x" << "bad f_cpu in tvproj.txt";
        QTest::newRow("clock with a decimal point") << "atmega8" << "0x0000" << "8.0" << "bad f_cpu in tvproj.txt";
        QTest::newRow("no clock") << "atmega8" << "0x0000" << "" << "bad f_cpu in tvproj.txt";
    }
    void refusedInputs()
    {
        QFETCH(QString, mcu);
        QFETCH(QString, bls);
        QFETCH(QString, clock);
        QFETCH(QString, message);
        BuildInputs in = inputs();
        in.mcuName = mcu;
        in.blsAddress = bls;
        in.fCpu = clock;
        QString error;
        // Refusal shows as an empty command list; the message is matched by substring and printed
        // when the check fails.
        QVERIFY(BuildCommands::Compose(in, &error).isEmpty());
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void subfoldersOfTheBuild_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("kept");
        // Only the top-level Release folder and what lies inside it are left out of the
        // subfolders; a name that merely contains "release" in any case, or a Release folder below
        // the top, is kept.
        QTest::newRow("the output folder itself") << "Release" << false;
        QTest::newRow("inside the output folder") << "Release\\lib" << false;
        QTest::newRow("name holding release") << "prerelease" << true;
        QTest::newRow("upper-case name holding release") << "PRERELEASE_FIX" << true;
        QTest::newRow("a Release folder below the top") << "lib\\Release" << true;
    }
    void subfoldersOfTheBuild()
    {
        QFETCH(QString, folder);
        QFETCH(bool, kept);
        // The tree holds folder\util.c, nested as the explorer nests it.
        ProjectTree::Entry file{"util.c", folder + "\\util.c", false, ProjectTree::CFile, {}};
        QList<ProjectTree::Entry> level{file};
        const QStringList parts = folder.split('\\');
        // Builds the tree from the innermost folder outward: for "Release\\lib" a "lib" entry with
        // path "Release\\lib" wraps the file, then a "Release" entry with path "Release" wraps
        // that.
        for (int i = int(parts.size()) - 1; i >= 0; --i)
            level = {ProjectTree::Entry{parts[i], QStringList(parts.mid(0, i + 1)).join('\\'), true, ProjectTree::Folder, level}};
        const ProjectTree::FileLists lists = ProjectTree::CollectProjectFiles(TestEnv::home(), level);
        // Subfolders are listed with a trailing backslash; the source itself is expected to be
        // collected in every row, even when its folder is left out.
        QCOMPARE(lists.ProjectSubfolders.contains(folder + "\\"), kept);
        QCOMPARE(lists.SourceFiles.size(), 1);
    }

    void toolOutput_data()
    {
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QStringList>("expected");
        // Source lines and caret lines give no message, and an "In function" heading gives none
        // either; it only names the function for the messages after it.
        QTest::newRow("error and warnings under a function heading, with source and caret lines")
            << QStringList{
                "lib/bad.c: In function ‘bad’:",
                "lib/bad.c:5:5: error: expected ‘,’ or ‘;’ before ‘return’",
                "     return x;",
                "     ^",
                "lib/bad.c:4:9: warning: unused variable ‘x’ [-Wunused-variable]",
                "     int x = a",
                "         ^",
                "lib/bad.c:6:1: warning: control reaches end of non-void function [-Wreturn-type]",
                " }",
                " ^"}
            << QStringList{"error lib/bad.c:5:5 in bad: expected ‘,’ or ‘;’ before ‘return’",
                           "warning lib/bad.c:4:9 in bad: unused variable ‘x’ [-Wunused-variable]",
                           "warning lib/bad.c:6:1 in bad: control reaches end of non-void function [-Wreturn-type]"};
        // The leading "./" that Compose puts before sources is dropped again, so the file matches
        // the tree's name.
        QTest::newRow("sources given as ./name are named as the tree names them")
            << QStringList{
                "./lib/bad.c: In function ‘bad’:",
                "./lib/bad.c:5:5: error: expected ‘,’ or ‘;’ before ‘return’",
                "     return x;",
                "     ^"}
            << QStringList{"error lib/bad.c:5:5 in bad: expected ‘,’ or ‘;’ before ‘return’"};
        // A second heading for the same file switches the function from f to g for the message
        // that follows it.
        QTest::newRow("a new heading moves the messages to the next function")
            << QStringList{
                "warn.c: In function ‘f’:",
                "warn.c:5:17: warning: large integer implicitly truncated to unsigned type [-Woverflow]",
                "     uint8_t c = 300;",
                "                 ^",
                "warn.c:4:9: warning: unused variable ‘unused’ [-Wunused-variable]",
                "     int unused;",
                "         ^",
                "warn.c: In function ‘g’:",
                "warn.c:8:1: warning: control reaches end of non-void function [-Wreturn-type]",
                " int g(int a) { if (a) return 1; }",
                " ^"}
            << QStringList{"warning warn.c:5:17 in f: large integer implicitly truncated to unsigned type [-Woverflow]",
                           "warning warn.c:4:9 in f: unused variable ‘unused’ [-Wunused-variable]",
                           "warning warn.c:8:1 in g: control reaches end of non-void function [-Wreturn-type]"};
        // A note is attached to the message before it instead of standing alone.
        QTest::newRow("a note belongs to the error before it")
            << QStringList{
                "undecl.c: In function ‘main’:",
                "undecl.c:3:12: error: ‘missing’ undeclared (first use in this function)",
                "     return missing + 1;",
                "            ^",
                "undecl.c:3:12: note: each undeclared identifier is reported only once for each function it appears in"}
            << QStringList{"error undecl.c:3:12 in main: ‘missing’ undeclared (first use in this function)",
                           "  note undecl.c:3:12: each undeclared identifier is reported only once for each function it appears in"};
        // Plain apostrophes around the function name are read as well as the typographic quotes.
        QTest::newRow("C locale quotes the function with apostrophes")
            << QStringList{
                "undecl.c: In function 'main':",
                "undecl.c:3:12: error: 'missing' undeclared (first use in this function)",
                "     return missing + 1;",
                "            ^",
                "undecl.c:3:12: note: each undeclared identifier is reported only once for each function it appears in"}
            << QStringList{"error undecl.c:3:12 in main: 'missing' undeclared (first use in this function)",
                           "  note undecl.c:3:12: each undeclared identifier is reported only once for each function it appears in"};
        // Without a heading there is no function, so the " in " part is absent; each note attaches
        // to the error directly before it.
        QTest::newRow("notes point back at the first declaration, at top level")
            << QStringList{
                "notes.c:2:6: error: conflicting types for ‘h’",
                " void h(long a) { (void)a; }",
                "      ^",
                "notes.c:1:6: note: previous declaration of ‘h’ was here",
                " void h(int a);",
                "      ^",
                "notes.c:5:5: error: redefinition of ‘twice’",
                " int twice(void) { return 2; }",
                "     ^",
                "notes.c:4:5: note: previous definition of ‘twice’ was here",
                " int twice(void) { return 1; }",
                "     ^"}
            << QStringList{"error notes.c:2:6: conflicting types for ‘h’", "  note notes.c:1:6: previous declaration of ‘h’ was here",
                           "error notes.c:5:5: redefinition of ‘twice’", "  note notes.c:4:5: previous definition of ‘twice’ was here"};
        // The "In file included from" line gives no message, and the header, not the including
        // source, is the file of the messages.
        QTest::newRow("message in an included header names the header")
            << QStringList{
                "In file included from incl.c:1:0:",
                "inc.h: In function ‘broken’:",
                "inc.h:1:34: error: ‘nope’ undeclared (first use in this function)",
                " static int broken(void) { return nope; }",
                "                                  ^",
                "inc.h:1:34: note: each undeclared identifier is reported only once for each function it appears in",
                "inc.h:1:1: warning: control reaches end of non-void function [-Wreturn-type]",
                " static int broken(void) { return nope; }",
                " ^"}
            << QStringList{"error inc.h:1:34 in broken: ‘nope’ undeclared (first use in this function)",
                           "  note inc.h:1:34: each undeclared identifier is reported only once for each function it appears in",
                           "warning inc.h:1:1 in broken: control reaches end of non-void function [-Wreturn-type]"};
        // All five notes, definition and expansions alike, attach to the single warning, in their
        // order.
        QTest::newRow("macro expansion notes follow their warning")
            << QStringList{
                "macro.c: In function ‘t2’:",
                "macro.c:3:45: warning: integer overflow in expression [-Woverflow]",
                " int t2(void) { return TEN(TEN(TEN(TEN(TEN(1 +))))) 0; }",
                "                                             ^",
                "macro.c:1:22: note: in definition of macro ‘TEN’",
                " #define TEN(x) x x x x x x x x x x",
                "                      ^",
                "macro.c:3:27: note: in expansion of macro ‘TEN’",
                " int t2(void) { return TEN(TEN(TEN(TEN(TEN(1 +))))) 0; }",
                "                           ^",
                "macro.c:3:31: note: in expansion of macro ‘TEN’",
                " int t2(void) { return TEN(TEN(TEN(TEN(TEN(1 +))))) 0; }",
                "                               ^",
                "macro.c:3:35: note: in expansion of macro ‘TEN’",
                " int t2(void) { return TEN(TEN(TEN(TEN(TEN(1 +))))) 0; }",
                "                                   ^",
                "macro.c:3:39: note: in expansion of macro ‘TEN’",
                " int t2(void) { return TEN(TEN(TEN(TEN(TEN(1 +))))) 0; }",
                "                                       ^"}
            << QStringList{"warning macro.c:3:45 in t2: integer overflow in expression [-Woverflow]",
                           "  note macro.c:1:22: in definition of macro ‘TEN’", "  note macro.c:3:27: in expansion of macro ‘TEN’",
                           "  note macro.c:3:31: in expansion of macro ‘TEN’", "  note macro.c:3:35: in expansion of macro ‘TEN’",
                           "  note macro.c:3:39: in expansion of macro ‘TEN’"};
        // "fatal error" is reported as an error with its text after the kind, and "compilation
        // terminated." yields nothing.
        QTest::newRow("missing header is a fatal error")
            << QStringList{
                "fatal.c:1:20: fatal error: nosuch.h: No such file or directory",
                "compilation terminated."} << QStringList{"error fatal.c:1:20: nosuch.h: No such file or directory"};
        QTest::newRow("pragma message is a note of its own")
            << QStringList{
                "pragma.c:1:9: note: #pragma message: stamp refreshed",
                " #pragma message \"stamp refreshed\"",
                "         ^"} << QStringList{"note pragma.c:1:9: #pragma message: stamp refreshed"};
        // The note that comes before the fatal error has no message to attach to, so it stays a
        // message of its own.
        QTest::newRow("missing object folder: the dependency file cannot be opened")
            << QStringList{
                "pragma.c:1:9: note: #pragma message: stamp refreshed",
                " #pragma message \"stamp refreshed\"",
                "         ^",
                "pragma.c:2:1: fatal error: opening dependency file Release/prerelease/util.d: No such file or directory",
                " int main(void) { return 0; }",
                " ^",
                "compilation terminated."}
            << QStringList{"note pragma.c:1:9: #pragma message: stamp refreshed",
                           "error pragma.c:2:1: opening dependency file Release/prerelease/util.d: No such file or directory"};
        QTest::newRow("clock with a unit breaks the delay functions on the command line")
            << QStringList{
                "/usr/lib/avr/include/util/delay.h: In function ‘_delay_ms’:",
                "<command-line>:0:7: error: invalid suffix \"MUL\" on integer constant",
                "/usr/lib/avr/include/util/delay.h: In function ‘_delay_us’:",
                "<command-line>:0:7: error: invalid suffix \"MUL\" on integer constant"}
            << QStringList{"error <command-line>:0:7 in _delay_ms: invalid suffix \"MUL\" on integer constant",
                           "error <command-line>:0:7 in _delay_us: invalid suffix \"MUL\" on integer constant"};
        // A line led by a tool name ("cc1plus:") has no place; a C++ heading gives the whole
        // signature, "int helper()", as the function.
        QTest::newRow("upper-case extension compiled as C++")
            << QStringList{
                "cc1plus: warning: command line option ‘-std=gnu99’ is valid for C/ObjC but not for C++",
                "UTIL.C: In function ‘int helper()’:",
                "UTIL.C:4:5: error: expected primary-expression before ‘int’",
                "     int class = 3;",
                "     ^",
                "UTIL.C:5:12: error: expected primary-expression before ‘class’",
                "     return class;",
                "            ^",
                "UTIL.C:5:12: error: expected ‘;’ before ‘class’",
                "UTIL.C:5:12: error: expected primary-expression before ‘class’"}
            << QStringList{"warning -:-:-: command line option ‘-std=gnu99’ is valid for C/ObjC but not for C++",
                           "error UTIL.C:4:5 in int helper(): expected primary-expression before ‘int’",
                           "error UTIL.C:5:12 in int helper(): expected primary-expression before ‘class’",
                           "error UTIL.C:5:12 in int helper(): expected ‘;’ before ‘class’",
                           "error UTIL.C:5:12 in int helper(): expected primary-expression before ‘class’"};
        // The assembler's capitalised "Warning" and "Error" are read as the same kinds, and a
        // place without a column shows "-" for it.
        QTest::newRow("assembler messages without columns, kinds capitalised")
            << QStringList{
                "a.S: Assembler messages:",
                "a.S:2: Warning: constant out of 8-bit range: 300",
                "a.S:3: Error: unknown opcode `foo'",
                "a.S:2: Error: operand out of range: 300"}
            << QStringList{"warning a.S:2:-: constant out of 8-bit range: 300", "error a.S:3:-: unknown opcode `foo'",
                           "error a.S:2:-: operand out of range: 300"};
        // A section offset stands where the line would be, so the file is kept and the line is
        // unknown; the heading's backquoted name still becomes the function, and the collect2 line
        // becomes a placeless error.
        QTest::newRow("undefined reference has no line")
            << QStringList{
                "Release/unref.o: In function `main':",
                "unref.c:(.text.startup.main+0x0): undefined reference to `foo'",
                "collect2: error: ld returned 1 exit status"}
            << QStringList{"error unref.c:-:- in main: undefined reference to `foo'", "error -:-:-: ld returned 1 exit status"};
        // With debug lines the linker gives a line number, which is kept.
        QTest::newRow("undefined reference with debug lines has one")
            << QStringList{
                "Release/unrefg.o: In function `main':",
                "/tmp/h4cap/unref.c:2: undefined reference to `foo'",
                "collect2: error: ld returned 1 exit status"}
            << QStringList{"error /tmp/h4cap/unref.c:2:- in main: undefined reference to `foo'", "error -:-:-: ld returned 1 exit status"};
        // "first defined here" becomes a note of the multiple definition before it, not a message
        // of its own.
        QTest::newRow("multiple definition, and where it was first")
            << QStringList{
                "Release/dup2.o:(.data.shared+0x0): multiple definition of `shared'",
                "Release/dup1.o:(.data.shared+0x0): first defined here",
                "collect2: error: ld returned 1 exit status"}
            << QStringList{"error Release/dup2.o:-:-: multiple definition of `shared'", "  note Release/dup1.o:-:-: first defined here",
                           "error -:-:-: ld returned 1 exit status"};
        // The long ld path in front is dropped and every line becomes a placeless error of its
        // own.
        QTest::newRow("program too large for the chip")
            << QStringList{
                "/usr/lib/gcc/avr/5.4.0/../../../avr/bin/ld: Release/b13.elf section `.data' will not fit in region `data'",
                "/usr/lib/gcc/avr/5.4.0/../../../avr/bin/ld: Release/b13.elf section `.data' will not fit in region `text'",
                "/usr/lib/gcc/avr/5.4.0/../../../avr/bin/ld: region `text' overflowed by 1048 bytes",
                "/usr/lib/gcc/avr/5.4.0/../../../avr/bin/ld: region `data' overflowed by 1936 bytes",
                "collect2: error: ld returned 1 exit status"}
            << QStringList{"error -:-:-: Release/b13.elf section `.data' will not fit in region `data'",
                           "error -:-:-: Release/b13.elf section `.data' will not fit in region `text'",
                           "error -:-:-: region `text' overflowed by 1048 bytes", "error -:-:-: region `data' overflowed by 1936 bytes",
                           "error -:-:-: ld returned 1 exit status"};
        // Lines led by "avr-gcc:" are placeless errors; "fatal error" counts as an error here too.
        QTest::newRow("driver without its input")
            << QStringList{
                "avr-gcc: error: nosuch.c: No such file or directory",
                "avr-gcc: fatal error: no input files",
                "compilation terminated."}
            << QStringList{"error -:-:-: nosuch.c: No such file or directory", "error -:-:-: no input files"};
        QTest::newRow("object copy without the ELF")
            << QStringList{
                "avr-objcopy: 'Release/none.elf': No such file"} << QStringList{"error -:-:-: 'Release/none.elf': No such file"};
        // The size report's lines, blank ones included, give no message.
        QTest::newRow("size report holds no message") << QStringList{
                "AVR Memory Usage",
                "----------------",
                "Device: atmega328p",
                "",
                "Program:     138 bytes (0.4% Full)",
                "(.text + .data + .bootloader)",
                "",
                "Data:          0 bytes (0.0% Full)",
                "(.data + .bss + .noinit)",
                "",
                ""} << QStringList{};
    }
    void toolOutput()
    {
        QFETCH(QStringList, output);
        QFETCH(QStringList, expected);
        // Only the messages are compared here; the figures the same lines may give are checked in
        // sizeReport.
        QCOMPARE(describe(parse(output).diagnostics), expected);
    }

    void sizeReport_data()
    {
        QTest::addColumn<QStringList>("output");
        // Bytes of -1 mean the row expects no figure at all; the percentage is then not checked.
        QTest::addColumn<double>("programBytes"); // -1: no figure
        QTest::addColumn<double>("programPercent");
        QTest::addColumn<double>("dataBytes");
        QTest::addColumn<double>("dataPercent");
        QTest::newRow("known chip") << QStringList{
                "AVR Memory Usage",
                "----------------",
                "Device: atmega328p",
                "",
                "Program:     138 bytes (0.4% Full)",
                "(.text + .data + .bootloader)",
                "",
                "Data:          0 bytes (0.0% Full)",
                "(.data + .bss + .noinit)",
                "",
                ""} << 138.0 << 0.4 << 0.0 << 0.0;
        // Without a percentage the program line still gives a figure with 0 percent, while the
        // data line gives none.
        QTest::newRow("unknown chip: no percentages, no RAM figure") << QStringList{
                "AVR Memory Usage",
                "----------------",
                "Device: Unknown",
                "",
                "Program:     138 bytes",
                "(.text + .data + .bootloader)",
                "",
                "Data:          0 bytes",
                "(.data + .bss + .noinit)",
                "",
                ""} << 138.0 << 0.0 << -1.0 << 0.0;
        // Percentages above 100 are kept as reported, 202.3 and 3125.0, not clamped here.
        QTest::newRow("program larger than the chip")
            << QStringList{"AVR Memory Usage", "----------------", "Device: attiny13", "", "Program:    2072 bytes (202.3% Full)",
                           "(.text + .data + .bootloader)", "", "Data:       2000 bytes (3125.0% Full)", "(.data + .bss + .noinit)", "", ""}
            << 2072.0 << 202.3 << 2000.0 << 3125.0;
        // An error line from avr-size gives neither figure.
        QTest::newRow("size of a missing ELF") << QStringList{"avr-size: 'Release/b13.elf': No such file"} << -1.0 << 0.0 << -1.0 << 0.0;
    }
    void sizeReport()
    {
        QFETCH(QStringList, output);
        QFETCH(double, programBytes);
        QFETCH(double, programPercent);
        QFETCH(double, dataBytes);
        QFETCH(double, dataPercent);
        const ParsedOutput p = parse(output);
        QCOMPARE(p.program.has_value(), programBytes >= 0);
        if (p.program)
            QCOMPARE(*p.program, (SizeFigures{programBytes, programPercent}));
        QCOMPARE(p.data.has_value(), dataBytes >= 0);
        if (p.data)
            QCOMPARE(*p.data, (SizeFigures{dataBytes, dataPercent}));
    }

    // ld's memory usage table (binutils 2.26 on this machine) and the line it becomes.
    void flashOverflow_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("used"); // -1: no figures
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<QString>("text");
        const QString head = QStringLiteral("Memory region         Used Size  Region Size  %age Used\n");
        // "32 KB" counts as 32 × 1024 = 32768, and 34184 − 32768 = 1416 excess bytes; the text
        // prints every figure with thousands separators.
        QTest::newRow("ATmega328P, 1,416 bytes over")
            << head + "            text:       34184 B        32 KB    104.32%\n            data:           2 B         2 KB      0.10%\n"
            << qint64(34184) << qint64(32768) << "FLASH 34,184 of 32,768 bytes: 1,416 bytes too many";
        // A used size given in KB is scaled the same way: 9 × 1024 = 9216, which is 1024 over
        // 8192.
        QTest::newRow("used size in whole kilobytes")
            << head + "            text:          9 KB         8 KB    112.50%\n" << qint64(9216) << qint64(8192)
            << "FLASH 9,216 of 8,192 bytes: 1,024 bytes too many";
        QTest::newRow("ATtiny13: a region of one kilobyte")
            << head + "            text:        1030 B         1 KB    100.59%\n" << qint64(1030) << qint64(1024)
            << "FLASH 1,030 of 1,024 bytes: 6 bytes too many";
        // The table head is not needed; a lone text row on one line is read as well: 262200 −
        // 262144 = 56.
        QTest::newRow("ATmega2560: 256 KB") << "text: 262200 B 256 KB 100.02%" << qint64(262200) << qint64(262144)
                                            << "FLASH 262,200 of 262,144 bytes: 56 bytes too many";
        // A used size within the capacity gives the FLASH figures without the "too many" part.
        QTest::newRow("fits (the table of a good link)") << "text: 138 B 32 KB 0.42%" << qint64(138) << qint64(32768)
                                                         << "FLASH 138 of 32,768 bytes";
        QTest::newRow("no table") << "collect2: error: ld returned 1 exit status" << qint64(-1) << qint64(0) << "";
        // Only the text region counts, so a table holding only the data row gives no figures even
        // when data overflows.
        QTest::newRow("data row only") << head + "            data:        2100 B         2 KB    102.54%\n" << qint64(-1) << qint64(0)
                                       << "";
        // A region of size 0 gives no figures, so no text with a zero capacity is produced.
        QTest::newRow("a region of no size") << "text: 12 B 0 B 0%" << qint64(-1) << qint64(0) << "";
        // A used size of twenty digits exceeds qint64 and gives no figures instead of a wrapped
        // number.
        QTest::newRow("figures beyond any chip") << "text: 99999999999999999999 B 32 KB 1%" << qint64(-1) << qint64(0) << "";
    }
    void flashOverflow()
    {
        QFETCH(QString, output);
        QFETCH(qint64, used);
        QFETCH(qint64, capacity);
        QFETCH(QString, text);
        const auto f = FlashOverflow::ParseMemoryUsage(output);
        QCOMPARE(f.has_value(), used >= 0);
        if (f) {
            QCOMPARE(f->used, used);
            QCOMPARE(f->capacity, capacity);
            QCOMPARE(FlashOverflow::Text(*f), text);
        }
    }

    void overflowIsRecognised()
    {
        // The two ways binutils say it, and a message that only looks alike.
        const QString ld = QStringLiteral("/usr/lib/gcc/avr/5.4.0/../../../avr/bin/ld");
        // FlashOverflow::Reported looks at parsed messages, so each ld line goes through parse
        // first, and the collect2 line beside it does not hinder the match.
        const ParsedOutput fits = parse({ld + ": m.elf section `.text' will not fit in region `text'",
                                          QStringLiteral("collect2: error: ld returned 1 exit status")});
        QVERIFY(FlashOverflow::Reported(fits.diagnostics));
        const ParsedOutput over = parse({ld + ": region `text' overflowed by 1352 bytes"});
        QVERIFY(FlashOverflow::Reported(over.diagnostics));
        const ParsedOutput placed = parse({ld + ": address 0x8588 of Release/p.elf section `.text' is not within region `text'"});
        QVERIFY(FlashOverflow::Reported(placed.diagnostics));
        const ParsedOutput data = parse({ld + ": region `data' overflowed by 12 bytes"});
        QVERIFY(!FlashOverflow::Reported(data.diagnostics));
    }

    void gauges_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<int>("bar");
        // The bar rounds half to even: 15.5 goes up to 16, 14.5 down to 14.
        QTest::newRow("half rounds up to even") << 15.5 << 16;
        QTest::newRow("half rounds down to even") << 14.5 << 14;
        // Values are clamped to 0..100, including those beyond int and infinity; NaN and any
        // negative value, however large, give 0.
        QTest::newRow("overfull chip fills the bar") << 202.3 << 100;
        QTest::newRow("beyond int") << 2444444444.0 << 100;
        QTest::newRow("beyond every integer") << 1e300 << 100;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("negative") << -3.0 << 0;
        QTest::newRow("negative beyond int") << -1e12 << 0;
    }
    void gauges()
    {
        QFETCH(double, percent);
        QFETCH(int, bar);
        QCOMPARE(BuildOutput::barPosition(percent), bar);
    }

    void oddSizeLine()
    {
        // A percentage no int holds reaches the bar clamped.
        const ParsedOutput p = parse({"Program: bytes(2444444444%"});
        QVERIFY(p.program);
        QCOMPARE(p.program->bytes, 0.0);
        QCOMPARE(p.program->percent, 2444444444.0);
        QCOMPARE(BuildOutput::barPosition(p.program->percent), 100);
        // percentText shows one decimal, then a space before the percent sign.
        QCOMPARE(BuildOutput::percentText(0.6), QStringLiteral("0.6 %"));
    }

    void repairDeviceLine()
    {
        bool changed = false;
        // Only the "Device: Unknown" line is rewritten with the given chip; the lines around it
        // stay as they were.
        QCOMPARE(BuildOutput::RepairDeviceLine("AVR Memory Usage\nDevice: Unknown\n\nProgram: 1 bytes", "atmega168pb", &changed),
                 QStringLiteral("AVR Memory Usage\nDevice: atmega168pb\n\nProgram: 1 bytes"));
        QVERIFY(changed);
        // A named device is left alone, and changed is set back to false though it was true before
        // the call.
        QCOMPARE(BuildOutput::RepairDeviceLine("Device: atmega8", "x", &changed), QStringLiteral("Device: atmega8"));
        QVERIFY(!changed);
    }

    void firstError_data()
    {
        QTest::addColumn<QStringList>("output");
        // A line of -2 means no location is expected, and -1 a location whose line is unknown.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("summary");
        // The summary names the file without its folder, "bad.c", with two spaces before "-->" and
        // before the number.
        QTest::newRow("error in a sub-folder") << QStringList{
                "lib/bad.c: In function ‘bad’:",
                "lib/bad.c:5:5: error: expected ‘,’ or ‘;’ before ‘return’",
                "     return x;",
                "     ^",
                "lib/bad.c:4:9: warning: unused variable ‘x’ [-Wunused-variable]",
                "     int x = a",
                "         ^",
                "lib/bad.c:6:1: warning: control reaches end of non-void function [-Wreturn-type]",
                " }",
                " ^"} << "lib/bad.c" << 5 << "ERROR --> bad.c  --> Line:  5";
        // With no error present the first warning in output order, warn.c:5, is chosen and
        // reported as WARNING.
        QTest::newRow("warning") << QStringList{
                "warn.c: In function ‘f’:",
                "warn.c:5:17: warning: large integer implicitly truncated to unsigned type [-Woverflow]",
                "     uint8_t c = 300;",
                "                 ^",
                "warn.c:4:9: warning: unused variable ‘unused’ [-Wunused-variable]",
                "     int unused;",
                "         ^",
                "warn.c: In function ‘g’:",
                "warn.c:8:1: warning: control reaches end of non-void function [-Wreturn-type]",
                " int g(int a) { if (a) return 1; }",
                " ^"} << "warn.c" << 5 << "WARNING --> warn.c  --> Line:  5";
        // The note standing on its own is passed over and the fatal error after it is chosen.
        QTest::newRow("a note of its own is passed over") << QStringList{
                "pragma.c:1:9: note: #pragma message: stamp refreshed",
                " #pragma message \"stamp refreshed\"",
                "         ^",
                "pragma.c:2:1: fatal error: opening dependency file Release/prerelease/util.d: No such file or directory",
                " int main(void) { return 0; }",
                " ^",
                "compilation terminated."} << "pragma.c" << 2 << "ERROR --> pragma.c  --> Line:  2";
        // Without a line the file is still given, but the summary shrinks to "ERROR ".
        QTest::newRow("linker message without a line") << QStringList{
                "Release/unref.o: In function `main':",
                "unref.c:(.text.startup.main+0x0): undefined reference to `foo'",
                "collect2: error: ld returned 1 exit status"} << "unref.c" << -1 << "ERROR ";
        // Output holding only a note yields no location at all.
        QTest::newRow("nothing but a note") << QStringList{
                "pragma.c:1:9: note: #pragma message: stamp refreshed",
                " #pragma message \"stamp refreshed\"",
                "         ^"} << "" << -2 << "";
    }
    void firstError()
    {
        QFETCH(QStringList, output);
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(QString, summary);
        const auto e = BuildOutput::LocateFirstError(parse(output).diagnostics);
        QCOMPARE(e.has_value(), line != -2);
        if (!e)
            return;
        QCOMPARE(e->file, file);
        QCOMPARE(e->line, line);
        QCOMPARE(e->summary, summary);
    }

    void decoderKeepsCutCharacters_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QString>("text");
        // Every cut inside each length of sequence, the cut after the whole character too.
        for (const char *ch : {"ż", "€", "😀"}) {
            // The character sits between "a" and "b", and the cuts run from 1 to size − 1; for the
            // four-byte 😀, bytes has 6 bytes, cut 1 falls before it, cuts 2 to 4 inside it and cut
            // 5 after it.
            const QByteArray bytes = QByteArray("a") + ch + "b";
            for (int cut = 1; cut < bytes.size(); ++cut)
                QTest::addRow("%s cut after byte %d", ch, cut) << QByteArrayList{bytes.left(cut), bytes.mid(cut)} << QString::fromUtf8(bytes);
        }
        // One four-byte sequence spread over three chunks, 1 + 1 + 2 bytes, must still decode to a
        // single character.
        QTest::newRow("one character over three chunks") << QByteArrayList{"x\xF0", "\x9F", "\x98\x80y"} << QString::fromUtf8("x😀y");
        // A lead byte that nothing completes is not dropped at the end: finish yields a
        // replacement character for it.
        QTest::newRow("lead byte at the very end is not swallowed")
            << QByteArrayList{"ok\xC5"} << QStringLiteral("ok") + QChar(QChar::ReplacementCharacter);
    }
    void decoderKeepsCutCharacters()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QString, text);
        OutputDecoder decoder;
        QString out;
        // The decoder holds an incomplete sequence from one chunk until the next one completes it.
        for (const QByteArray &c : chunks)
            out += decoder.decode(c);
        // finish releases whatever the decoder still holds after the last chunk.
        out += decoder.finish();
        QCOMPARE(out, text);
    }

    void lineSplitter_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("lines");
        // A line is returned only once its end arrives, so a line cut inside "warning" comes out
        // whole.
        QTest::newRow("line split across chunks") << QStringList{"main.c:3:9: war", "ning: unused\nnext\n"}
                                                  << QStringList{"main.c:3:9: warning: unused", "next"};
        // A CR at the end of one chunk and an LF at the start of the next make one line break, not
        // an extra blank line.
        QTest::newRow("CR LF split between CR and LF") << QStringList{"one\r", "\ntwo\r\n"} << QStringList{"one", "two"};
        QTest::newRow("last line without its end") << QStringList{"a\nb"} << QStringList{"a", "b"};
        QTest::newRow("blank lines are kept for the reader") << QStringList{"\n\nx\n"} << QStringList{"", "", "x"};
    }
    void lineSplitter()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, lines);
        LineSplitter splitter;
        QStringList out;
        for (const QString &c : chunks)
            out << splitter.feed(c);
        // finish returns the unended rest; an empty rest is not added, so output ending in a
        // newline gets no trailing blank line, while blank lines inside it are still kept.
        if (const QString last = splitter.finish(); !last.isEmpty())
            out << last;
        QCOMPARE(out, lines);
    }
};

TV_TEST_MAIN(TestBuildOutput, QCoreApplication)
#include "tst_buildoutput.moc"
