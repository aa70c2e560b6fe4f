#include "BuildCommands.h"

#include "ProjectFile.h"
#include "ProjectTree.h"

#include <QFileInfo>
#include <QSet>
#include <QRegularExpression>

namespace BuildCommands {

QString objectBase(const QString &source)
{
    QString s = source.trimmed();
    s.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = s.lastIndexOf(QLatin1Char('/'));
    const int dot = s.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? s.left(dot) : s;
}

bool isAssembler(const QString &source)
{
    return QFileInfo(source).suffix() == QLatin1String("S") || QFileInfo(source).suffix() == QLatin1String("s");
}

QString sourceArgument(const QString &source)
{
    if (source.startsWith(QLatin1Char('/')) || source.startsWith(QLatin1String("./")))
        return source;
    return QStringLiteral("./") + source;
}

QString uniqueObjectBase(const QString &source, QSet<QString> &taken)
{
    const QString base = objectBase(source);
    QString name = base;
    if (taken.contains(name.toLower())) {
        // "isr.c" and "isr.S" would both write Release/isr.o, and the link would see one of them
        // twice: the later source gets its extension in its object's name.
        const QString ext = QFileInfo(source.trimmed()).suffix();
        name = base + QLatin1Char('_') + ext;
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = base + QLatin1Char('_') + ext + QString::number(n);
    }
    taken.insert(name.toLower());
    return name;
}

QList<BuildCommand> Compose(const BuildInputs &in, QString *error)
{
    QList<BuildCommand> out;
    // What goes into the command lines from the project file is checked first: the address
    // goes into a -Wl option, where a comma would start another linker option.
    if (!ProjectFile::isValidBlsAddress(in.blsAddress)) {
        *error = QStringLiteral("bad bls_address in tvproj.txt: [ %1 ]").arg(in.blsAddress);
        return out;
    }
    static const QRegularExpression mcuRx(QStringLiteral("^[a-z0-9_]+$"));
    if (!mcuRx.match(in.mcuName).hasMatch()) {
        *error = QStringLiteral("no microcontroller chosen, or a name no chip has: [ %1 ]").arg(in.mcuName);
        return out;
    }
    // The clock goes into -DF_CPU=...UL: "8000000M" would make every delay in the program fail
    // to compile, and anything but digits is no clock in hertz.
    static const QRegularExpression clockRx(QStringLiteral("^[0-9]+$"));
    if (!clockRx.match(in.fCpu).hasMatch()) {
        *error = QStringLiteral("bad f_cpu in tvproj.txt, the clock in hertz is digits only: [ %1 ]").arg(in.fCpu);
        return out;
    }
    const QString A = in.blsAddress.trimmed();
    const QString bls = QStringLiteral("-Wl,--section-start=.text=") + A;
    const QString blsEcho = QStringLiteral(" -Wl,--section-start=.text=") + A + QLatin1Char(' ');
    const QString P = QString(in.projectName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString M = in.mcuName;

    QStringList objects;
    QSet<QString> taken; // object bases in use, compared as a Windows file system would
    for (const auto &[source, time] : in.sourceFiles) {
        Q_UNUSED(time);
        if (ProjectTree::isExcluded(source, in.excludedFiles))
            continue;
        const QString base = uniqueObjectBase(source, taken);
        const QString src = QString(source).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // gcc reads "@FILE" as a file of options and "-X..." as an option: a source name must
        // never reach it bare, or naming a file "@opts.c" would let that file's text (a
        // -wrapper running a command, say) steer the compiler.
        const QString srcArg = sourceArgument(src);
        const QString obj = QStringLiteral("Release/") + base + QStringLiteral(".o");
        const QString dep = QStringLiteral("Release/") + base + QStringLiteral(".d");
        BuildCommand c;
        c.tool = QStringLiteral("avr-gcc");
        c.compile = true;
        if (isAssembler(source)) {
            c.echo = QStringLiteral("avr-gcc\" -x assembler-with-cpp -mmcu=%1 -MMD -MP -MF\"%2\" -MT\"%3\" %4-c -o \"%3\" \"%5\"")
                         .arg(M, dep, obj, blsEcho, src);
            c.args = {QStringLiteral("-x"), QStringLiteral("assembler-with-cpp"), QStringLiteral("-mmcu=") + M,
                      QStringLiteral("-MMD"), QStringLiteral("-MP"), QStringLiteral("-MF") + dep, QStringLiteral("-MT") + obj,
                      bls, QStringLiteral("-c"), QStringLiteral("-o"), obj, srcArg};
        } else {
            c.echo = QStringLiteral("avr-gcc\" -Wall -Os -Wstrict-aliasing=1 -fpack-struct -fshort-enums -ffunction-sections "
                                    "-fdata-sections -std=gnu99 -funsigned-char -funsigned-bitfields %1 -mmcu=%2 -DF_CPU=%3UL "
                                    "-MMD -MP -MF\"%4\" -MT\"%5\" -c -o \"%5\" \"%6\"")
                         .arg(blsEcho, M, in.fCpu, dep, obj, src);
            c.args = {QStringLiteral("-Wall"), QStringLiteral("-Os"), QStringLiteral("-Wstrict-aliasing=1"),
                      QStringLiteral("-fpack-struct"), QStringLiteral("-fshort-enums"), QStringLiteral("-ffunction-sections"),
                      QStringLiteral("-fdata-sections"), QStringLiteral("-std=gnu99"), QStringLiteral("-funsigned-char"),
                      QStringLiteral("-funsigned-bitfields"), bls, QStringLiteral("-mmcu=") + M,
                      QStringLiteral("-DF_CPU=") + in.fCpu + QStringLiteral("UL"), QStringLiteral("-MMD"), QStringLiteral("-MP"),
                      QStringLiteral("-MF") + dep, QStringLiteral("-MT") + obj};
            // gcc hands the compiler proper the source's file name as its dump name, where a
            // name starting with "@" is read as a file of options all the same: the dump name
            // is given with the folder in front.
            if (QFileInfo(src).fileName().startsWith(QLatin1Char('@')))
                c.args << QStringLiteral("-dumpbase") << srcArg;
            c.args << QStringLiteral("-c") << QStringLiteral("-o") << obj
                   // gcc takes "UTIL.C" for C++ by its extension; every source here is C.
                   << QStringLiteral("-x") << QStringLiteral("c") << srcArg;
            c.parallel = true;
        }
        out.append(c);
        objects << obj;
    }

    BuildCommand link;
    link.tool = QStringLiteral("avr-gcc");
    const QString flt = in.floatSupport ? QStringLiteral("-Wl,-u,vfprintf -lprintf_flt -lm ") : QString();
    link.echo = QStringLiteral("avr-gcc\" -Wl,-Map,Release/%1.map %2-Wl,--undefined=TvBuildVersion -Wl,--undefined=TvBuildNumber "
                               "-Wl,--undefined=TvBuildDate -Wl,--undefined=TvBuildTime %3-Wl,--gc-sections -mmcu=%4 -o \"Release/%1.elf\" ")
                    .arg(P, flt, blsEcho, M);
    for (const QString &o : std::as_const(objects))
        link.echo += o + QLatin1Char(' ');
    // The map file's name comes from the folder name, which may hold a comma: -Xlinker hands it
    // over whole, where -Wl would split it into further linker options.
    link.args = {QStringLiteral("-Xlinker"), QStringLiteral("-Map=Release/") + P + QStringLiteral(".map")};
    if (in.floatSupport)
        link.args << QStringLiteral("-Wl,-u,vfprintf") << QStringLiteral("-lprintf_flt") << QStringLiteral("-lm");
    link.args << QStringLiteral("-Wl,--undefined=TvBuildVersion") << QStringLiteral("-Wl,--undefined=TvBuildNumber")
              << QStringLiteral("-Wl,--undefined=TvBuildDate") << QStringLiteral("-Wl,--undefined=TvBuildTime") << bls
              << QStringLiteral("-Wl,--gc-sections") << QStringLiteral("-mmcu=") + M << QStringLiteral("-o")
              << QStringLiteral("Release/") + P + QStringLiteral(".elf") << objects;
    out.append(link);

    const QString elf = QStringLiteral("Release/") + P + QStringLiteral(".elf");
    BuildCommand lss;
    lss.tool = QStringLiteral("avr-objdump");
    lss.echo = QStringLiteral("avr-objdump\" -h -S Release/") + P + QStringLiteral(".elf  > \"Release/") + P + QStringLiteral(".lss\"");
    lss.args = {QStringLiteral("-h"), QStringLiteral("-S"), elf};
    lss.stdoutFile = QStringLiteral("Release/") + P + QStringLiteral(".lss");
    out.append(lss);

    const QStringList strip = {QStringLiteral("-R"), QStringLiteral(".eeprom"), QStringLiteral("-R"), QStringLiteral(".fuse"),
                               QStringLiteral("-R"), QStringLiteral(".lock"), QStringLiteral("-R"), QStringLiteral(".signature")};
    for (const auto &[format, ext] : {std::pair{"ihex", "hex"}, std::pair{"binary", "bin"}}) {
        BuildCommand c;
        c.tool = QStringLiteral("avr-objcopy");
        const QString target = QStringLiteral("Release/") + P + QLatin1Char('.') + QLatin1String(ext);
        c.echo = QStringLiteral("avr-objcopy\" -R .eeprom -R .fuse -R .lock -R .signature -O %1 Release/%2.elf  \"%3\"")
                     .arg(QLatin1String(format), P, target);
        c.args = strip;
        c.args << QStringLiteral("-O") << QLatin1String(format) << elf << target;
        out.append(c);
    }
    BuildCommand eep;
    eep.tool = QStringLiteral("avr-objcopy");
    eep.echo = QStringLiteral("avr-objcopy\" -j .eeprom --no-change-warnings --change-section-lma .eeprom=0 -O ihex Release/")
               + P + QStringLiteral(".elf  \"Release/") + P + QStringLiteral(".eep\"");
    eep.args = {QStringLiteral("-j"), QStringLiteral(".eeprom"), QStringLiteral("--no-change-warnings"),
                QStringLiteral("--change-section-lma"), QStringLiteral(".eeprom=0"), QStringLiteral("-O"), QStringLiteral("ihex"),
                elf, QStringLiteral("Release/") + P + QStringLiteral(".eep")};
    out.append(eep);

    BuildCommand size;
    size.tool = QStringLiteral("avr-size");
    size.echo = QStringLiteral("avr-size\" --format=avr --mcu=") + M + QStringLiteral(" Release/") + P + QStringLiteral(".elf");
    size.args = {QStringLiteral("--format=avr"), QStringLiteral("--mcu=") + M, elf};
    size.sizeReport = true;
    out.append(size);
    return out;
}

} // namespace BuildCommands
