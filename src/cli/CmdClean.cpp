// torvane-cli clean: the project's Release folder emptied.
#include "Commands.h"

#include "BuildSession.h"
#include "CliProject.h"
#include "ProjectSession.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

// The project is opened without create, so clean never turns a folder into a project. JSON mode
// always prints the result, with "cleaned" false and the error on failure. Plain mode prints only
// on success.
int runClean(const QString &projectArg, bool json)
{
    ProjectSession project;
    QString error;
    if (!openProject(project, projectArg, false, &error))
        return refuse(json, error);
    BuildSession session(&project);
    const bool ok = session.clean(&error);
    if (json) {
        out() << QJsonDocument(QJsonObject{{QStringLiteral("project"), project.folder()},
                                           {QStringLiteral("cleaned"), ok},
                                           {QStringLiteral("error"), error}})
                     .toJson(QJsonDocument::Indented);
    } else if (ok) {
        out() << "Emptied " << QDir::toNativeSeparators(project.releaseFolder()) << "\n";
    }
    out().flush();
    // A failure also puts the reason on stderr in JSON mode, and exit status is 1.
    if (!ok) {
        err() << "torvane-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

