#pragma once

#include <QString>

class QCommandLineParser;

// check and upload share one flow: the programmer row --programmer names, driven through its
// target as the target bar drives it.
int runProgrammerRow(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json);
