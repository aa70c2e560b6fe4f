/*
 * Builds avrdude calls from the programmer table's rows. Each Command holds the same call twice:
 * args, with one element per argument for starting the process directly, and text, a single string
 * with the HEX path quoted, from which display and runnerParams() are built. upload() and probe()
 * check their inputs in a fixed order and return a refused Command, with only error set, at the
 * first failure. Only finish() sets ok and the program path. speedRows() lists the speeds in the
 * order whose index the other functions take as speedRow.
 */
#include "AvrDudeCommands.h"

#include "Paths.h"
#include "ProgrammerTable.h"

#include <QRegularExpression>

namespace AvrDudeCommands {

namespace {

using ProgrammerTable::Speed;

// The avrdude row named `programmer`; null for a bootloader row or an unknown name.
const ProgrammerTable::Row *avrdudeRow(const QString &programmer)
{
    const ProgrammerTable::Row *row = ProgrammerTable::find(programmer);
    // A row without speeds is a bootloader row, so the speeds also decide whether avrdude serves
    // it.
    return row && !row->speeds.isEmpty() ? row : nullptr;
}

const QList<Speed> *speedsOf(const QString &programmer)
{
    const ProgrammerTable::Row *row = avrdudeRow(programmer);
    return row ? &row->speeds : nullptr;
}

const Speed *speedOf(const QString &programmer, int row)
{
    const QList<Speed> *speeds = speedsOf(programmer);
    // A negative or too large row gives null, which upload() and probe() report as no speed
    // chosen.
    if (!speeds || row < 0 || row >= speeds->size())
        return nullptr;
    return &speeds->at(row);
}

// An option of two words gives two arguments, and an empty option gives none.
QStringList words(const QString &text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// avrdude's -p takes a part name; anything else is not a chip the target bar offers.
bool plainChipName(const QString &mcu)
{
    // Only lowercase letters and digits pass: "atmega328p" passes, while "ATmega328P", an empty
    // name or one with a space or quote is refused, so the name cannot break the text form.
    static const QRegularExpression re(QStringLiteral("^[a-z0-9]+$"));
    return re.match(mcu).hasMatch();
}

Command finish(Command c, const QString &toolDir, const QString &exeBase)
{
    c.ok = true;
    // toolDir must end in a separator, as the folders from Paths do.
    c.program = toolDir + Paths::exeName(exeBase);
    c.display = QStringLiteral("\"\"") + c.program + QStringLiteral("\" ") + c.text + QStringLiteral("\"");
    return c;
}

Command refused(const QString &why)
{
    Command c;
    c.error = why;
    return c;
}

} // namespace

QStringList speedRows(const QString &programmer)
{
    QStringList out;
    if (const QList<Speed> *speeds = speedsOf(programmer)) {
        for (const Speed &s : *speeds)
            out << s.label;
    }
    return out;
}

bool uploadOption(const QString &programmer, int speedRow, QString *option)
{
    const Speed *s = speedOf(programmer, speedRow);
    // *option is set only on success and is left untouched otherwise.
    if (s)
        *option = s->uploadOption;
    return s;
}

bool checkOption(const QString &programmer, int speedRow, QString *option)
{
    const Speed *s = speedOf(programmer, speedRow);
    if (s)
        *option = s->checkOption;
    return s;
}

Command upload(const QString &programmer, int speedRow, const QString &mcuName, const QString &hexPath, const QString &toolDir,
               bool verify)
{
    QString option;
    if (!speedsOf(programmer))
        return refused(QString::fromLatin1(NoProgrammerText));
    if (!uploadOption(programmer, speedRow, &option))
        return refused(QStringLiteral("ERROR - no speed chosen for %1").arg(programmer));
    if (!plainChipName(mcuName))
        return refused(QStringLiteral("ERROR - not a microcontroller name: \"%1\"").arg(mcuName));
    // "error" is what ShortPathOf gives for a missing path.
    if (hexPath.isEmpty() || hexPath == QLatin1String("error"))
        return refused(QStringLiteral("ERROR - the HEX file does not exist, build the project first"));

    Command c;
    const ProgrammerTable::Row *row = avrdudeRow(programmer);
    QString part = row->avrdudeId;
    c.args << QStringLiteral("-p") << mcuName << QStringLiteral("-c") << row->avrdudeId;
    if (row->avrdudePort.isEmpty()) {
        // Without a port, two spaces stand between the id and the option; with a port, the text
        // names -P and the port, as args do.
        part += QStringLiteral("  ") + option;
    } else {
        part += QStringLiteral(" -P ") + row->avrdudePort + QLatin1Char(' ') + option;
        c.args << QStringLiteral("-P") << row->avrdudePort;
    }
    // "-V" skips avrdude's reading back of what it wrote.
    c.args << words(option);
    if (!verify)
        c.args << QStringLiteral("-V");
    c.args << QStringLiteral("-U") << QStringLiteral("flash:w:") + hexPath + QStringLiteral(":i");
    // With verify, mcu atmega328p, id X, option O and no port, the text reads " -p atmega328p -c X
    // O -U flash:w:"h":i " and args hold -p atmega328p -c X O -U flash:w:h:i.
    c.text = QStringLiteral(" -p ") + mcuName + QStringLiteral(" -c ") + part + (verify ? QStringLiteral(" ") : QStringLiteral(" -V "))
             + QStringLiteral("-U flash:w:\"") + hexPath + QStringLiteral("\":i ");
    return finish(c, toolDir, QStringLiteral("avrdude_tv"));
}

Command probe(const QString &programmer, int speedRow, bool isp, const QString &toolDir)
{
    QString option;
    if (!speedsOf(programmer))
        return refused(QString::fromLatin1(NoProgrammerText));
    if (!checkOption(programmer, speedRow, &option))
        return refused(QStringLiteral("ERROR - no speed chosen for %1").arg(programmer));
    // isp picks atmega8, otherwise t10; with no -U, nothing is written to the chip.
    const QString chip = isp ? QStringLiteral("atmega8") : QStringLiteral("t10");
    const ProgrammerTable::Row *row = avrdudeRow(programmer);
    const QString id = row->avrdudeId;
    // The probe names no port: the display keeps the upload's spacing without it.
    const QString part = id + (row->avrdudePort.isEmpty() ? QStringLiteral("  ") : QStringLiteral(" ")) + option;
    Command c;
    c.args << QStringLiteral("-p") << chip << QStringLiteral("-c") << id << words(option) << QStringLiteral("-B375");
    c.text = QStringLiteral(" -p ") + chip + QStringLiteral(" -c ") + part + QStringLiteral(" -B375 ");
    return finish(c, toolDir, QStringLiteral("avrdude_tv"));
}

Command usbaspReset(const QString &toolDir)
{
    Command c;
    c.args << QStringLiteral("-p") << QStringLiteral("m8") << QStringLiteral("-c") << QStringLiteral("usbasp");
    c.text = QStringLiteral(" -p m8 -c usbasp ");
    // Plain avrdude here, unlike the avrdude_tv that the other commands start.
    return finish(c, toolDir, QStringLiteral("avrdude"));
}

QString runnerParams(const Command &c) { return QStringLiteral("-? ") + c.text; }

} // namespace AvrDudeCommands
