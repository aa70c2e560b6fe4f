// The editor on a big file: a generated C file of 50,000 lines (about 5 MB) in Torvane's editor
// tab and, in the same run, in a plain QScintilla editor with its own C++ lexer (QsciLexerCPP).
// Prints the time of a full styling, the worst and the median time of one keystroke (typing "/*"
// near the top with no "*/" below, and Backspace) including the view's repaint, and of opening
// the file with "Code Folding" on; each with its ratio against the reference (below 1: Torvane
// is faster). Run it on a quiet machine: the worst keystroke catches every stall of the system.
#include "BenchCommon.h"
#include "EditorTab.h"

#include <Qsci/qscilexercpp.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace Bench;

namespace {
constexpr int Lines = 50000;
constexpr int Rounds = 3;

// A C file of functions with comments, literals, numbers, keywords, registers and nested
// blocks; the same text on every run. Below its opening block comment there is no "*/", so a
// "/*" typed near the top makes the whole rest of the file a comment.
QByteArray generateSource()
{
    static const char *const body[] = {
        "    uint16_t counter_%1 = 0x1F3A + %1; char buffer[64]; int result = value * 12345 / 7 + counter_%1;",
        "    for (uint8_t i = 0; i < 16; i++) { PORTB |= (1 << i); _delay_ms(10); result += buffer[i] ^ 0x55; } // walk the bits",
        "    if (value > 1000 && name[0] == 'x' && step != -1 && (port == 0 || *port != 0xFF)) { // out of range",
        "        sprintf(buffer, \"value %u is out of range for %s in routine %1\\n\", value, name); return 0;",
        "    } // the value was within the limits of the sensor, so the port keeps its last state",
        "    while (counter_%1 < 500) { counter_%1 += 3; DDRA = counter_%1 & 0xFF; PINC ^= 0x01; } // toggle",
        "    switch (result) { case 1: return 1; case 2: return 2; case 3: return step; default: break; } // dispatch on the result code",
        "    // The block below keeps the watchdog quiet while the port settles after the change of its direction bits",
        "    // of direction; it must stay short because interrupts are off meanwhile.",
        "    cli(); volatile uint8_t saved_%1 = SREG; PORTD = (uint8_t)(result >> 8); sei(); result -= 42 + step * 2;",
        "    const char *message_%1 = \"routine %1 finished with a long message for the serial console, see the manual\"; // log",
        "    return (uint8_t)(result + strlen(message_%1) + memcmp(buffer, name, 4) + 3.25 * counter_%1);",
    };
    QByteArray out;
    out.reserve(Lines * 100);
    out += "/* Generated for the editor benchmark: routines that drive ports and report a status.\r\n"
           "   Every routine has the same shape; only the numbers differ. */\r\n";
    int line = 2;
    for (int n = 0; line < Lines; ++n) {
        const QByteArray num = QByteArray::number(n);
        auto add = [&](QByteArray text) {
            if (line < Lines) {
                out += text.replace("%1", num) + "\r\n";
                ++line;
            }
        };
        add("// Routine %1: reads the value from the sensor, drives the port and reports the result to the caller.");
        add("static uint8_t routine_%1(uint16_t value, const char *name, volatile uint8_t *port, int8_t step) // status");
        add("{ // locals first, then the work; every path returns a status");
        for (const char *b : body)
            add(b);
        add("}");
        add("");
    }
    return out;
}

void ratioLine(const char *what, double ours, double reference)
{
    std::printf("  %-44s Torvane %9.2f ms   QsciLexerCPP %9.2f ms   ratio %.3f\n", what, ours, reference,
                ours / reference);
}

QsciScintilla *referenceEditor()
{
    auto *ed = new QsciScintilla;
    ed->setUtf8(true);
    ed->setLexer(new QsciLexerCPP(ed));
    ed->setMarginType(0, QsciScintilla::NumberMargin);
    ed->setMarginWidth(0, 45);
    ed->setCaretLineVisible(true);
    return ed;
}

void showAndPaint(QsciScintilla *ed)
{
    ed->resize(1000, 700);
    ed->show();
    QApplication::processEvents();
    ed->viewport()->repaint();
}

// Keystrokes of KeyRounds rounds of "/", "*" typed at the start of line 10 and two
// Backspaces, each measured with the view's repaint.
constexpr int KeyRounds = 10;
struct Keystrokes {
    QVector<double> typing, backspace;
    double repaintAlone = 0;
};

double worst(QVector<double> v)
{
    return *std::max_element(v.begin(), v.end());
}

Keystrokes typeComment(QsciScintilla *ed)
{
    Keystrokes k;
    ed->setCursorPosition(10, 0);
    ed->setFocus();
    QApplication::processEvents();
    ed->viewport()->repaint();
    k.repaintAlone = best(Rounds, [ed] {
        QElapsedTimer t;
        t.start();
        ed->viewport()->repaint();
        return msSince(t);
    });
    auto stroke = [ed](Qt::Key key) {
        QElapsedTimer t;
        t.start();
        QTest::keyClick(ed, key, Qt::NoModifier);
        ed->viewport()->repaint();
        return msSince(t);
    };
    for (int r = 0; r < KeyRounds; ++r) {
        k.typing << stroke(Qt::Key_Slash) << stroke(Qt::Key_Asterisk);
        k.backspace << stroke(Qt::Key_Backspace) << stroke(Qt::Key_Backspace);
    }
    return k;
}

// How many changes an editor reports while it styles the whole text once: of styles, and of
// all kinds (styles, fold levels, line states).
QPair<int, int> changesOfFullStyling(QsciScintilla *ed, const QString &text)
{
    ed->setText(text);
    int styles = 0, all = 0;
    const auto c = QObject::connect(ed, &QsciScintillaBase::SCN_MODIFIED, ed,
                                    [&](int, int type, const char *, int, int, int, int, int, int, int) {
                                        ++all;
                                        if (type & QsciScintillaBase::SC_MOD_CHANGESTYLE)
                                            ++styles;
                                    });
    ed->SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
    QObject::disconnect(c);
    return {styles, all};
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.c"));
    const QByteArray source = generateSource();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(source) != source.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const QString text = QString::fromUtf8(source);
    std::printf("editor on a generated C file: %d lines, %lld bytes (best of %d unless said)\n", Lines,
                qlonglong(source.size()), Rounds);

    // Full styling of the whole text, from unstyled.
    EditorTab ours;
    QString error;
    if (!ours.load(path, false, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QsciScintilla *ref = referenceEditor();
    auto fullStyling = [&text](QsciScintilla *ed) {
        return best(Rounds, [&] {
            ed->setText(text);
            QElapsedTimer t;
            t.start();
            ed->SendScintilla(QsciScintilla::SCI_COLOURISE, 0UL, -1L);
            return msSince(t);
        });
    };
    const double styleOurs = fullStyling(&ours), styleRef = fullStyling(ref);
    ratioLine("full styling", styleOurs, styleRef);
    const QPair<int, int> changesOurs = changesOfFullStyling(&ours, text), changesRef = changesOfFullStyling(ref, text);
    std::printf("  %-44s Torvane %9d      QsciLexerCPP %9d\n", "style change notifications of one styling",
                changesOurs.first, changesRef.first);
    std::printf("  %-44s Torvane %9d      QsciLexerCPP %9d\n", "all change notifications of one styling",
                changesOurs.second, changesRef.second);

    // Keystrokes near the top, with the repaint they cause.
    ours.setText(text);
    ref->setText(text);
    showAndPaint(&ours);
    showAndPaint(ref);
    const Keystrokes keysOurs = typeComment(&ours);
    ours.hide();
    const Keystrokes keysRef = typeComment(ref);
    ref->hide();
    std::printf("  keystrokes with repaint, %d of each (target: none above 16 ms)\n", 2 * KeyRounds);
    ratioLine("typing \"/*\" at line 10, worst", worst(keysOurs.typing), worst(keysRef.typing));
    ratioLine("typing \"/*\" at line 10, median", median(keysOurs.typing), median(keysRef.typing));
    ratioLine("Backspace, worst", worst(keysOurs.backspace), worst(keysRef.backspace));
    ratioLine("Backspace, median", median(keysOurs.backspace), median(keysRef.backspace));
    ratioLine("(a repaint of the unchanged view alone)", keysOurs.repaintAlone, keysRef.repaintAlone);

    // Opening with "Code Folding" on: the reference folds with QScintilla's foldAll.
    long styledAfterOpen = 0, lengthAfterOpen = 0, visibleLines = 0;
    const double openOurs = best(Rounds, [&] {
        QElapsedTimer t;
        t.start();
        EditorTab ed;
        QString err;
        ed.load(path, false, &err);
        ed.setCodeFolding(true);
        showAndPaint(&ed);
        const double ms = msSince(t);
        styledAfterOpen = ed.SendScintilla(QsciScintilla::SCI_GETENDSTYLED);
        lengthAfterOpen = ed.SendScintilla(QsciScintilla::SCI_GETLENGTH);
        visibleLines = ed.SendScintilla(QsciScintilla::SCI_VISIBLEFROMDOCLINE, ulong(Lines));
        return ms;
    });
    long refVisibleLines = 0;
    const double openRef = best(Rounds, [&] {
        QElapsedTimer t;
        t.start();
        QsciScintilla *ed = referenceEditor();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        ed->setText(QString::fromUtf8(f.readAll()));
        ed->setFolding(QsciScintilla::BoxedTreeFoldStyle, 2);
        ed->foldAll(true);
        showAndPaint(ed);
        const double ms = msSince(t);
        refVisibleLines = ed->SendScintilla(QsciScintilla::SCI_VISIBLEFROMDOCLINE, ulong(Lines));
        delete ed;
        return ms;
    });
    ratioLine("open with Code Folding on", openOurs, openRef);
    std::printf("  after our open: %ld of %ld bytes styled, %ld of %d lines visible (reference: %ld visible)\n",
                styledAfterOpen, lengthAfterOpen, visibleLines, Lines, refVisibleLines);

    // A tab switch or a save folds again.
    ours.setText(text);
    showAndPaint(&ours);
    const double refold = best(Rounds, [&] {
        QElapsedTimer t;
        t.start();
        ours.setCodeFolding(true);
        ours.viewport()->repaint();
        return msSince(t);
    });
    std::printf("  %-44s Torvane %9.2f ms\n", "folding again (tab switch, save)", refold);
    delete ref;
    return 0;
}
