// torvane-cli: the workbench's sessions without a window, for scripts and CI. This file reads the
// options and hands over to the command's own file.
#include "CliProject.h"
#include "CodePage.h"
#include "Commands.h"
#include "IniFile.h"
#include "ProcessGroup.h"
#include "Registry.h"
#include "RunSim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Torvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Torvane"));

    if (const auto page = CodePage::fromName(RegReadStr(QStringLiteral("ini_codepage"), QStringLiteral("Windows-1250"))))
        IniFile::setLegacyCodePage(*page);

    QCommandLineParser p;
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    p.addOption({QStringLiteral("json"), QStringLiteral("machine-readable output")});
    p.addOption({QStringLiteral("create"), QStringLiteral("make a folder without a project file a project")});
    p.addOption({QStringLiteral("port"), QStringLiteral("serial port"), QStringLiteral("port")});
    p.addOption({QStringLiteral("baud"), QStringLiteral("baud rate"), QStringLiteral("baud"), QStringLiteral("115200")});
    p.addOption({QStringLiteral("hex"), QStringLiteral("image to upload"), QStringLiteral("file")});
    p.addOption({QStringLiteral("programmer"), QStringLiteral("programmer row"), QStringLiteral("row"), QStringLiteral("TvBoot RS232")});
    p.addOption({QStringLiteral("speed"), QStringLiteral("speed row"), QStringLiteral("row")});
    p.addOption({QStringLiteral("eol"), QStringLiteral("line end of sent lines"), QStringLiteral("eol")});
    p.addOption({QStringLiteral("timestamps"), QStringLiteral("time of each received line")});
    p.addOption({QStringLiteral("reconnect"), QStringLiteral("wait for a lost port and reopen it")});
    p.addOption({QStringLiteral("no-cache"), QStringLiteral("compile every source anew")});
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("help")});
    addRunSimOptions(p);
    if (!p.parse(app.arguments())) {
        err() << "torvane-cli: " << p.errorText() << "\n\n" << Usage;
        return 1;
    }
    const QStringList args = p.positionalArguments();
    if (p.isSet(QStringLiteral("help"))) {
        out() << Usage;
        return 0;
    }
    if (args.isEmpty()) {
        err() << Usage;
        return 1;
    }
    const QString command = args.first();
    // Tools run in groups of their own, out of reach of the terminal's Ctrl+C: an interrupted
    // torvane-cli ends them itself, so no avrdude is left holding the programmer.
    ProcessGroup::endChildrenOnInterrupt();
    const QString project = args.value(1);
    const bool json = p.isSet(QStringLiteral("json"));
    const bool create = p.isSet(QStringLiteral("create"));
    if (command == QLatin1String("build"))
        return runBuild(project, json, false, create, p.isSet(QStringLiteral("no-cache")));
    if (command == QLatin1String("clean"))
        return runClean(project, json);
    if (command == QLatin1String("compile-commands"))
        return runBuild(project, json, true, create);
    if (command == QLatin1String("ports"))
        return runPorts(json);
    if (command == QLatin1String("monitor"))
        return runMonitor(p);
    if (command == QLatin1String("run"))
        return runSim(p, project);
    if (command == QLatin1String("check"))
        return runCheck(p, project, json);
    if (command == QLatin1String("upload"))
        return runUpload(p, project, json);
    err() << "torvane-cli: unknown command \"" << command << "\"\n\n" << Usage;
    return 1;
}
