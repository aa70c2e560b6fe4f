/*
 * Builds the fixture application with the AVR toolchain in two steps, compiling to ELF and then
 * converting to Intel HEX. Each step goes through runTool, which gives an empty array on success
 * and the tool's output on failure, so buildApp stops at the first failing tool.
 */
#include "AppBuild.h"

#include <QProcess>

QByteArray runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    // Standard error is merged with standard output so the text returned on failure holds the
    // compiler's error messages.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 && p.exitStatus() == QProcess::NormalExit ? QByteArray() : p.readAll() + " (failed)";
}

QByteArray buildApp(const QString &mcu, int bootStart, const QString &elf, const QString &hex)
{
    // The boot address is written in hex, so a bootStart of 28672 becomes -DBOOT_START=0x7000.
    const QByteArray err = runTool(QStringLiteral("avr-gcc"), {QStringLiteral("-mmcu=") + mcu, QStringLiteral("-Os"),
                                                              QStringLiteral("-DF_CPU=16000000UL"),
                                                              QStringLiteral("-DBOOT_START=0x%1").arg(bootStart, 0, 16),
                                                              QStringLiteral("-o"), elf, QStringLiteral(BOOT_FIXTURES "/app.c")});
    if (!err.isEmpty())
        return err;
    // This runs only after the compile succeeded; dropping the .eeprom section leaves only flash
    // contents in the hex.
    return runTool(QStringLiteral("avr-objcopy"), {QStringLiteral("-O"), QStringLiteral("ihex"), QStringLiteral("-R"),
                                                   QStringLiteral(".eeprom"), elf, hex});
}
