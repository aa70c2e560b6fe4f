/*
 * Builds the simulator's pins panel and keeps it in step with the run. Each snapshot from the
 * simulator passes through show(), which rebuilds the lamp grid only when the chip's port letters
 * change and otherwise just records every pin and restyles the lamps whose state moved. The start
 * of a run clears the recorded pins and counters and emits shown(). applyTrace() turns the trace
 * controls into one setTrace call on the simulator: a file and pin list when they are valid, or an
 * empty pair that stops tracing.
 */
#include "PinsPane.h"

#include "ProjectSession.h"
#include "SimulatorTarget.h"

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {
// Outputs are red, inputs green (the level the pin reads); a dark lamp is low.
QString lampStyle(bool level, bool output)
{
    const char *colour = output ? (level ? "#e53935" : "#4a1414") : (level ? "#43a047" : "#173317");
    return QStringLiteral("QLabel { background: %1; border: 1px solid #202020; border-radius: 7px; }").arg(QLatin1String(colour));
}
} // namespace

PinsPane::PinsPane(SimulatorTarget *simulator, ProjectSession *project, QWidget *window)
    : QObject(window), Simulator(simulator), Project(project)
{
    m_box = new QWidget(window);
    m_box->setObjectName(QStringLiteral("PinsPane"));
    auto *layout = new QVBoxLayout(m_box);
    layout->setContentsMargins(4, 4, 4, 4);

    auto *top = new QHBoxLayout;
    lbTime = new QLabel(tr("The pins show while the \"Simulator\" programmer runs the program (F9)"), m_box);
    lbTime->setObjectName(QStringLiteral("lbSimTime"));
    top->addWidget(lbTime, 1);
    cbTrace = new QCheckBox(tr("Trace to VCD"), m_box);
    cbTrace->setObjectName(QStringLiteral("cbTrace"));
    cbTrace->setToolTip(tr("Writes the chosen pins to a VCD file (GTKWave) from the next run on"));
    edTracePins = new QLineEdit(QStringLiteral("PB5"), m_box);
    edTracePins->setObjectName(QStringLiteral("edTracePins"));
    edTracePins->setPlaceholderText(QStringLiteral("PB5,PD1"));
    edTracePins->setMaximumWidth(160);
    edTraceFile = new QLineEdit(m_box);
    edTraceFile->setObjectName(QStringLiteral("edTraceFile"));
    edTraceFile->setPlaceholderText(tr("trace file (.vcd)"));
    top->addWidget(cbTrace);
    top->addWidget(edTracePins);
    top->addWidget(edTraceFile, 1);
    layout->addLayout(top);
    lbTraceNote = new QLabel(m_box);
    lbTraceNote->setStyleSheet(QStringLiteral("color: #c62828"));
    lbTraceNote->hide();
    layout->addWidget(lbTraceNote);

    m_grid = new QWidget(m_box);
    m_gridLayout = new QGridLayout(m_grid);
    m_gridLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    layout->addStretch(1);

    connect(cbTrace, &QCheckBox::toggled, this, &PinsPane::applyTrace);
    connect(edTracePins, &QLineEdit::editingFinished, this, &PinsPane::applyTrace);
    connect(edTraceFile, &QLineEdit::editingFinished, this, &PinsPane::applyTrace);
    // The default trace file is the project's folder and name with ".vcd" (folder "C:/p/blink",
    // name "blink" gives "C:\p\blink\blink.vcd" on Windows). It is set only while tracing is off,
    // so a chosen trace file is never replaced.
    connect(Project, &ProjectSession::opened, this, [this] {
        if (!cbTrace->isChecked())
            edTraceFile->setText(QDir::toNativeSeparators(Project->folder() + QLatin1Char('/') + Project->name() + QStringLiteral(".vcd")));
    });
    connect(Simulator, &SimulatorTarget::started, this, [this] {
        // With m_pins empty, every pin's "before" is unknown, so the first snapshot of the run
        // restyles every lamp. m_portNames is kept, so the grid survives when the ports are the
        // same.
        m_pins.clear();
        m_snapshots = 0;
        m_seconds = 0;
        Q_EMIT shown();
    });
    connect(Simulator, &SimulatorTarget::pins, this, &PinsPane::show);
}

PinsPane::Pin PinsPane::pin(const QString &name) const
{
    // The lookup ignores case and surrounding spaces (" pb5 " finds "PB5"). An unknown name gives
    // a default Pin with known false.
    return m_pins.value(name.trimmed().toUpper());
}

void PinsPane::applyTrace()
{
    lbTraceNote->hide();
    if (!cbTrace->isChecked()) {
        Simulator->setTrace(QString(), {});
        return;
    }
    QStringList pins;
    // Empty parts are skipped, so "PB5,,PD1" gives two pins. A single bad name stops the whole
    // trace instead of tracing the rest.
    for (const QString &part : edTracePins->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = part.trimmed().toUpper();
        char port = 0;
        int bit = 0;
        if (!SimEngine::parsePin(name, &port, &bit)) {
            lbTraceNote->setText(tr("\"%1\" is not a pin: write them as PB5,PD1").arg(part.trimmed()));
            lbTraceNote->show();
            Simulator->setTrace(QString(), {});
            return;
        }
        pins << name;
    }
    const QString file = QDir::fromNativeSeparators(edTraceFile->text().trimmed());
    // Any failing case passes an empty file and list, so the simulator never keeps an older trace
    // the controls no longer describe.
    if (pins.isEmpty() || file.isEmpty()) {
        lbTraceNote->setText(tr("A trace needs its pins and its file"));
        lbTraceNote->show();
        Simulator->setTrace(QString(), {});
        return;
    }
    Simulator->setTrace(file, pins);
}

void PinsPane::rebuild(const QVector<SimPortState> &ports)
{
    // Only the grid's direct child widgets are deleted: the captions, lamps and pin labels. Each
    // deleted widget also leaves the layout.
    qDeleteAll(m_grid->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_lamps.clear();
    m_portNames.clear();
    int row = 0;
    for (const SimPortState &p : ports) {
        m_portNames += QLatin1Char(p.name);
        auto *caption = new QLabel(QStringLiteral("PORT%1").arg(QLatin1Char(p.name)), m_grid);
        // Each port takes two grid rows, lamps above their names, and its caption spans both.
        m_gridLayout->addWidget(caption, row, 0, 2, 1);
        for (int bit = 7; bit >= 0; --bit) {
            const QString name = QStringLiteral("P%1%2").arg(QLatin1Char(p.name)).arg(bit);
            auto *lamp = new QLabel(m_grid);
            lamp->setObjectName(name);
            lamp->setFixedSize(14, 14);
            auto *label = new QLabel(name, m_grid);
            label->setAlignment(Qt::AlignHCenter);
            // Bit 7 lands in column 1 and bit 0 in column 8, so a row reads like the port's byte,
            // high bit first.
            const int column = 1 + (7 - bit);
            m_gridLayout->addWidget(lamp, row, column, Qt::AlignHCenter);
            m_gridLayout->addWidget(label, row + 1, column, Qt::AlignHCenter);
            m_lamps.insert(name, lamp);
        }
        row += 2;
    }
}

void PinsPane::show(const SimPins &pins)
{
    QString names;
    for (const SimPortState &p : pins.ports)
        names += QLatin1Char(p.name);
    // Comparing the letter strings ("BCD" against "BCD") avoids deleting and recreating widgets
    // about thirty times a second.
    if (names != m_portNames)
        rebuild(pins.ports);
    ++m_snapshots;
    m_seconds = pins.seconds;
    // Three decimals: 1.23456 s shows as "1.235 s".
    lbTime->setText(tr("Simulated time: %1 s").arg(pins.seconds, 0, 'f', 3));
    for (const SimPortState &p : pins.ports) {
        for (int bit = 0; bit < 8; ++bit) {
            const QString name = QStringLiteral("P%1%2").arg(QLatin1Char(p.name)).arg(bit);
            Pin now;
            now.known = true;
            now.output = (p.ddr >> bit) & 1;
            // An output shows what the program writes; an input what the pin reads.
            now.level = now.output ? (p.port >> bit) & 1 : (p.pin >> bit) & 1;
            now.changes = p.changes[bit];
            now.changedAt = p.changedAt[bit];
            const Pin before = m_pins.value(name);
            m_pins.insert(name, now);
            QLabel *lamp = m_lamps.value(name);
            // Every pin is recorded, even without a lamp. Style sheets are reset only on a pin's
            // first snapshot or when its level or direction changes, which keeps a steady chip
            // cheap to redraw.
            if (!lamp || (before.known && before.level == now.level && before.output == now.output))
                continue;
            lamp->setStyleSheet(lampStyle(now.level, now.output));
            lamp->setToolTip(QStringLiteral("%1: %2, %3").arg(name, now.output ? tr("output") : tr("input"), now.level ? tr("high") : tr("low")));
        }
    }
}
