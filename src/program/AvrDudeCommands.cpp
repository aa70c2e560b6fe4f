#include "AvrDudeCommands.h"

#include "Paths.h"

#include <QRegularExpression>

namespace AvrDudeCommands {

namespace {

struct Speed {
    const char *row;
    const char *uploadOption;
    const char *checkOption;
};

const QList<Speed> &usbaspSpeeds()
{
    static const QList<Speed> rows{{"Turbo SCK SPEED", " -B 0.5 ", " -B 0.5 "},
                                   {"Normal SCK SPEED", " ", " "},
                                   {"Slow SCK SPEED", " -B 8 ", " -B 8 "},
                                   {"Slowmotion SPEED", " -B 93 ", " -B 93 "}};
    return rows;
}

const QList<Speed> &ft232rSpeeds()
{
    // The FT232R check runs at a bit-bang baud rate, not at a clock divisor as the upload does.
    static const QList<Speed> rows{{"Normal SCK SPEED", " ", " "}, {"Slow SCK SPEED", " -B 2400 ", " -b 500000 "}};
    return rows;
}

const QList<Speed> *speedsOf(const QString &programmer)
{
    if (programmer == QLatin1String(UsbAsp))
        return &usbaspSpeeds();
    if (programmer == QLatin1String(Ft232r))
        return &ft232rSpeeds();
    return nullptr;
}

const Speed *speedOf(const QString &programmer, int row)
{
    const QList<Speed> *speeds = speedsOf(programmer);
    if (!speeds || row < 0 || row >= speeds->size())
        return nullptr;
    return &speeds->at(row);
}

QStringList words(const QString &text) { return text.split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// avrdude's -p takes a part name; anything else is not a chip the target bar offers.
bool plainChipName(const QString &mcu)
{
    static const QRegularExpression re(QStringLiteral("^[a-z0-9]+$"));
    return re.match(mcu).hasMatch();
}

Command finish(Command c, const QString &toolDir, const QString &exeBase)
{
    c.ok = true;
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
            out << QString::fromLatin1(s.row);
    }
    return out;
}

bool uploadOption(const QString &programmer, int speedRow, QString *option)
{
    const Speed *s = speedOf(programmer, speedRow);
    if (s)
        *option = QString::fromLatin1(s->uploadOption);
    return s;
}

bool checkOption(const QString &programmer, int speedRow, QString *option)
{
    const Speed *s = speedOf(programmer, speedRow);
    if (s)
        *option = QString::fromLatin1(s->checkOption);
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
    if (hexPath.isEmpty() || hexPath == QLatin1String("error"))
        return refused(QStringLiteral("ERROR - the HEX file does not exist, build the project first"));

    Command c;
    QString part;
    if (programmer == QLatin1String(Ft232r)) {
        part = QStringLiteral("ZRB-FT232R -P ft0 ") + option;
        c.args << QStringLiteral("-p") << mcuName << QStringLiteral("-c") << QStringLiteral("ZRB-FT232R") << QStringLiteral("-P")
               << QStringLiteral("ft0");
    } else {
        part = QStringLiteral("USBASP  ") + option;
        c.args << QStringLiteral("-p") << mcuName << QStringLiteral("-c") << QStringLiteral("USBASP");
    }
    // "-V" skips avrdude's reading back of what it wrote.
    c.args << words(option);
    if (!verify)
        c.args << QStringLiteral("-V");
    c.args << QStringLiteral("-U") << QStringLiteral("flash:w:") + hexPath + QStringLiteral(":i");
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
    const QString chip = isp ? QStringLiteral("atmega8") : QStringLiteral("t10");
    const QString id = programmer == QLatin1String(Ft232r) ? QStringLiteral("ZRB-FT232R") : QStringLiteral("USBASP");
    const QString part = programmer == QLatin1String(Ft232r) ? QStringLiteral("ZRB-FT232R ") + option : QStringLiteral("USBASP  ") + option;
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
    return finish(c, toolDir, QStringLiteral("avrdude"));
}

QString runnerParams(const Command &c) { return QStringLiteral("-? ") + c.text; }

} // namespace AvrDudeCommands
