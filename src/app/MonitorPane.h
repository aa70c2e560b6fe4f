#pragma once

#include "CodePage.h"
#include "MonitorScrollback.h"
#include "MonitorTypes.h"
#include "OutputLines.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <optional>

class MonitorSession;
class PlotterView;
class PopupComboBox;
class PortChoices;
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QWidget;
class Settings;

// The serial monitor and the plotter, two tabs of the window's bottom area. The pane chooses a
// port (the target bar's ports or any typed path) and a speed, and draws what its monitor
// session reports: received text (with time stamps, or as hex), the session's lines about the
// port, and its scrollback when the view is drawn anew. The port itself, its pauses for uploads
// and the log live in the session, on its own thread. A stream (the simulated chip's UART) can
// stand in for the port: its bytes are drawn the same way and the send line goes to it.
class MonitorPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        QString lockFolder;           // the hardware arbiter's: jobs find the monitor's port there
        PortChoices *ports = nullptr; // the target bar's ports
    };
    MonitorPane(const Parts &parts, QWidget *window);
    ~MonitorPane() override;

    // The scrollback's length and the code page come from the settings.
    void setSettings(Settings *settings);
    void setDark(bool dark);

    // The two widgets the window places as tabs.
    QWidget *monitorBox() const { return m_monitorBox; }
    QWidget *plotterBox() const { return m_plotterBox; }
    // "Serial monitor" (Ctrl+Shift+M): the window brings the tab forward and calls focusPane().
    QAction *showAction() const { return m_showAction; }
    // The keyboard goes to the send line while a port is open, to the port chooser otherwise.
    void focusPane();

    MonitorSession *session() const { return m_session; }
    bool streamAttached() const { return m_stream; }

    // Commands.
    void OpenClick(); // opens the chosen port, or closes the open one
    void SendLine();
    void ClearClick();
    void SaveClick();
    void LogClick(bool on);
    void RefreshPorts();

    PopupComboBox *cbPort = nullptr;
    QComboBox *cbBaud = nullptr;
    QToolButton *btnOpen = nullptr;
    QLabel *lbState = nullptr; // the last line about the port
    QLabel *lbScrollPaused = nullptr;
    QCheckBox *cbxTimestamps = nullptr;
    QCheckBox *cbxHex = nullptr;
    QComboBox *cbEncoding = nullptr;
    QToolButton *btnClear = nullptr, *btnSave = nullptr, *btnLog = nullptr;
    QPlainTextEdit *mMonitor = nullptr;
    QLineEdit *edSend = nullptr;
    QComboBox *cbLineEnd = nullptr;
    QToolButton *btnSend = nullptr;
    PlotterView *Plotter = nullptr;
    QToolButton *btnPlotPause = nullptr, *btnPlotClear = nullptr;
    QComboBox *cbPlotWindow = nullptr;

    // How often received text reaches the view: a flood costs one insertion per frame.
    static constexpr int FrameMs = 33;
    // What one insertion may take, and how soon the next follows while text waits: a flood
    // faster than the view takes text (a USB chip ignores the baud rate) leaves keys and paints
    // their turn between the insertions.
    static constexpr int InsertBudgetMs = 5;
    static constexpr int BehindMs = 4;
    static constexpr int InsertLines = 64;
    // Bytes kept for drawing the hex view anew.
    static constexpr int HexKeep = 64 * 1024;

public Q_SLOTS:
    // A stream takes the place of the port: an open port is closed, `caption` is shown instead
    // of it, and the send line goes to streamSend.
    void attachStream(const QString &caption);
    void streamReceived(const QByteArray &bytes);
    // The stream has ended; `line` says why.
    void detachStream(const QString &line);

Q_SIGNALS:
    void streamSend(const QByteArray &bytes);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *createMonitorBox(QWidget *parent);
    QWidget *createPlotterBox(QWidget *parent);
    void received(const QByteArray &bytes, const QString &text, qint64 time);
    void showStatus(const QString &line);
    void stateChanged(Monitor::State state);
    void encodingChosen(int index);
    std::optional<CodePage::Name> chosenPage() const;
    const MonitorScrollback &scrollback() const;
    // Draws the whole view anew from the scrollback (text) or the kept bytes (hex).
    void redraw();
    void appendText(const QString &text, qint64 time);
    void appendHex(const QByteArray &bytes, qint64 time);
    QString stamp(qint64 time) const;
    // Whether the view follows the end, and the "autoscroll paused" label with it.
    void setFollow(bool follow);
    void scheduleFlush();
    void flush();
    void feedPlotter(const QString &text, qint64 time);
    void recallHistory(int step);

    QString m_lockFolder;
    PortChoices *m_ports;
    Settings *m_settings = nullptr;
    MonitorSession *m_session = nullptr;
    QWidget *m_monitorBox = nullptr;
    QWidget *m_plotterBox = nullptr;
    QAction *m_showAction = nullptr;
    std::optional<CodePage::Name> m_settingsPage = CodePage::Name::Windows1250;
    Monitor::State m_state = Monitor::State::Closed;

    // The stream standing in for the port.
    bool m_stream = false;
    QString m_portBeforeStream;
    MonitorScrollback m_streamBack;
    OutputDecoder m_streamUtf8;

    // Text waiting for the next frame, and where the view's last line stands.
    QString m_pending;
    QTimer m_flush;
    bool m_lineOpen = false;
    bool m_afterCr = false;
    int m_lineChars = 0;
    int m_hexColumn = 0;
    bool m_follow = true;
    bool m_flushing = false;
    std::deque<std::pair<qint64, QByteArray>> m_recent;
    qsizetype m_recentBytes = 0;

    // The plotter's partial line.
    QString m_plotLine;
    bool m_plotAfterCr = false;

    QStringList m_history;
    int m_historyPos = 0;
};
