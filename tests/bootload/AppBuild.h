#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a tool to its end; empty when it exited 0, else what it printed and " (failed)".
QByteArray runTool(const QString &program, const QStringList &args);

// The small application of fixtures/app.c built by the real avr-gcc for the chip, linked below
// its boot section at bootStart, into elf and then hex (Intel HEX, no EEPROM section).
// Empty when both steps ran, else the failing tool's output.
QByteArray buildApp(const QString &mcu, int bootStart, const QString &elf, const QString &hex);
