#pragma once

#include "BuildSession.h"
#include "ConsoleOutput.h"

#include <QColor>
#include <QObject>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;
class ProjectSession;

// The console and the build report: the console with the toolchain's version under it, and the
// memory gauges with the firmware label, which the window places below the explorer. It shows
// what the build session reports and what the other areas write through ConsoleOutput.
class ConsolePane : public QObject, public ConsoleOutput
{
    Q_OBJECT
public:
    ConsolePane(ProjectSession *project, QWidget *window);
    // The build's output comes into the console as it is written; a new build number reads
    // the firmware label again.
    void watch(BuildSession *builder);

    // The two widgets the window lays out.
    QWidget *consoleBox() const { return m_consoleBox; }
    QWidget *memoryPanel() const { return m_memoryPanel; }

    void note(const QString &line) override;
    void addLine(const QString &line) override;
    void append(const QString &text) override;
    void clear() override;
    void setText(const QString &text) override;
    void scrollEnd() override;
    // Brings the text to the screen at once, while the caller keeps the event loop waiting.
    void repaintNow();

    // A double click on a console line asks this; true when it opened the line's place.
    void setLocationOpener(std::function<bool(const QString &line)> opener) { m_openLocation = std::move(opener); }

    // The console's colour tells the build state: white is idle.
    QColor consoleColour() const;
    void setConsoleColour(const QColor &c);
    void setDark(bool dark);
    void setFontSize(int size);

    // The build's outcome: the console's colour and the gauges, this report beside the previous.
    void ShowBuildReport(const BuildReport &report, bool warnAsError);
    void AnalyseSizeReport(const BuildReport &report);
    // The firmware label from the open project's stamp files.
    void RefreshFwLabel();
    // The toolchain line under the console: its version, or what is wrong (red), with advice.
    void ShowToolchain(const QString &text, bool problem, bool bold, const QString &advice);

    QPlainTextEdit *mConsole = nullptr;
    QLabel *lbAvrGccVer = nullptr;
    QLabel *lbFwVersion = nullptr; // the firmware label ("Label3"): "FW ver: 1.0.0 build 7"
    QLabel *lbFLASH = nullptr, *lbFLASHold = nullptr, *lbFlashProc = nullptr, *lbRAM = nullptr, *lbRAMold = nullptr,
           *lbRAMProc = nullptr;
    QProgressBar *barFLASH = nullptr, *barFlashLast = nullptr, *barRAM = nullptr, *barRAMLast = nullptr;
    double LastFlashBytes = 0, LastFlashPercent = 0, LastRamBytes = 0, LastRamPercent = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *createMemoryPanel(QWidget *parent);
    void applyPalette();

    ProjectSession *m_project;
    QWidget *m_consoleBox = nullptr;
    QWidget *m_memoryPanel = nullptr;
    QColor m_state = Qt::white;
    bool m_dark = false;
    std::function<bool(const QString &)> m_openLocation;
};
