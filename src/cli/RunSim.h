#pragma once

#include <QString>

class QCommandLineParser;

// `torvane-cli run --sim`: build the project, run it on a simulated chip, print its UART.
void addRunSimOptions(QCommandLineParser &parser);
int runSim(const QCommandLineParser &parser, const QString &projectArg);
