// torvane-cli check: which chip is connected.
#include "Commands.h"
#include "ProgrammerRow.h"

int runCheck(const QCommandLineParser &p, const QString &projectArg, bool json)
{
    return runProgrammerRow(false, p, projectArg, json);
}
