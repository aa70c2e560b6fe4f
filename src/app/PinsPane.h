#pragma once

#include "SimSession.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

class ProjectSession;
class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;
class SimulatorTarget;

// The pins of the simulated chip: one row of lamps per port the chip has (B, C, D ...), each
// lamp named for its pin and lit while the pin is high, redrawn with every snapshot the chip
// sends (about 30 a second). Chosen pins can be traced to a VCD file for GTKWave from the next
// run on.
class PinsPane : public QObject
{
    Q_OBJECT
public:
    PinsPane(SimulatorTarget *simulator, ProjectSession *project, QWidget *window);

    QWidget *pinsBox() const { return m_box; }

    // What a lamp shows, by the pin's name ("PB5").
    struct Pin {
        bool known = false;
        bool level = false;
        bool output = false;
        quint32 changes = 0; // level changes since the run started
        double changedAt = 0; // simulated time of the last change, in seconds
    };
    Pin pin(const QString &name) const;
    // Simulated time of the snapshot shown.
    double seconds() const { return m_seconds; }
    int snapshots() const { return m_snapshots; }

    QCheckBox *cbTrace = nullptr;  // "Trace to VCD"
    QLineEdit *edTracePins = nullptr; // "PB5,PD1"
    QLineEdit *edTraceFile = nullptr;
    QLabel *lbTime = nullptr;

Q_SIGNALS:
    void shown(); // a run started: the window brings the panel forward

private:
    void show(const SimPins &pins);
    void rebuild(const QVector<SimPortState> &ports);
    void applyTrace();

    SimulatorTarget *Simulator;
    ProjectSession *Project;
    QWidget *m_box = nullptr;
    QWidget *m_grid = nullptr;
    QGridLayout *m_gridLayout = nullptr;
    QLabel *lbTraceNote = nullptr;
    QString m_portNames; // the ports the lamps stand for now ("BCD")
    QHash<QString, QLabel *> m_lamps;
    QHash<QString, Pin> m_pins;
    double m_seconds = 0;
    int m_snapshots = 0;
};
