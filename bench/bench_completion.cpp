// Code completion on a generated project of 100 sources and 100 headers (with 40 prototypes
// each) in five folders, plus avr-libc's headers: the refresh of the word list
// (RefreshCompletionWords) against universal-ctags indexing the same files in the same run
// (target: ratio at most 1.0), and the time from Ctrl+Space in an editor tab of the real window
// to the filled popup list (budget 16 ms), for a word with two matches and for one with 4,000.
// The refresh only lists the names of the library's headers while ctags reads them, so the
// ratio on the project's files alone is printed too.
#include "BenchCommon.h"
#include "CompletionPopup.h"
#include "CompletionWords.h"
#include "EditorArea.h"
#include "EditorCompletion.h"
#include "EditorTab.h"
#include "TForm1.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Bench;

namespace {
constexpr int Sources = 100;
constexpr int Headers = 100;
constexpr int PrototypesPerHeader = 40;
constexpr int Rounds = 5;
const QString LibraryHeaders = QStringLiteral("/usr/lib/avr/include");

// Creates the parent folders first; true only when the file opened and every byte of `data` was
// written.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Writes the project; fills the lists the project session would give.
bool generateProject(const QString &dir, Completion::ProjectFiles *files)
{
    files->projectDir = dir;
    for (int h = 0; h < Headers; ++h) {
        // h % 5 spreads the headers over five folders: header 7 becomes "mod2\m7.h". The relative
        // paths keep backslashes, the form the project lists use, and are turned into slashes only
        // to write the file.
        const QString folder = QStringLiteral("mod%1").arg(h % 5);
        const QString rel = folder + QStringLiteral("\\m%1.h").arg(h);
        QByteArray text = "#ifndef M" + QByteArray::number(h) + "_H\r\n#define M" + QByteArray::number(h) + "_H\r\n#include <avr/io.h>\r\n\r\n";
        for (int p = 0; p < PrototypesPerHeader; ++p) {
            text += "// Sets part " + QByteArray::number(p) + " of module " + QByteArray::number(h) + ".\r\n";
            text += "uint8_t mod_" + QByteArray::number(h) + "_fn" + QByteArray::number(p) + "(uint8_t port, uint16_t value);\r\n";
        }
        text += "#endif\r\n";
        if (!writeFile(dir + QLatin1Char('/') + QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')), text))
            return false;
        files->headerFiles << rel;
        // Each folder is listed once, with a trailing backslash, although twenty headers share it.
        if (!files->folders.contains(folder + QLatin1Char('\\')))
            files->folders << folder + QLatin1Char('\\');
    }
    for (int s = 0; s < Sources; ++s) {
        // Source s lands in the same folder as header s (both s % 5), so its quoted include of
        // "m<s>.h" finds the header beside it, and its 40 definitions match that header's 40
        // prototypes.
        const QString rel = QStringLiteral("mod%1\\m%2.c").arg(s % 5).arg(s);
        QByteArray text = "#include \"m" + QByteArray::number(s) + ".h\"\r\n#include <util/delay.h>\r\n\r\n";
        text += "static void local_" + QByteArray::number(s) + "(uint8_t n);\r\n\r\n";
        for (int p = 0; p < PrototypesPerHeader; ++p) {
            text += "uint8_t mod_" + QByteArray::number(s) + "_fn" + QByteArray::number(p) + "(uint8_t port, uint16_t value)\r\n{\r\n";
            text += "    uint8_t result = port + value;\r\n";
            text += "    local_" + QByteArray::number(s) + "(result);\r\n";
            text += "    helper_call_" + QByteArray::number(p) + "(port);\r\n";
            text += "    if (result > 10) {\r\n        PORTB |= (1 << result);\r\n        _delay_ms(1);\r\n    }\r\n";
            text += "    return result;\r\n}\r\n\r\n";
        }
        if (!writeFile(dir + QLatin1Char('/') + QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')), text))
            return false;
        files->sourceFiles << rel;
    }
    return true;
}

// ctags over a list of files, its index unsorted (sorting runs another program) and thrown
// away; -1 when it cannot run.
double ctagsOver(const QString &ctags, const QStringList &paths)
{
    QProcess p;
    p.setProgram(ctags);
    // --kinds-C=+p adds prototypes to ctags' default kinds, so the header declarations are indexed
    // too; -L - takes the file list from standard input and -f - sends the index to standard
    // output.
    p.setArguments({QStringLiteral("--languages=C"), QStringLiteral("--language-force=C"), QStringLiteral("--kinds-C=+p"), QStringLiteral("--sort=no"),
                    QStringLiteral("-f"), QStringLiteral("-"), QStringLiteral("-L"), QStringLiteral("-")});
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    // The clock starts before the process does, so the launch of ctags counts against it as well.
    t.start();
    p.start();
    if (!p.waitForStarted())
        return -1;
    // One path per line; closing the write channel ends the list, without which ctags would keep
    // waiting for more names.
    p.write(paths.join(QLatin1Char('\n')).toUtf8() + '\n');
    p.closeWriteChannel();
    p.waitForFinished(-1);
    // A crash or a nonzero exit gives -1, which main reports as a failure of ctags.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return msSince(t);
}
} // namespace

int main(int argc, char *argv[])
{
    // The window below keeps its settings in a private home, never the user's.
    QTemporaryDir home;
    const QByteArray h = home.path().toUtf8();
    // These variables must be set before QApplication is built: the platform plugin is chosen and
    // the standard locations are read from the environment from then on, and offscreen needs no
    // display.
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/.config");
    qputenv("XDG_DATA_HOME", h + "/.local/share");
    qputenv("XDG_CACHE_HOME", h + "/.cache");
    qunsetenv("XDG_DOCUMENTS_DIR");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("bench"));
    Completion::ProjectFiles files;
    if (!generateProject(project, &files)) {
        std::fprintf(stderr, "cannot write the project in %s\n", qPrintable(project));
        return 1;
    }
    QStringList projectPaths;
    for (const QString &rel : files.headerFiles + files.sourceFiles)
        projectPaths << project + QLatin1Char('/') + QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList libraryPaths;
    // Only the top level and avr/ are listed, and only their *.h files; neither folder is searched
    // recursively.
    for (const QString &folder : {LibraryHeaders, LibraryHeaders + QStringLiteral("/avr")}) {
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.h")}, QDir::Files))
            libraryPaths << folder + QLatin1Char('/') + name;
    }
    std::printf("completion on a generated project: %d sources, %d headers, %d prototypes; %lld library headers\n", Sources,
                Headers, Headers * PrototypesPerHeader, qlonglong(libraryPaths.size()));

    Completion::CompletionWords words;
    QStringList names;
    // Every round refreshes the same `words`, so the best time is for a refresh into a list
    // already filled by the previous round; `names` keeps the last round's result.
    const double refresh = best(Rounds, [&] {
        QElapsedTimer t;
        t.start();
        names = Completion::RefreshCompletionWords(words, LibraryHeaders, files);
        return msSince(t);
    });
    std::printf("  word list: %lld entries, %lld function names\n", qlonglong(words.entries().size()), qlonglong(names.size()));

    // The Debian name of universal-ctags is tried first, then plain "ctags".
    QString ctags = QStandardPaths::findExecutable(QStringLiteral("ctags-universal"));
    if (ctags.isEmpty())
        ctags = QStandardPaths::findExecutable(QStringLiteral("ctags"));
    if (ctags.isEmpty()) {
        std::printf("  RefreshCompletionWords %9.2f ms   (universal-ctags not installed: apt-get install universal-ctags)\n", refresh);
    } else {
        // Two measures: with the library headers, which ctags parses while the refresh only lists
        // their names, and with the project files alone.
        const double all = best(Rounds, [&] { return ctagsOver(ctags, projectPaths + libraryPaths); });
        const double own = best(Rounds, [&] { return ctagsOver(ctags, projectPaths); });
        if (all < 0 || own < 0) {
            std::fprintf(stderr, "%s failed\n", qPrintable(ctags));
            return 1;
        }
        // A ratio below 1 means the refresh finished faster than ctags on the same files.
        std::printf("  %-40s Torvane %9.2f ms   ctags %9.2f ms   ratio %.3f (target <= 1.0)\n",
                    "refresh vs ctags, project + library", refresh, all, refresh / all);
        std::printf("  %-40s Torvane %9.2f ms   ctags %9.2f ms   ratio %.3f\n", "refresh vs ctags, project files only", refresh, own,
                    refresh / own);
    }

    // The inputs that must not freeze the window: one header of 10,000 prototypes, and a source
    // whose one line is a megabyte long (a macro call the scan takes as a function).
    {
        const QString stress = dir.filePath(QStringLiteral("stress"));
        QByteArray header, big = "BIG_TABLE(";
        for (int i = 0; i < 10000; ++i)
            header += "uint8_t proto_" + QByteArray::number(i) + "(uint8_t a, uint16_t b);\r\n";
        // Grows in five-byte steps until the one line reaches at least 1 << 20 = 1,048,576 bytes;
        // the line break comes only after the closing parenthesis.
        while (big.size() < (1 << 20))
            big += "0x12,";
        big += "0x00);\r\n";
        if (!writeFile(stress + QStringLiteral("/many.h"), header) || !writeFile(stress + QStringLiteral("/big.c"), big))
            return 1;
        Completion::CompletionWords stressWords;
        const Completion::ProjectFiles stressFiles{stress, {QStringLiteral("many.h")}, {QStringLiteral("big.c")}, {}};
        const double t = best(Rounds, [&] {
            QElapsedTimer timer;
            timer.start();
            Completion::RefreshCompletionWords(stressWords, LibraryHeaders, stressFiles);
            return msSince(timer);
        });
        std::printf("  %-40s Torvane %9.2f ms\n", "refresh, 10,000 prototypes + 1 MiB line", t);
    }

    // From the key to the filled list, in the real window on the same project.
    auto w = std::make_unique<TForm1>(QString());
    // The spy exists before show(), so a deferredStartDone emitted during or just after show() is
    // not missed.
    QSignalSpy started(w.get(), &TForm1::deferredStartDone);
    w->show();
    if (!started.wait(10000)) {
        std::fprintf(stderr, "the window did not start\n");
        return 1;
    }
    // The project opened in the window is the generated one, so the popup draws on its words.
    w->OpenMainProject(project);
    const QString scratch = project + QStringLiteral("/scratch.c");
    // A scratch source holding only a line break, so the editor starts with no words of its own.
    writeFile(scratch, "\r\n");
    if (!w->Editor->OpenFileInEditor(scratch) || !w->Editor->CurrentEditor) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(scratch));
        return 1;
    }
    EditorTab *e = w->Editor->CurrentEditor;
    w->activateWindow();
    // Key events go to the focused editor only once the window is active; without this the
    // Ctrl+Space could land nowhere.
    if (!QTest::qWaitForWindowActive(w.get())) {
        std::fprintf(stderr, "the window did not become active\n");
        return 1;
    }
    e->setFocus();
    auto keyToList = [&](const QString &word, int *listed) {
        // Twenty timings per word; the median and the worst are printed.
        QVector<double> times;
        for (int r = 0; r < 20; ++r) {
            e->setText(word);
            e->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
            // Pending events are drained before the clock starts, so the repaint after setText is
            // not counted.
            QApplication::processEvents();
            QElapsedTimer t;
            t.start();
            // keyClick delivers the press and release at once, so by the time it returns the popup
            // has been built and filled; the timer covers exactly that.
            QTest::keyClick(e, Qt::Key_Space, Qt::ControlModifier);
            times << msSince(t);
            *listed = w->Editor->Completion->frmCodeComplete->isVisible() ? w->Editor->Completion->frmCodeComplete->CodeList->count() : 0;
            // The popup is closed and its events drained, so each round starts from the same
            // state.
            w->Editor->Completion->frmCodeComplete->closePopup();
            QApplication::processEvents();
        }
        return times;
    };
    // "mod_" matches every prototype, 100 headers × 40 = 4,000 names; "sp" is the word with two
    // matches.
    for (const QString &word : {QStringLiteral("sp"), QStringLiteral("mod_")}) {
        int listed = 0;
        const QVector<double> times = keyToList(word, &listed);
        std::printf("  Ctrl+Space after \"%s\" to a list of %5d: median %6.2f ms, worst %6.2f ms (budget 16 ms)\n",
                    qPrintable(word), listed, median(times), *std::max_element(times.begin(), times.end()));
    }
    w->Editor->SaveAllTabs();
    return 0;
}
