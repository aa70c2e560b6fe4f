/*
 * Builds the programmer table once and answers lookups by row name, and ChipTargets maps a row's
 * kind to the implementation registered for it. rows() fills the rows into a function-local static
 * through a lambda, so the list and every pointer find() returns stay valid for the rest of the
 * program. find(), names() and is() all walk that list in table order. forRow() goes from a name
 * to its row, then to the row's kind, then to the target, and all() leaves out targets that have
 * since been destroyed.
 */
#include "ProgrammerTable.h"

#include "ChipTarget.h"

namespace ProgrammerTable {

const QList<Row> &rows()
{
    // The lambda runs only on the first call; C++ makes this static's initialisation thread-safe,
    // and later calls return the same list.
    static const QList<Row> table = [] {
        QList<Row> t;
        Row usbasp;
        usbasp.name = QStringLiteral("ZRB-USBASP");
        usbasp.kind = Kind::AvrDude;
        usbasp.box = SecondBox::Speeds;
        // Each entry is label, upload option, check option; the surrounding spaces let an option
        // be pasted between avrdude's other arguments.
        usbasp.speeds = {{QStringLiteral("Turbo SCK SPEED"), QStringLiteral(" -B 0.5 "), QStringLiteral(" -B 0.5 ")},
                         {QStringLiteral("Normal SCK SPEED"), QStringLiteral(" "), QStringLiteral(" ")},
                         {QStringLiteral("Slow SCK SPEED"), QStringLiteral(" -B 8 "), QStringLiteral(" -B 8 ")},
                         {QStringLiteral("Slowmotion SPEED"), QStringLiteral(" -B 93 "), QStringLiteral(" -B 93 ")}};
        // Index 1 is "Normal SCK SPEED", the row that adds no -B option.
        usbasp.boxDefault = 1;
        usbasp.avrdudeId = QStringLiteral("USBASP");
        usbasp.foundBy = QStringLiteral("avrdude finds the USBasp on USB");
        t << usbasp;
        Row ft232r;
        ft232r.name = QStringLiteral("ZRB-FT232R");
        ft232r.kind = Kind::AvrDude;
        ft232r.box = SecondBox::Speeds;
        // The FT232R check runs at a bit-bang baud rate, not at a clock divisor as the upload does.
        ft232r.speeds = {{QStringLiteral("Normal SCK SPEED"), QStringLiteral(" "), QStringLiteral(" ")},
                         {QStringLiteral("Slow SCK SPEED"), QStringLiteral(" -B 2400 "), QStringLiteral(" -b 500000 ")}};
        ft232r.avrdudeId = QStringLiteral("ZRB-FT232R");
        ft232r.avrdudePort = QStringLiteral("ft0");
        ft232r.foundBy = QStringLiteral("avrdude reaches it through its FTDI chip");
        ft232r.namesTerminalPort = true;
        // RI: the reset pin of the ZRB-FT232R programmer in Torvane's avrdude configuration.
        ft232r.resetByPulse = true;
        t << ft232r;
        Row wifi;
        wifi.name = QStringLiteral("TvBoot WiFi");
        wifi.kind = Kind::TvBootWiFi;
        wifi.box = SecondBox::WiFiModule;
        wifi.bootloader = true;
        wifi.headless = QStringLiteral("\"TvBoot WiFi\" needs a WiFi module chosen in the window's module search");
        t << wifi;
        Row serial;
        serial.name = QStringLiteral("TvBoot RS232");
        serial.kind = Kind::TvBootSerial;
        serial.box = SecondBox::SerialPorts;
        serial.bootloader = true;
        t << serial;
        Row sim;
        sim.name = QStringLiteral("Simulator");
        sim.kind = Kind::Simulator;
        sim.box = SecondBox::Pace;
        // The simulated chip keeps the pace of a real one.
        sim.boxItems = {QStringLiteral("real time")};
        sim.headless = QStringLiteral("\"Simulator\" writes no chip: run the program with torvane-cli run --sim");
        t << sim;
        // Every row's speed labels are appended to its box items in order: the USBasp gets its
        // four labels as its four box rows, while the simulator, with no speeds, keeps only "real
        // time" and the TvBoot rows keep none.
        for (Row &r : t) {
            for (const Speed &speed : r.speeds)
                r.boxItems << speed.label;
        }
        return t;
    }();
    return table;
}

// A linear search where the first row with an equal name wins; the pointer points into the static
// table.
const Row *find(const QString &name)
{
    for (const Row &r : rows()) {
        if (r.name == name)
            return &r;
    }
    return nullptr;
}

QStringList names()
{
    QStringList l;
    for (const Row &r : rows())
        l << r.name;
    return l;
}

// False both for an unknown name and for a row of another kind.
bool is(const QString &name, Kind kind)
{
    const Row *row = find(name);
    return row && row->kind == kind;
}

} // namespace ProgrammerTable

ChipTarget *ChipTargets::forRow(const QString &name) const
{
    const ProgrammerTable::Row *row = ProgrammerTable::find(name);
    // value() on a kind never added gives a null QPointer, and so does a destroyed target, so both
    // come back as null, just like an unknown name.
    return row ? m_targets.value(row->kind).data() : nullptr;
}

QList<ChipTarget *> ChipTargets::all() const
{
    QList<ChipTarget *> l;
    // A QPointer turns null when its target is deleted; those entries are skipped.
    for (const auto &t : m_targets) {
        if (t)
            l << t.data();
    }
    return l;
}
