// Builds a generated project of 40 C files with Torvane's build driver and with "make -j2"
// running the same compiler commands, in the same run, and prints both times and their ratio.
#include "BuildCommands.h"
#include "BuildDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {
QString shellQuote(const QString &a)
{
    QString q = a;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

void makeProject(const QString &dir, int files, int functions)
{
    QDir().mkpath(dir);
    QByteArray mainC = "#include <avr/io.h>\n";
    for (int f = 0; f < files; ++f)
        mainC += "void unit" + QByteArray::number(f) + "_run(void);\n";
    mainC += "int main(void)\n{\n";
    for (int f = 0; f < files; ++f)
        mainC += "    unit" + QByteArray::number(f) + "_run();\n";
    mainC += "    for (;;) {}\n}\n";
    QFile m(dir + "/main.c");
    m.open(QIODevice::WriteOnly);
    m.write(mainC);
    for (int f = 1; f < files; ++f) {
        QByteArray c = "#include <avr/io.h>\n#include <stdint.h>\nstatic volatile uint16_t acc;\n";
        for (int k = 0; k < functions; ++k) {
            c += "static uint16_t f" + QByteArray::number(k) + "(uint16_t x)\n{\n"
                 "    uint16_t y = x * " + QByteArray::number(k + 3) + " + (x >> 2);\n"
                 "    for (uint8_t i = 0; i < 8; ++i)\n        y ^= (y << 1) + i;\n"
                 "    if (y & 1)\n        PORTB ^= 1;\n    return y;\n}\n";
        }
        c += "void unit" + QByteArray::number(f) + "_run(void)\n{\n";
        for (int k = 0; k < functions; ++k)
            c += "    acc += f" + QByteArray::number(k) + "(acc);\n";
        c += "}\n";
        QFile s(dir + QStringLiteral("/unit%1.c").arg(f));
        s.open(QIODevice::WriteOnly);
        s.write(c);
    }
    // main.c calls unit0_run too
    QFile u0(dir + "/unit0.c");
    u0.open(QIODevice::WriteOnly);
    u0.write("void unit0_run(void) {}\n");
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("Bench"));
    makeProject(dir, 40, 30);

    BuildInputs in;
    for (const QString &f : QDir(dir).entryList({QStringLiteral("*.c")}, QDir::Files, QDir::Name))
        in.sourceFiles.append({f, 0});
    in.mcuName = QStringLiteral("atmega2560"); // the generated program needs a large flash
    in.fCpu = QStringLiteral("16000000");
    in.blsAddress = QStringLiteral("0x0000");
    in.projectName = QStringLiteral("Bench");
    QString error;
    const QList<BuildCommand> cmds = BuildCommands::Compose(in, &error);
    if (cmds.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // The same commands as a Makefile: the compiles are independent targets, the rest follow.
    QByteArray mk = "all: done\n";
    QStringList objects;
    for (const BuildCommand &c : cmds) {
        if (!c.parallel)
            continue;
        const QString obj = c.args.at(c.args.indexOf(QStringLiteral("-o")) + 1);
        objects << obj;
        QStringList parts{QStringLiteral("/usr/bin/") + c.tool};
        for (const QString &a : c.args)
            parts << shellQuote(a);
        mk += obj.toUtf8() + ":\n\t" + parts.join(' ').toUtf8() + "\n";
    }
    mk += "done: " + objects.join(' ').toUtf8() + "\n";
    for (const BuildCommand &c : cmds) {
        if (c.parallel)
            continue;
        QStringList parts{QStringLiteral("/usr/bin/") + c.tool};
        for (const QString &a : c.args)
            parts << shellQuote(a);
        mk += "\t" + parts.join(' ').toUtf8() + (c.stdoutFile.isEmpty() ? QByteArray() : " > " + shellQuote(c.stdoutFile).toUtf8()) + "\n";
    }
    QFile makefile(dir + "/Makefile");
    makefile.open(QIODevice::WriteOnly);
    makefile.write(mk);
    makefile.close();

    auto fresh = [&dir] {
        QDir(dir + "/Release").removeRecursively();
        QDir().mkpath(dir + "/Release");
    };
    // Rounds alternate which build goes first, so load from elsewhere on the machine does not
    // always fall on the same side; the best of each side is compared.
    constexpr int Rounds = 5;
    double bestTv = 1e9, bestMake = 1e9;
    bool ok = true;
    auto runTorvane = [&] {
        fresh();
        QElapsedTimer t;
        t.start();
        BuildDriver driver;
        const BuildDriver::Result res = driver.run(cmds, QStringLiteral("/usr/bin/"), dir, true);
        bestTv = qMin(bestTv, t.elapsed() / 1000.0);
        ok = ok && !res.failed && QFile::exists(dir + "/Release/Bench.hex");
    };
    auto runMake = [&] {
        fresh();
        QProcess make;
        make.setWorkingDirectory(dir);
        make.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        make.start(QStringLiteral("make"), {QStringLiteral("-s"), QStringLiteral("-j2")});
        make.waitForFinished(-1);
        bestMake = qMin(bestMake, t.elapsed() / 1000.0);
        if (make.exitCode() != 0) {
            std::fprintf(stderr, "make failed:\n%s\n", make.readAll().constData());
            ok = false;
        }
    };
    for (int r = 0; r < Rounds; ++r) {
        if (r % 2 == 0) {
            runTorvane();
            runMake();
        } else {
            runMake();
            runTorvane();
        }
    }
    std::printf("build of 40 C files (best of %d)\n", Rounds);
    std::printf("  Torvane (%2d compiles at once)   %6.2f s\n", BuildDriver::parallelLimit(), bestTv);
    std::printf("  make -j2, same commands         %6.2f s\n", bestMake);
    std::printf("  ratio Torvane / make: %.3f%s\n", bestTv / bestMake, ok ? "" : "  (a build FAILED)");
    return ok ? 0 : 1;
}
