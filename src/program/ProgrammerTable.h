#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "ChipTarget.h"

// The one table of programmer rows: each row's name (as the project file stores it), the
// implementation that drives it, and what the target bar shows for it. Nothing else decides by a
// row's name; adding a programmer is adding a row and its implementation.
namespace ProgrammerTable {

enum class Kind { AvrDude, TvBootSerial, TvBootWiFi, Simulator };
// What the target bar's second box holds for the row.
enum class SecondBox { Speeds, SerialPorts, WiFiModule, Pace };

// A speed row of an avrdude programmer: its text in the second box and the options it puts into
// avrdude's command line, spaces included.
struct Speed {
    QString label;
    QString uploadOption;
    QString checkOption;
};

struct Row {
    QString name;
    Kind kind = Kind::AvrDude;
    SecondBox box = SecondBox::Speeds;
    QList<Speed> speeds;             // avrdude's speed rows: the second box's rows
    QStringList boxItems;            // the second box's rows
    int boxDefault = 0;              // the row chosen when the programmer is chosen
    QString avrdudeId;               // avrdude's -c of the row's programmer
    QString avrdudePort;             // avrdude's -P of an upload; empty: none
    bool bootloader = false;         // Torvane's bootloader: its settings button works
    bool namesTerminalPort = false;  // the status panel names the terminal's port beside it
    bool resetByPulse = false;       // F10 pulses the programmer's reset line
    QString headless;                // why the command line cannot drive it; empty: it can
    QString foundBy;                 // how avrdude reaches the programmer (no port is given)
};

const QList<Row> &rows();
// The row named `name`; null for none (the "programmer" placeholder, an unknown name).
const Row *find(const QString &name);
QStringList names();
// Row `name` is driven by an implementation of `kind`.
bool is(const QString &name, Kind kind);

} // namespace ProgrammerTable

// The implementations of the rows one program has: each kind registered once by whoever builds
// it (the window, the command line); a row without one is not offered to drive.
class ChipTargets : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void add(ProgrammerTable::Kind kind, ChipTarget *target) { m_targets.insert(kind, target); }
    // The implementation of row `name`, or null.
    ChipTarget *forRow(const QString &name) const;
    ChipTarget *ofKind(ProgrammerTable::Kind kind) const { return m_targets.value(kind).data(); }
    QList<ChipTarget *> all() const;

private:
    QHash<ProgrammerTable::Kind, QPointer<ChipTarget>> m_targets;
};
