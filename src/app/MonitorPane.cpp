/*
 * Builds and drives a serial monitor pane and a plotter pane: port, speed and encoding controls, a
 * read-only text view with autoscroll, a send line with history, and a live plot of numeric lines.
 * Text comes from the MonitorSession, which opens a port. Between attachStream and detachStream it
 * comes instead as raw bytes through streamReceived, which decodes them here and keeps its own
 * scrollback. Both paths end in received, which feeds the plotter and renders text or hex into
 * m_pending. A single-shot timer then flushes m_pending into the view in time-bounded chunks, and
 * redraw rebuilds the view whenever the display mode changes.
 */
#include "MonitorPane.h"

#include "MonitorSession.h"
#include "PlotLine.h"
#include "PlotterView.h"
#include "PopupComboBox.h"
#include "PortChoices.h"
#include "Prompt.h"
#include "Settings.h"
#include "TerminalLauncher.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr int HistoryMax = 100;
constexpr int DefaultBaud = 115200;

// Groups the digits in threes from the right. For 115200 the size is 6, so a space goes in at 3,
// giving "115 200". For 9600 one goes in at 1, giving "9 600". For 300 the loop starts at 0 and
// adds nothing.
QString speedCaption(qint32 baud)
{
    // As the terminal's speed list writes them: "115 200".
    QString digits = QString::number(baud);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

// Indexed by a 4-bit value in appendHex: the high nibble, then the low one of each byte.
const char *const Hex = "0123456789ABCDEF";
} // namespace

MonitorPane::MonitorPane(const Parts &parts, QWidget *window)
    : QObject(window), m_lockFolder(parts.lockFolder), m_ports(parts.ports)
{
    setObjectName(QStringLiteral("MonitorPane"));
    m_session = new MonitorSession(m_lockFolder, this);
    // The window draws what comes; a flood must not queue up in front of the user's keys.
    m_session->setPacedByViewer(true);
    // An adapter unplugged for a moment, or a board reset that re-enumerates, is reopened.
    m_session->setReconnect(true);
    // Both boxes are built before the connections and the stateChanged call below, because those
    // touch their widgets.
    m_monitorBox = createMonitorBox(window);
    m_plotterBox = createPlotterBox(window);
    m_showAction = new QAction(tr("Serial monitor"), this);
    m_showAction->setObjectName(QStringLiteral("actSerialMonitor"));
    m_showAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    m_showAction->setToolTip(QStringLiteral(" Serial monitor  ( Ctrl+Shift+M ) "));

    // Single shot and started only when idle: a burst of chunks arriving within FrameMs is drawn
    // in one flush instead of one insertion per chunk.
    m_flush.setSingleShot(true);
    m_flush.setInterval(FrameMs);
    connect(&m_flush, &QTimer::timeout, this, &MonitorPane::flush);

    connect(m_session, &MonitorSession::received, this, &MonitorPane::received);
    connect(m_session, &MonitorSession::statusLine, this, &MonitorPane::showStatus);
    connect(m_session, &MonitorSession::sendRefused, this, &MonitorPane::showStatus);
    connect(m_session, &MonitorSession::stateChanged, this, &MonitorPane::stateChanged);
    connect(m_session, &MonitorSession::logChanged, this, [this](bool logging, const QString &file, const QString &error) {
        // Blocked so that setChecked does not fire toggled into LogClick, which would start or
        // stop the log again or open a file dialog.
        const QSignalBlocker quiet(btnLog);
        btnLog->setChecked(logging);
        if (!error.isEmpty())
            showStatus(error);
        else if (logging)
            showStatus(tr("logging to %1").arg(QDir::toNativeSeparators(file)));
        else
            showStatus(tr("log %1 closed").arg(QDir::toNativeSeparators(file)));
    });
    connect(m_session, &MonitorSession::saved, this, [this](const QString &file, int lines, const QString &error) {
        if (error.isEmpty()) {
            showStatus(tr("saved %1 lines to %2").arg(lines).arg(QDir::toNativeSeparators(file)));
            return;
        }
        showStatus(error);
        ShowMessageBox(error, tr("Serial monitor"), Prompt::Error);
    });
    // Fills the port list and puts the buttons in their closed state before any port is opened.
    RefreshPorts();
    stateChanged(Monitor::State::Closed);
}

MonitorPane::~MonitorPane() = default;

QWidget *MonitorPane::createMonitorBox(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("MonitorBox"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto *top = new QHBoxLayout;
    cbPort = new PopupComboBox(box);
    cbPort->setObjectName(QStringLiteral("cbMonitorPort"));
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->setMinimumContentsLength(18);
    cbPort->setToolTip(tr("Serial port: one of the list, or any path typed in (pseudo-terminals too)"));
    // The list is read again each time it drops down, so an adapter plugged in meanwhile appears.
    cbPort->beforePopup = [this] { RefreshPorts(); };
    cbBaud = new QComboBox(box);
    cbBaud->setObjectName(QStringLiteral("cbMonitorBaud"));
    cbBaud->setEditable(true);
    cbBaud->setInsertPolicy(QComboBox::NoInsert);
    cbBaud->addItems(Terminal::speedItems());
    // The default speed shown until setSettings supplies a stored one.
    cbBaud->setEditText(speedCaption(DefaultBaud));
    cbBaud->setToolTip(tr("Speed in baud: one of the list, or typed"));
    btnOpen = new QToolButton(box);
    btnOpen->setObjectName(QStringLiteral("btnMonitorOpen"));
    btnOpen->setText(tr("Open"));
    connect(btnOpen, &QToolButton::clicked, this, &MonitorPane::OpenClick);
    // Enter in the port or speed field opens, as the button does. The box passes the keys it
    // has the focus for straight to its line edit, past that one's filters: both are watched.
    for (QComboBox *c : {static_cast<QComboBox *>(cbPort), cbBaud}) {
        c->installEventFilter(this);
        c->lineEdit()->installEventFilter(this);
    }
    lbState = new QLabel(box);
    lbState->setObjectName(QStringLiteral("lbMonitorState"));
    lbState->setTextFormat(Qt::PlainText);
    lbState->setMinimumWidth(120);
    lbScrollPaused = new QLabel(tr("autoscroll paused"), box);
    lbScrollPaused->setObjectName(QStringLiteral("lbMonitorScrollPaused"));
    lbScrollPaused->setToolTip(tr("Scroll to the end to follow the new lines again"));
    lbScrollPaused->hide();
    cbxTimestamps = new QCheckBox(tr("Time stamps"), box);
    cbxTimestamps->setObjectName(QStringLiteral("cbxMonitorTimestamps"));
    cbxHex = new QCheckBox(tr("Hex"), box);
    cbxHex->setObjectName(QStringLiteral("cbxMonitorHex"));
    connect(cbxTimestamps, &QCheckBox::toggled, this, &MonitorPane::redraw);
    connect(cbxHex, &QCheckBox::toggled, this, &MonitorPane::redraw);
    cbEncoding = new QComboBox(box);
    cbEncoding->setObjectName(QStringLiteral("cbMonitorEncoding"));
    cbEncoding->addItem(QStringLiteral("UTF-8"));
    // Index 1 is the settings' code page. chosenPage maps it to that page and index 0 to no page,
    // which means UTF-8.
    cbEncoding->addItem(CodePage::nameOf(*m_settingsPage));
    cbEncoding->setToolTip(tr("How the target's bytes are read and the sent text is written"));
    connect(cbEncoding, &QComboBox::currentIndexChanged, this, &MonitorPane::encodingChosen);
    auto button = [box](const QString &name, const QString &text, const QString &tip) {
        auto *b = new QToolButton(box);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        return b;
    };
    btnClear = button(QStringLiteral("btnMonitorClear"), tr("Clear"), tr("Clear the received text"));
    btnSave = button(QStringLiteral("btnMonitorSave"), tr("Save..."), tr("Save the received text to a file"));
    btnLog = button(QStringLiteral("btnMonitorLog"), tr("Log..."), tr("Write every received byte to a file while this is on"));
    btnLog->setCheckable(true);
    connect(btnClear, &QToolButton::clicked, this, &MonitorPane::ClearClick);
    connect(btnSave, &QToolButton::clicked, this, &MonitorPane::SaveClick);
    connect(btnLog, &QToolButton::toggled, this, &MonitorPane::LogClick);
    top->addWidget(cbPort);
    top->addWidget(cbBaud);
    top->addWidget(btnOpen);
    top->addWidget(lbState, 1);
    top->addWidget(lbScrollPaused);
    top->addWidget(cbxTimestamps);
    top->addWidget(cbxHex);
    top->addWidget(cbEncoding);
    top->addWidget(btnClear);
    top->addWidget(btnSave);
    top->addWidget(btnLog);
    layout->addLayout(top);

    mMonitor = new QPlainTextEdit(box);
    mMonitor->setObjectName(QStringLiteral("mMonitor"));
    mMonitor->setReadOnly(true);
    // The keyboard moves through the text too: Ctrl+Home to read from the top, Ctrl+End to follow.
    mMonitor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mMonitor->setUndoRedoEnabled(false);
    mMonitor->setLineWrapMode(QPlainTextEdit::NoWrap);
    mMonitor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // One block more than the lines kept, because the text ends in an open line, or an empty block
    // after the last line end. setSettings keeps the same plus one.
    mMonitor->setMaximumBlockCount(10000 + 1);
    // Ctrl+C copies the view's selection, not the editor's (the window's Copy is a shortcut).
    mMonitor->installEventFilter(this);
    // Autoscroll: the view follows the end while the user is there, and stays where the user
    // scrolled up to read until the user comes back to the end.
    QScrollBar *bar = mMonitor->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Moves of the bar during flush come from inserted or dropped text, not from the user, so
        // they must not change the follow state.
        if (m_flushing)
            return; // the text moving, not the user
        setFollow(value >= bar->maximum());
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        // When the text grows while following, the view is pinned to the new end.
        if (m_follow)
            bar->setValue(max);
    });
    // The keys (Ctrl+Home, Page Up, the arrows) scroll the view with the bar's signals blocked:
    // where the view went is read once the key is done.
    connect(mMonitor, &QPlainTextEdit::cursorPositionChanged, this, [this, bar] {
        // Deferred with a zero timer so the bar's value is read after the key has finished moving
        // the view.
        QTimer::singleShot(0, this, [this, bar] {
            if (m_flushing)
                return;
            // Ctrl+End leaves the last, still empty line below the view.
            setFollow(bar->value() >= bar->maximum() - 1);
            if (m_follow)
                bar->setValue(bar->maximum());
        });
    });
    layout->addWidget(mMonitor, 1);

    auto *bottom = new QHBoxLayout;
    edSend = new QLineEdit(box);
    edSend->setObjectName(QStringLiteral("edMonitorSend"));
    edSend->setPlaceholderText(tr("Text to send: Enter sends it, Up and Down go through what was sent"));
    edSend->installEventFilter(this);
    connect(edSend, &QLineEdit::returnPressed, this, &MonitorPane::SendLine);
    cbLineEnd = new QComboBox(box);
    cbLineEnd->setObjectName(QStringLiteral("cbMonitorLineEnd"));
    cbLineEnd->setToolTip(tr("What each sent line ends with"));
    cbLineEnd->addItem(tr("No line end"), int(Monitor::LineEnd::None));
    cbLineEnd->addItem(QStringLiteral("CR"), int(Monitor::LineEnd::CR));
    cbLineEnd->addItem(QStringLiteral("LF"), int(Monitor::LineEnd::LF));
    cbLineEnd->addItem(QStringLiteral("CR LF"), int(Monitor::LineEnd::CRLF));
    // Index 2 is LF, the default line end.
    cbLineEnd->setCurrentIndex(2);
    btnSend = button(QStringLiteral("btnMonitorSend"), tr("Send"), tr("Send the line"));
    connect(btnSend, &QToolButton::clicked, this, &MonitorPane::SendLine);
    bottom->addWidget(edSend, 1);
    bottom->addWidget(cbLineEnd);
    bottom->addWidget(btnSend);
    layout->addLayout(bottom);
    return box;
}

QWidget *MonitorPane::createPlotterBox(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("PlotterBox"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    auto *top = new QHBoxLayout;
    btnPlotPause = new QToolButton(box);
    btnPlotPause->setObjectName(QStringLiteral("btnPlotPause"));
    btnPlotPause->setText(tr("Pause"));
    btnPlotPause->setCheckable(true);
    cbPlotWindow = new QComboBox(box);
    cbPlotWindow->setObjectName(QStringLiteral("cbPlotWindow"));
    cbPlotWindow->setToolTip(tr("How much time the plot shows"));
    for (int s : {5, 10, 30, 60})
        cbPlotWindow->addItem(tr("%1 s").arg(s), s);
    // Index 1 is the 10 s entry, matching the setWindowSeconds(10) below, so the box and the plot
    // agree before any choice is made.
    cbPlotWindow->setCurrentIndex(1);
    btnPlotClear = new QToolButton(box);
    btnPlotClear->setObjectName(QStringLiteral("btnPlotClear"));
    btnPlotClear->setText(tr("Clear"));
    auto *hint = new QLabel(tr("Lines of numbers, separated by spaces, commas or tabs, each optionally named (\"temp:21.5\")"), box);
    hint->setTextFormat(Qt::PlainText);
    top->addWidget(btnPlotPause);
    top->addWidget(cbPlotWindow);
    top->addWidget(btnPlotClear);
    top->addWidget(hint, 1);
    layout->addLayout(top);
    Plotter = new PlotterView(box);
    layout->addWidget(Plotter, 1);
    connect(btnPlotPause, &QToolButton::toggled, Plotter, &PlotterView::setPaused);
    connect(cbPlotWindow, &QComboBox::currentIndexChanged, this,
            [this](int i) { Plotter->setWindowSeconds(cbPlotWindow->itemData(i).toInt()); });
    connect(btnPlotClear, &QToolButton::clicked, Plotter, &PlotterView::clear);
    Plotter->setWindowSeconds(10);
    return box;
}

void MonitorPane::setSettings(Settings *settings)
{
    m_settings = settings;
    // At least one line. The same count bounds the session's scrollback, the stream's scrollback
    // and the view, so a redraw from scrollback fills the view no further than it can hold.
    const int lines = qMax(1, settings->intValue(Setting::MonitorScrollbackLines));
    m_session->setScrollbackLines(lines);
    m_streamBack.setMaxLines(lines);
    mMonitor->setMaximumBlockCount(lines + 1);
    // The code page the settings read legacy files in is the one a target of the same desk writes.
    if (const auto page = CodePage::fromName(settings->stringValue(Setting::IniCodePage))) {
        m_settingsPage = page;
        cbEncoding->setItemText(1, CodePage::nameOf(*page));
    }
    // Only an empty field is filled, and not while a stream's caption occupies it. It takes the
    // last target port, else the first port listed; value(0) gives an empty text when there are
    // none.
    if (cbPort->currentText().isEmpty() && m_ports && !m_stream) {
        const QString last = m_ports->lastTargetPort();
        cbPort->setEditText(last.isEmpty() ? m_ports->serialPortNames().value(0) : last);
    }
    const QString speed = Terminal::cleanSpeed(settings->stringValue(Setting::MasterPuttySpeed));
    bool ok = false;
    const int baud = speed.toInt(&ok);
    // A stored speed outside Monitor's range, or one that is not a number, leaves the default in
    // the box.
    if (ok && baud >= Monitor::MinBaud && baud <= Monitor::MaxBaud)
        cbBaud->setEditText(speedCaption(baud));
}

void MonitorPane::setDark(bool dark)
{
    QPalette pal = mMonitor->palette();
    pal.setColor(QPalette::Base, dark ? QColor(0x20, 0x22, 0x26) : Qt::white);
    pal.setColor(QPalette::Text, dark ? QColor(0xd8, 0xd8, 0xd8) : Qt::black);
    mMonitor->setPalette(pal);
    Plotter->setDark(dark);
}

void MonitorPane::focusPane()
{
    // The send field takes the focus only when there is something to send to; otherwise the port
    // field does, ready for a port name.
    if (m_stream || m_state == Monitor::State::Open)
        edSend->setFocus();
    else
        cbPort->setFocus();
}

void MonitorPane::RefreshPorts()
{
    // During a stream the field shows the stream's caption, which a refill would lose.
    if (!m_ports || m_stream)
        return;
    const QString typed = cbPort->currentText();
    // Typed text is kept across the refill, and signals are blocked so the clearing does not reach
    // listeners as a change of choice.
    const QSignalBlocker quiet(cbPort);
    cbPort->clear();
    cbPort->addItems(m_ports->serialPortNames());
    cbPort->setEditText(typed);
}

void MonitorPane::OpenClick()
{
    if (m_stream)
        return;
    // Any state other than Closed makes the button a Close, including states where the port is not
    // yet fully open.
    if (m_state != Monitor::State::Closed) {
        m_session->close();
        return;
    }
    const QString port = cbPort->currentText().trimmed();
    bool ok = false;
    // toInt alone would refuse the grouped caption "115 200" that the box shows, so the text goes
    // through Terminal::cleanSpeed first.
    const QString speed = Terminal::cleanSpeed(cbBaud->currentText().trimmed());
    const qint32 baud = speed.toInt(&ok);
    if (!ok) {
        showStatus(tr("\"%1\" is not a speed: give the baud rate as a number").arg(cbBaud->currentText().trimmed()));
        return;
    }
    QString error;
    if (!m_session->open(port, baud, &error)) {
        showStatus(tr("cannot open: %1").arg(error));
        return;
    }
    // The encoding is handed over only once the open has succeeded; a refused open leaves the
    // session as it was.
    m_session->setCodePage(chosenPage());
}

void MonitorPane::stateChanged(Monitor::State state)
{
    m_state = state;
    const bool closed = state == Monitor::State::Closed;
    btnOpen->setText(closed ? tr("Open") : tr("Close"));
    // While a stream is attached, the port controls stay disabled in every state. The log button
    // stays enabled because a stream's bytes are logged too.
    btnOpen->setEnabled(!m_stream);
    cbPort->setEnabled(closed && !m_stream);
    cbBaud->setEnabled(closed && !m_stream);
    btnLog->setEnabled(true);
}

std::optional<CodePage::Name> MonitorPane::chosenPage() const
{
    return cbEncoding->currentIndex() == 1 ? m_settingsPage : std::nullopt;
}

void MonitorPane::encodingChosen(int)
{
    // In a stream, decoding happens here. A UTF-8 sequence cut in half and held by the decoder is
    // finished as text under the old encoding before the new one applies.
    if (m_stream) {
        // What was held back of a UTF-8 character belongs to the old encoding.
        const QString rest = m_streamUtf8.finish();
        if (!rest.isEmpty()) {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            m_streamBack.append(rest, now);
            received(QByteArray(), rest, now);
        }
    }
    m_session->setCodePage(chosenPage());
}

const MonitorScrollback &MonitorPane::scrollback() const
{
    // The stream keeps its own scrollback, so redraw and save read the stream's lines while one is
    // attached and the port's otherwise.
    return m_stream ? m_streamBack : m_session->scrollback();
}

QString MonitorPane::stamp(qint64 time) const
{
    // For example "[14:03:07.250] ", in local time, with the trailing space separating it from the
    // text.
    return QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("[HH:mm:ss.zzz] "));
}

void MonitorPane::received(const QByteArray &bytes, const QString &text, qint64 time)
{
    // Empty bytes come from decoder leftovers and add nothing to hex. m_recent keeps the newest
    // chunks for a hex redraw, trimmed from the front to about HexKeep bytes, but the newest chunk
    // always stays even if it alone is larger.
    if (!bytes.isEmpty()) {
        m_recent.emplace_back(time, bytes);
        m_recentBytes += bytes.size();
        while (m_recentBytes > HexKeep && m_recent.size() > 1) {
            m_recentBytes -= m_recent.front().second.size();
            m_recent.pop_front();
        }
    }
    feedPlotter(text, time);
    // Only the current mode is rendered; toggling Hex calls redraw, which rebuilds the other mode
    // from m_recent or the scrollback.
    if (cbxHex->isChecked())
        appendHex(bytes, time);
    else
        appendText(text, time);
    scheduleFlush();
}

// The line state (m_lineOpen, m_afterCr, m_lineChars) is shared with appendHex, showStatus and
// redraw and persists across chunks. For "a\r\nb", the 'a' opens a line and the CR ends it; the LF
// is skipped and clears m_afterCr; 'b' opens a new line. "\r\r" gives two line ends.
void MonitorPane::appendText(const QString &text, qint64 time)
{
    const bool stamps = cbxTimestamps->isChecked();
    m_pending.reserve(m_pending.size() + text.size() + 16);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // The LF of a CR LF ends nothing more: the CR ended the line.
            if (!(c == QLatin1Char('\n') && m_afterCr)) {
                // A line end on a line not yet opened still gets a stamp, so empty lines are
                // stamped too.
                if (!m_lineOpen && stamps)
                    m_pending += stamp(time);
                m_pending += QLatin1Char('\n');
                m_lineOpen = false;
                m_lineChars = 0;
            }
            m_afterCr = c == QLatin1Char('\r');
            continue;
        }
        m_afterCr = false;
        if (!m_lineOpen) {
            if (stamps)
                m_pending += stamp(time);
            m_lineOpen = true;
        }
        const ushort u = c.unicode();
        // Control bytes show as their symbols, so a stray byte cannot move the view's text.
        if (u < 0x20 && u != '\t')
            m_pending += QChar(0x2400 + u);
        else if (u == 0x7f)
            m_pending += QChar(0x2421);
        else
            m_pending += c;
        // The same cut as the scrollback's: a line without end cannot grow without bound.
        if (++m_lineChars >= MonitorScrollback::MaxLineChars) {
            // The count is per line since the last line end, so a cut line continues on the next
            // line with a new stamp.
            m_pending += QLatin1Char('\n');
            m_lineOpen = false;
            m_lineChars = 0;
        }
    }
}

// Sixteen bytes to a line, each byte as two hex digits (0xA5 gives "A5"). m_hexColumn persists
// across chunks, so one line can hold bytes of several chunks and carries the stamp of the chunk
// that started it.
void MonitorPane::appendHex(const QByteArray &bytes, qint64 time)
{
    const bool stamps = cbxTimestamps->isChecked();
    for (const char b : bytes) {
        if (m_hexColumn == 0) {
            // The line end of a hex line is written only when the next line begins, so the last
            // line stays open for more bytes.
            if (m_lineOpen)
                m_pending += QLatin1Char('\n');
            if (stamps)
                m_pending += stamp(time);
            m_lineOpen = true;
        } else {
            m_pending += QLatin1Char(' ');
        }
        m_pending += QLatin1Char(Hex[(uchar(b) >> 4) & 0xf]);
        m_pending += QLatin1Char(Hex[uchar(b) & 0xf]);
        m_hexColumn = (m_hexColumn + 1) % 16;
    }
}

// The message goes both to the label and into the text. The line state is reset so the next
// received character starts a fresh, stamped line. The flush is immediate rather than waiting for
// the timer.
void MonitorPane::showStatus(const QString &line)
{
    lbState->setText(line);
    lbState->setToolTip(line);
    // In the text too, on a line of its own, so the pause shows where it happened.
    if (m_lineOpen)
        m_pending += QLatin1Char('\n');
    m_lineOpen = false;
    m_lineChars = 0;
    m_hexColumn = 0;
    m_pending += QStringLiteral("-- ") + line + QLatin1Char('\n');
    flush();
}

void MonitorPane::setFollow(bool follow)
{
    m_follow = follow;
    lbScrollPaused->setVisible(!follow);
}

void MonitorPane::scheduleFlush()
{
    // The timer is not restarted by each chunk, so a steady stream is still drawn every FrameMs
    // instead of waiting for a pause.
    if (!m_flush.isActive())
        m_flush.start(FrameMs);
}

void MonitorPane::flush()
{
    m_flush.stop();
    if (m_pending.isEmpty())
        return;
    // More lines than the view keeps would be inserted only to be dropped again.
    const int keep = mMonitor->maximumBlockCount();
    // Fewer characters than kept lines cannot hold more lines, so only longer text is scanned.
    // Counting keep line ends back from the end keeps keep-1 whole lines plus any open tail. For
    // keep 3 and "a\nb\nc\nd\n", the scan stops at index 3 and leaves "c\nd\n", which makes blocks
    // c, d and an empty one.
    if (keep > 0 && m_pending.size() > keep) {
        qsizetype at = m_pending.size();
        int lines = 0;
        while (at > 0 && lines < keep) {
            at = m_pending.lastIndexOf(QLatin1Char('\n'), at - 1);
            if (at < 0)
                break;
            ++lines;
        }
        if (at > 0)
            m_pending.remove(0, at + 1);
    }
    // A reader scrolled up keeps the lines in view (the view keeps its top line while lines
    // above it go); one at the end follows the new lines.
    QScrollBar *bar = mMonitor->verticalScrollBar();
    // Following, the view was left at the end; anywhere else the user took it there.
    if (m_follow && bar->value() < bar->maximum())
        setFollow(false);
    // Captured before insertion because valueChanged is ignored during the flush, and the bar
    // moves with every insertion.
    const bool follow = m_follow;
    QTextDocument *doc = mMonitor->document();
    // The lines that go off the top are taken away here in one step, not by the document as it
    // grows, so the view's place is known.
    const int keepLines = doc->maximumBlockCount();
    m_flushing = true;
    // The document's own limit is off while inserting; each step below removes the surplus top
    // blocks itself, and the limit is put back afterwards.
    doc->setMaximumBlockCount(0);
    QTextCursor c(doc);
    // A few lines at a time, as long as the frame's share lasts; what is left waits a moment.
    // The lines going off the top cost more than the new ones: each step takes its own away.
    QElapsedTimer spent;
    spent.start();
    qsizetype from = 0;
    // The first chunk is always inserted, so each flush makes progress. Further chunks of up to
    // InsertLines lines follow only while InsertBudgetMs lasts.
    while (from < m_pending.size() && (from == 0 || spent.elapsed() < InsertBudgetMs)) {
        qsizetype to = from;
        for (int lines = 0; lines < InsertLines && to < m_pending.size(); ++lines) {
            const qsizetype end = m_pending.indexOf(QLatin1Char('\n'), to);
            to = end < 0 ? m_pending.size() : end + 1;
        }
        c.movePosition(QTextCursor::End);
        c.insertText(m_pending.mid(from, to - from));
        from = to;
        // Blocks beyond the limit are selected from the start, one block per dropped line, and
        // removed in one edit.
        const int dropped = keepLines > 0 ? qMax(0, doc->blockCount() - keepLines) : 0;
        if (dropped > 0) {
            c.movePosition(QTextCursor::Start);
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, dropped);
            c.removeSelectedText();
        }
    }
    // Only the inserted part leaves m_pending; the rest is retried after BehindMs.
    m_pending.remove(0, from);
    doc->setMaximumBlockCount(keepLines);
    if (follow)
        bar->setValue(bar->maximum());
    m_flushing = false;
    if (!m_pending.isEmpty())
        m_flush.start(BehindMs);
}

// Clears the view and the line state, then rebuilds: hex from the recent chunks, which cover only
// about HexKeep bytes, or text from the scrollback. Controls are escaped as in appendText. A last
// line the scrollback holds open stays open, with m_lineChars set so the length cut continues at
// the right count.
void MonitorPane::redraw()
{
    m_pending.clear();
    mMonitor->clear();
    m_lineOpen = false;
    m_afterCr = false;
    m_lineChars = 0;
    m_hexColumn = 0;
    if (cbxHex->isChecked()) {
        for (const auto &[time, bytes] : m_recent)
            appendHex(bytes, time);
    } else {
        const bool stamps = cbxTimestamps->isChecked();
        const MonitorScrollback &back = scrollback();
        const auto &lines = back.lines();
        for (size_t i = 0; i < lines.size(); ++i) {
            const bool last = i + 1 == lines.size();
            if (stamps)
                m_pending += stamp(lines[i].time);
            for (const QChar c : lines[i].text) {
                const ushort u = c.unicode();
                m_pending += u < 0x20 && u != '\t' ? QChar(0x2400 + u) : u == 0x7f ? QChar(0x2421) : c;
            }
            if (last && back.lastLineOpen()) {
                m_lineOpen = true;
                m_lineChars = int(lines[i].text.size());
            } else {
                m_pending += QLatin1Char('\n');
            }
        }
    }
    flush();
}

// Keeps its own line buffer and CR state, apart from the view's, so plotting works in hex mode as
// well. Only complete lines are parsed, and a line that yields no values adds nothing.
void MonitorPane::feedPlotter(const QString &text, qint64 time)
{
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // An LF that directly follows a CR, with nothing between, is the second half of a CR LF
        // and ends no line. The CR may have ended the previous chunk, as in "\r" then "\n5", since
        // m_plotAfterCr persists across chunks.
        if (!(c == QLatin1Char('\n') && m_plotAfterCr && i == from && m_plotLine.isEmpty())) {
            m_plotLine += QStringView(text).mid(from, i - from);
            const QList<PlotLine::Value> values = PlotLine::parse(m_plotLine);
            if (!values.isEmpty())
                Plotter->addValues(values, time);
        }
        m_plotLine.clear();
        m_plotAfterCr = c == QLatin1Char('\r');
        from = i + 1;
    }
    if (from < text.size()) {
        m_plotAfterCr = false;
        m_plotLine += QStringView(text).mid(from);
        // A line this long is no sample; its end is not waited for.
        if (m_plotLine.size() > MonitorScrollback::MaxLineChars)
            m_plotLine = QStringLiteral("-");
    }
}

void MonitorPane::ClearClick()
{
    // Empties both scrollbacks and the hex chunks; the redraw then leaves the view empty with a
    // reset line state.
    m_session->clear();
    m_streamBack.clear();
    m_recent.clear();
    m_recentBytes = 0;
    redraw();
}

void MonitorPane::SaveClick()
{
    // An empty name means the dialog was cancelled.
    const QString file = SaveFileDialog(tr("Save the received text"), QDir::homePath(), tr("Text files (*.txt *.log);;All files (*)"));
    if (file.isEmpty())
        return;
    QString text;
    const bool stamps = cbxTimestamps->isChecked();
    // The scrollback is saved rather than the view: always as text, even in hex mode, and stamped
    // according to the current box.
    for (const MonitorScrollback::Line &line : scrollback().lines()) {
        if (stamps)
            text += stamp(line.time);
        text += line.text + QLatin1Char('\n');
    }
    // Written on the port's thread: the session says how it went.
    m_session->saveText(file, text.toUtf8(), int(scrollback().lines().size()));
}

void MonitorPane::LogClick(bool on)
{
    // The button's toggled state drives the log: unchecking stops it.
    if (!on) {
        m_session->stopLog();
        return;
    }
    const QString file = SaveFileDialog(tr("Log the received bytes to"), QDir::homePath(), tr("Log files (*.log *.txt);;All files (*)"));
    // A cancelled dialog unchecks the button with signals blocked, so no stop is sent for a log
    // that never started.
    if (file.isEmpty()) {
        const QSignalBlocker quiet(btnLog);
        btnLog->setChecked(false);
        return;
    }
    // The port's and the stream's bytes alike go into the session's log, written on its thread
    // line by line; the session says when it logs, or why not.
    m_session->startLog(file);
}

void MonitorPane::SendLine()
{
    const QString text = edSend->text();
    // The stream path encodes the text here, with the chosen page or UTF-8. The session path
    // leaves encoding and the line end to the session's send, which may refuse.
    const auto eol = Monitor::LineEnd(cbLineEnd->currentData().toInt());
    if (m_stream) {
        QByteArray bytes;
        if (const auto page = chosenPage()) {
            // Text the code page cannot write is not sent at all, and it stays in the field.
            if (!CodePage::encode(text, *page, &bytes)) {
                showStatus(tr("not sent: the text holds characters that %1 cannot write").arg(CodePage::nameOf(*page)));
                return;
            }
        } else {
            bytes = text.toUtf8();
        }
        emit streamSend(bytes + Monitor::lineEndBytes(eol));
    } else {
        QString error;
        if (!m_session->send(text, eol, &error)) {
            showStatus(error); // the line stays, to be mended
            return;
        }
    }
    // Empty lines and a repeat of the last entry are not stored. The list is capped at HistoryMax,
    // dropping the oldest first, and the position is set past the end so Up recalls the line just
    // sent.
    if (!text.isEmpty() && (m_history.isEmpty() || m_history.last() != text)) {
        m_history << text;
        if (m_history.size() > HistoryMax)
            m_history.removeFirst();
    }
    m_historyPos = int(m_history.size());
    edSend->clear();
}

// m_historyPos runs from 0 to the list size, where the size means an empty field. With history [a,
// b] at 2: Up gives "b", Up gives "a", Up stays on "a", Down gives "b", Down gives an empty field.
void MonitorPane::recallHistory(int step)
{
    if (m_history.isEmpty())
        return;
    m_historyPos = qBound(0, m_historyPos + step, int(m_history.size()));
    edSend->setText(m_historyPos < m_history.size() ? m_history.at(m_historyPos) : QString());
}

bool MonitorPane::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mMonitor && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override keeps the window's Copy shortcut from firing, so the key arrives
        // at the view as a key press and copies its selection.
        if (static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
            event->accept(); // the view's own key handling copies its selection
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == edSend && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            recallHistory(key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
        // Enter is consumed in both fields and both line edits, but only opens when closed, so a
        // second Enter does not close an open port.
        if ((watched == cbPort || watched == cbBaud || watched == cbPort->lineEdit() || watched == cbBaud->lineEdit())
            && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (m_state == Monitor::State::Closed)
                OpenClick();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MonitorPane::attachStream(const QString &caption)
{
    // The typed port is kept only on the first attach, so a second attach does not overwrite it
    // with the previous stream's caption.
    if (!m_stream)
        m_portBeforeStream = cbPort->currentText();
    if (m_state != Monitor::State::Closed)
        m_session->close();
    m_stream = true;
    // A fresh decoder and an empty scrollback, so nothing of an earlier stream or of the port
    // carries over.
    m_streamUtf8 = OutputDecoder();
    m_streamBack.clear();
    {
        const QSignalBlocker quiet(cbPort);
        cbPort->clear();
        cbPort->setEditText(caption);
        cbPort->lineEdit()->setCursorPosition(0);
    }
    // Reapplies the button and field states now that m_stream is set, and redraw shows the
    // stream's still empty scrollback.
    stateChanged(m_state);
    redraw();
    showStatus(tr("connected to %1").arg(caption));
}

void MonitorPane::streamReceived(const QByteArray &bytes)
{
    // Bytes that arrive when no stream is attached are dropped.
    if (!m_stream || bytes.isEmpty())
        return;
    // The raw bytes are logged before decoding, so the log keeps them whatever encoding is chosen.
    m_session->logBytes(bytes);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto page = chosenPage();
    const QString text = page ? CodePage::decode(bytes, *page) : m_streamUtf8.decode(bytes);
    m_streamBack.append(text, now);
    received(bytes, text, now);
}

void MonitorPane::detachStream(const QString &line)
{
    if (!m_stream)
        return;
    // Decoder leftovers are shown before the stream ends, as in encodingChosen.
    const QString rest = m_streamUtf8.finish();
    if (!rest.isEmpty()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        m_streamBack.append(rest, now);
        received(QByteArray(), rest, now);
    }
    // The stream's log ends with the stream, as its lines do.
    if (btnLog->isChecked())
        m_session->stopLog();
    m_stream = false;
    {
        const QSignalBlocker quiet(cbPort);
        // The port typed before the stream comes back, signals blocked, and the list is refilled
        // now that RefreshPorts no longer returns early.
        cbPort->setEditText(m_portBeforeStream);
    }
    RefreshPorts();
    stateChanged(m_state);
    showStatus(line);
}
