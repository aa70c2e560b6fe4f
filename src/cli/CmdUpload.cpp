// torvane-cli upload: the image written into the chip.
#include "Commands.h"
#include "ProgrammerRow.h"

int runUpload(const QCommandLineParser &p, const QString &projectArg, bool json)
{
    return runProgrammerRow(true, p, projectArg, json);
}
