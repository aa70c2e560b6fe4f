/*
 * Builds and runs the console pane: a read-only console with the toolchain label under it, and a
 * black memory panel with the firmware label and, for FLASH and RAM, a figure and thick bar for
 * the last build beside a grey figure and thin bar for the one before. Build output arrives
 * through watch, other areas write through the ConsoleOutput methods, and ShowBuildReport turns a
 * finished build into a console colour and new gauge readings. The state colour lives in m_state
 * and the theme in m_dark, and both setters end in applyPalette, so they can be called in either
 * order. The Last* fields carry the previous readings from one report to the next.
 */
#include "ConsolePane.h"

#include "BuildOutput.h"
#include "FirmwareStamp.h"
#include "ProjectSession.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

ConsolePane::ConsolePane(ProjectSession *project, QWidget *window) : QObject(window), m_project(project)
{
    // The widgets are parented to the window, not to this QObject, so their lifetime follows the
    // window's.
    mConsole = new QPlainTextEdit(window);
    mConsole->setObjectName(QStringLiteral("mConsole"));
    mConsole->setReadOnly(true);
    mConsole->setPlainText(QStringLiteral("Console"));
    // Double clicks land on the viewport, not on the edit itself, so the filter must sit there for
    // eventFilter to see them.
    mConsole->viewport()->installEventFilter(this);
    // Opening a project reads the firmware label again from the new folder.
    connect(project, &ProjectSession::opened, this, &ConsolePane::RefreshFwLabel);
    lbAvrGccVer = new QLabel(QStringLiteral("checking gcc version, wait ..."), window);
    lbAvrGccVer->setObjectName(QStringLiteral("lbAvrGccVer"));
    lbAvrGccVer->setTextFormat(Qt::PlainText);
    lbAvrGccVer->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_consoleBox = new QWidget(window);
    auto *consoleLayout = new QVBoxLayout(m_consoleBox);
    consoleLayout->setContentsMargins(0, 0, 0, 0);
    consoleLayout->setSpacing(0);
    consoleLayout->addWidget(mConsole);
    consoleLayout->addWidget(lbAvrGccVer);
    // createMemoryPanel fills lbFwVersion and every gauge pointer, which RefreshFwLabel and
    // AnalyseSizeReport use without checking.
    m_memoryPanel = createMemoryPanel(window);
}

QWidget *ConsolePane::createMemoryPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlMemory"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(pal);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    lbFwVersion = new QLabel(QStringLiteral("FW ver: "), panel);
    lbFwVersion->setObjectName(QStringLiteral("lbFwVersion"));
    lbFwVersion->setTextFormat(Qt::PlainText);
    layout->addWidget(lbFwVersion);
    // A newcomer meets two figures and two bars per memory: the thick bar and the white figure are
    // the last build, the thin bar and the grey figure the build before it, so both are labelled
    // and every part says in its tool tip what it shows.
    auto small = [panel](const QString &text) {
        auto *l = new QLabel(text, panel);
        QFont f = l->font();
        // Caption text at 85 % of the label's size: a 10 pt font becomes 8.5 pt.
        f.setPointSizeF(f.pointSizeF() * 0.85);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
        return l;
    };
    // The pointers are taken by reference, so each call assigns the pane's members for one memory;
    // it runs once for FLASH and once for RAM.
    auto row = [&](const QString &caption, const QString &what, QLabel *&size, QLabel *&old, QLabel *&pct, QProgressBar *&bar,
                   QProgressBar *&last, const QColor &fore, const QColor &lastFore) {
        const QString now = tr("%1 used by the last build").arg(what);
        const QString nowPercent = tr("%1 used by the last build, in percent of the chip's %2").arg(what, caption);
        const QString before = tr("%1 used by the previous build").arg(what);
        const QString beforePercent = tr("%1 used by the previous build, in percent of the chip's %2").arg(what, caption);
        auto *title = new QLabel(caption, panel);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setToolTip(now);
        auto *line = new QHBoxLayout;
        line->addWidget(title);
        size = new QLabel(QStringLiteral("0 K"), panel);
        size->setToolTip(now);
        old = new QLabel(QStringLiteral("0 K"), panel);
        old->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
        old->setToolTip(before);
        QLabel *oldCaption = small(tr("previous:"));
        oldCaption->setToolTip(before);
        line->addWidget(size, 1);
        line->addWidget(oldCaption);
        line->addWidget(old);
        layout->addLayout(line);
        bar = new QProgressBar(panel);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setFixedHeight(25);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(fore.name()));
        bar->setToolTip(nowPercent);
        // The percentage label is a child of the thick bar with its own layout, so it sits centred
        // on top of the bar.
        pct = new QLabel(QStringLiteral("0.0 %"), bar);
        pct->setAlignment(Qt::AlignCenter);
        pct->setToolTip(nowPercent);
        auto *barLayout = new QVBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->addWidget(pct);
        layout->addWidget(bar);
        last = new QProgressBar(panel);
        last->setRange(0, 100);
        last->setTextVisible(false);
        last->setFixedHeight(8);
        last->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(lastFore.name()));
        last->setToolTip(beforePercent);
        QLabel *lastCaption = small(tr("previous build"));
        lastCaption->setToolTip(beforePercent);
        auto *lastLine = new QHBoxLayout;
        lastLine->setSpacing(4);
        lastLine->addWidget(lastCaption);
        lastLine->addWidget(last, 1);
        layout->addLayout(lastLine);
    };
    // FLASH gets a magenta thick bar and a green thin bar.
    row(QStringLiteral("FLASH"), tr("Program memory (code and constants)"), lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast,
        QColor(0xC1, 0x00, 0x85), QColor(0x00, 0xE6, 0x00));
    // RAM uses two pinks, the previous build's the darker one.
    row(QStringLiteral("RAM"), tr("RAM for variables (data and bss)"), lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast,
        QColor(0xFF, 0xBA, 0xFF), QColor(0xFF, 0x6A, 0xFF));
    return panel;
}

void ConsolePane::watch(BuildSession *builder)
{
    // Inserted through a cursor at the end rather than appended as a paragraph, so a piece of
    // output continues the current line.
    connect(builder, &BuildSession::console, this, [this](const QString &text) {
        QTextCursor c(mConsole->document());
        c.movePosition(QTextCursor::End);
        c.insertText(text);
        mConsole->verticalScrollBar()->setValue(mConsole->verticalScrollBar()->maximum());
    });
    connect(builder, &BuildSession::buildNumberChanged, this, &ConsolePane::RefreshFwLabel);
}

bool ConsolePane::eventFilter(QObject *watched, QEvent *event)
{
    // Only double clicks, and only once an opener has been set; everything else goes on to the
    // default handling.
    if (watched == mConsole->viewport() && event->type() == QEvent::MouseButtonDblClick && m_openLocation) {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        // The opener gets the whole text of the line under the pointer; when it returns true the
        // event is eaten, so the edit does not also select a word.
        if (m_openLocation(mConsole->cursorForPosition(pos).block().text()))
            return true;
    }
    return QObject::eventFilter(watched, event);
}

void ConsolePane::scrollEnd()
{
    mConsole->moveCursor(QTextCursor::End);
    mConsole->verticalScrollBar()->setValue(mConsole->verticalScrollBar()->maximum());
}

void ConsolePane::note(const QString &line)
{
    // Unlike addLine this does not scroll, so a reader further up the console keeps their place.
    mConsole->appendPlainText(line);
}

void ConsolePane::addLine(const QString &line)
{
    mConsole->appendPlainText(line);
    scrollEnd();
}

void ConsolePane::append(const QString &text)
{
    QString t = text;
    // Line ends are reduced to a bare newline: "a\r\nb\r" becomes "a\nb".
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.remove(QLatin1Char('\r'));
    QTextCursor c(mConsole->document());
    c.movePosition(QTextCursor::End);
    c.insertText(t);
    scrollEnd();
}

void ConsolePane::clear()
{
    mConsole->clear();
}

void ConsolePane::setText(const QString &text)
{
    mConsole->setPlainText(text);
}

void ConsolePane::repaintNow()
{
    mConsole->repaint();
}

QColor ConsolePane::consoleColour() const
{
    // Returns the colour actually shown, not m_state: in the dark theme an idle white state reads
    // back as the dark grey.
    return mConsole->palette().color(QPalette::Base);
}

void ConsolePane::setConsoleColour(const QColor &c)
{
    m_state = c;
    applyPalette();
}

void ConsolePane::setDark(bool dark)
{
    m_dark = dark;
    applyPalette();
}

void ConsolePane::applyPalette()
{
    // The panel's colour tells the build state; its text must stay readable on it in both
    // themes. White means idle, which the dark theme shows in its own dark colours.
    QPalette p = mConsole->palette();
    // Only the white idle state is swapped for the theme's colours; yellow, pink and red keep
    // their colour and black text in both themes.
    if (m_dark && m_state == QColor(Qt::white)) {
        p.setColor(QPalette::Base, QColor(0x23, 0x27, 0x2A));
        p.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    } else {
        p.setColor(QPalette::Base, m_state);
        p.setColor(QPalette::Text, Qt::black);
    }
    mConsole->setPalette(p);
}

void ConsolePane::setFontSize(int size)
{
    QFont cf = mConsole->font();
    cf.setPointSize(size);
    mConsole->setFont(cf);
}

void ConsolePane::ShowBuildReport(const BuildReport &report, bool warnAsError)
{
    // The colours overwrite each other in rising order: warnings give yellow, errors pink, failure
    // red, so a build with warnings and errors that still linked ends pink. With warnAsError only
    // a failure changes the colour.
    if (!warnAsError && report.warnings)
        setConsoleColour(QColor(0xFF, 0xFF, 0x00));
    if (!warnAsError && report.errors)
        setConsoleColour(QColor(0xFF, 0xA6, 0xA6));
    // The gauges are updated whatever the outcome, before a failure turns the console red.
    AnalyseSizeReport(report);
    if (report.failed)
        setConsoleColour(Qt::red);
}

namespace {
// One gauge row: this report beside the previous one, which this report then becomes.
void showGauge(const SizeFigures &f, double &lastBytes, double &lastPercent, QLabel *size, QLabel *old,
               QLabel *percent, QProgressBar *bar, QProgressBar *lastBar)
{
    // The current figures go on the white label and thick bar.
    size->setText(BuildOutput::kiloText(f.bytes));
    percent->setText(BuildOutput::percentText(f.percent));
    bar->setValue(BuildOutput::barPosition(f.percent));
    // The thin bar and grey figure must be set before the Last* values are overwritten below; for
    // 10 K before and 12 K now they show 10 K, then lastBytes becomes 12 K.
    lastBar->setValue(BuildOutput::barPosition(lastPercent));
    old->setText(BuildOutput::kiloText(lastBytes));
    lastBytes = f.bytes;
    lastPercent = f.percent;
}
} // namespace

void ConsolePane::AnalyseSizeReport(const BuildReport &report)
{
    // The figures come from avr-size's own output as the build session read it; an echo or a
    // message that happens to hold "Program:" is no report.
    if (const std::optional<SizeFigures> &f = report.flash) {
        // A normal build: avr-size's figures shift the previous reading into the grey half.
        showGauge(*f, LastFlashBytes, LastFlashPercent, lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast);
    } else if (const auto &over = report.flashOverflow; over && over->capacity > 0) {
        // No avr-size report for a program that did not link; the linker's own figures say how
        // full the flash would be, so the gauge shows the overflow instead of the last build.
        const SizeFigures f{double(over->used), 100.0 * double(over->used) / double(over->capacity)};
        // The capacity test above keeps the division from zero; 36000 bytes used of 32768 gives
        // about 109.9 %, and this overflow figure becomes the previous reading for the next build.
        showGauge(f, LastFlashBytes, LastFlashPercent, lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast);
    }
    // RAM is handled on its own: with no RAM figures its gauge and previous reading stay as they
    // were.
    if (const std::optional<SizeFigures> &f = report.ram)
        showGauge(*f, LastRamBytes, LastRamPercent, lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast);
}

void ConsolePane::RefreshFwLabel()
{
    // Without an open project folder the label keeps its last text.
    if (m_project->folder().isEmpty())
        return;
    const FirmwareStamp::Label l = FirmwareStamp::FwLabel(m_project->folder());
    lbFwVersion->setText(l.text);
    lbFwVersion->setToolTip(l.hint);
}

void ConsolePane::ShowToolchain(const QString &text, bool problem, bool bold, const QString &advice)
{
    lbAvrGccVer->setText(text);
    // Red marks a problem and grey a normal version line; boldness is chosen on its own.
    lbAvrGccVer->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                                   .arg(problem ? QStringLiteral("red") : QStringLiteral("grey"),
                                        bold ? QStringLiteral("bold") : QStringLiteral("normal")));
    lbAvrGccVer->setToolTip(advice);
}
