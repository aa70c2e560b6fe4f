#pragma once

#include <QString>

class QCommandLineParser;

// The commands of torvane-cli, one file each; main.cpp only picks one. Each returns the exit
// status: 0 when it did what it says, 1 otherwise (the reason on stderr).
extern const char *const Usage;

// A command that ends before its work is done: the reason on stderr and, with --json, a result
// object on stdout as every other outcome has, so a script never reads an empty answer.
void printJsonError(const QString &error);
int refuse(bool json, const QString &error);

int runBuild(const QString &projectArg, bool json, bool compileCommandsOnly, bool create, bool noCache = false);
int runClean(const QString &projectArg, bool json);
int runPorts(bool json);
int runMonitor(const QCommandLineParser &p);
// check and upload through the programmer row --programmer names.
int runCheck(const QCommandLineParser &p, const QString &projectArg, bool json);
int runUpload(const QCommandLineParser &p, const QString &projectArg, bool json);
