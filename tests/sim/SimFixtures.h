#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

// Real programs for the simulated chip, built by the real avr-gcc into a test folder.
namespace SimFixtures {

inline QString source(const QString &name)
{
    return QStringLiteral(SIM_FIXTURES "/") + name;
}

// Compiles one C file into an ELF program; empty with a test failure message when it fails.
inline QString compile(const QString &cFile, const QString &outDir, const QString &mcu = QStringLiteral("atmega328p"),
                       const QString &fcpu = QStringLiteral("16000000"), const QStringList &flags = {QStringLiteral("-Os")})
{
    QDir().mkpath(outDir);
    const QString elf = outDir + QLatin1Char('/') + QFileInfo(cFile).completeBaseName() + QStringLiteral(".elf");
    QProcess gcc;
    gcc.setProcessChannelMode(QProcess::MergedChannels);
    gcc.start(QStringLiteral("avr-gcc"), QStringList{QStringLiteral("-mmcu=") + mcu, QStringLiteral("-DF_CPU=") + fcpu + QStringLiteral("UL")}
                                             + flags + QStringList{QStringLiteral("-o"), elf, cFile});
    if (!gcc.waitForFinished(60000) || gcc.exitCode() != 0) {
        qWarning("avr-gcc failed: %s", gcc.readAll().constData());
        return QString();
    }
    return elf;
}

inline QString blinkSource()
{
    return QStringLiteral(EXAMPLES "/blink/main.c");
}

} // namespace SimFixtures
