// torvane-cli build, compile-commands: the project built as F7 builds it.
#include "Commands.h"

#include "CliProject.h"
#include "OutputLines.h"
#include "Paths.h"
#include "ProjectSession.h"
#include "Toolchain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// With no figures the result is an empty JSON object, so "flash" and "ram" show up as {} rather
// than being left out.
QJsonObject figures(const std::optional<SizeFigures> &f)
{
    QJsonObject o;
    if (f) {
        o[QStringLiteral("bytes")] = f->bytes;
        o[QStringLiteral("percent")] = f->percent;
    }
    return o;
}

} // namespace

// compileCommandsOnly writes compile_commands.json from the composed commands and builds nothing.
// Otherwise the build runs with its console text streamed out, then the result is printed. Exit
// status is 0 on success and 1 on any refusal or failed build.
int runBuild(const QString &projectArg, bool json, bool compileCommandsOnly, bool create, bool noCache)
{
    ProjectSession project;
    QString openError;
    if (!openProject(project, projectArg, create, &openError))
        return refuse(json, openError);
    const QString dataDir = Paths::dataDir();
    // Makes sure the data folder exists before the compiler search and the torvane.ini path inside
    // it are used; the mkpath result is not checked.
    QDir().mkpath(dataDir);
    const Compiler compiler = findCompiler(dataDir);
    const BuildOptions options = buildOptions(dataDir, compiler, noCache);
    BuildSession session(&project);
    if (compileCommandsOnly) {
        QString error;
        const QList<BuildCommand> commands = session.compose(options, &error);
        // A compose error is checked first. writeCompileCommands runs only when composing
        // succeeded, and either failure's message goes to refuse.
        if (!error.isEmpty() || !BuildSession::writeCompileCommands(project.folder(), options.binDir, commands, &error))
            return refuse(json, error);
        const QString file = project.folder() + QStringLiteral("/compile_commands.json");
        if (json)
            out() << QJsonDocument(QJsonObject{{QStringLiteral("file"), file}}).toJson(QJsonDocument::Compact) << "\n";
        else
            out() << file << "\n";
        return 0;
    }
    (json ? err() : out()) << "Compiler: " << compilerText(compiler) << "\n";
    // In JSON mode the build's text goes to stderr, keeping stdout for the final JSON. Each chunk
    // is flushed so the output shows up while the build is still running.
    QObject::connect(&session, &BuildSession::console, [json](const QString &text) {
        (json ? err() : out()) << text;
        (json ? err() : out()).flush();
    });
    // Blocks in a local event loop until the session reports finished.
    const BuildReport r = buildToEnd(session, options);
    if (json) {
        QJsonArray diags;
        for (const Diagnostic &d : r.diagnostics) {
            diags.append(QJsonObject{{QStringLiteral("file"), d.file},
                                     {QStringLiteral("line"), d.line},
                                     {QStringLiteral("column"), d.column},
                                     {QStringLiteral("kind"), kindName(d.kind)},
                                     {QStringLiteral("text"), d.text}});
        }
        // "compiler" is an empty string when no avr-gcc was found.
        QJsonObject o{{QStringLiteral("project"), project.folder()},
                      {QStringLiteral("compiler"), compiler.binDir.isEmpty() ? QString() : Toolchain::compilerIn(compiler.binDir)},
                      {QStringLiteral("failed"), r.failed},
                      {QStringLiteral("error"), r.error},
                      {QStringLiteral("buildNumber"), r.buildNumber},
                      {QStringLiteral("diagnostics"), diags},
                      {QStringLiteral("flash"), figures(r.flash)},
                      {QStringLiteral("ram"), figures(r.ram)},
                      {QStringLiteral("products"), QJsonArray::fromStringList(r.products)},
                      {QStringLiteral("compileCache"), QJsonObject{{QStringLiteral("used"), r.compileCache.used},
                                                                   {QStringLiteral("compiles"), r.compileCache.compiles},
                                                                   {QStringLiteral("reused"), r.compileCache.reused},
                                                                   {QStringLiteral("direct"), r.compileCache.direct}}},
                      {QStringLiteral("milliseconds"), double(r.elapsedMs)}};
        // Added only when the build reports an overflow. excess is used minus capacity: used 33000
        // and capacity 32768 give 232.
        if (r.flashOverflow) {
            o[QStringLiteral("flashOverflow")] = QJsonObject{{QStringLiteral("used"), double(r.flashOverflow->used)},
                                                             {QStringLiteral("capacity"), double(r.flashOverflow->capacity)},
                                                             {QStringLiteral("excess"), double(r.flashOverflow->used - r.flashOverflow->capacity)}};
        }
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else {
        // Bytes are printed with no decimals and the percent with one: 1234 bytes at 3.76 becomes
        // "FLASH: 1234 bytes (3.8 %)".
        if (r.flash)
            out() << "FLASH: " << QString::number(r.flash->bytes, 'f', 0) << " bytes (" << QString::number(r.flash->percent, 'f', 1) << " %)\n";
        if (r.ram)
            out() << "RAM:   " << QString::number(r.ram->bytes, 'f', 0) << " bytes (" << QString::number(r.ram->percent, 'f', 1) << " %)\n";
    }
    // Stdout is flushed before the failure line goes to stderr, so the result comes before it.
    out().flush();
    // Exit status is 1 in JSON mode too, after the JSON with "failed": true has been printed.
    if (r.failed) {
        err() << "torvane-cli: the build failed" << (r.error.isEmpty() ? QString() : QStringLiteral(": ") + r.error) << "\n";
        return 1;
    }
    return 0;
}

