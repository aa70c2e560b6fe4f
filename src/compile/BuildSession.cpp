#include "BuildSession.h"

#include "BuildDriver.h"
#include "BuildOutput.h"
#include "FileRead.h"
#include "FirmwareStamp.h"
#include "IniFile.h"
#include "Paths.h"
#include "ProjectFile.h"
#include "ProjectSession.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>

namespace {
// The system's long time format without its time zone.
QString longTime(const QTime &t)
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(t, format.trimmed());
}

// A linked Release folder is unlinked, not emptied: its target is not the project's.
void deleteRelease(const QString &folder)
{
    if (QFileInfo(folder).isSymLink()) {
        QFile::remove(folder);
        return;
    }
    QDir(folder).removeRecursively();
}
} // namespace

BuildSession::BuildSession(ProjectSession *project, QObject *parent)
    : QObject(parent), m_project(project), m_driver(new BuildDriver(this))
{
    connect(m_driver, &BuildDriver::progress, this, &BuildSession::progress);
}

BuildSession::~BuildSession() = default;

void BuildSession::stop()
{
    m_driver->stop();
}

void BuildSession::setSilenceLimit(int ms)
{
    m_driver->setSilenceLimit(ms);
}

QList<BuildCommand> BuildSession::compose(const BuildOptions &options, QString *error)
{
    const QString dir = m_project->folder();
    const QString release = m_project->releaseFolder();
    // The object folders of the sources as the last reading of the folder knew them, so a
    // compile can write its .o and .d files. A folder that cannot take them fails here, with
    // the reason, rather than in every compile.
    if (!QDir().mkpath(release) || !QFileInfo(release).isWritable()) {
        *error = ProjectSession::isReadOnly(dir) ? ProjectSession::readOnlyText(dir)
                                                 : QStringLiteral("cannot write %1").arg(QDir::toNativeSeparators(release));
        return {};
    }
    for (const QString &sub : m_project->files().ProjectSubfolders)
        QDir().mkpath(JoinProjectPath(release, sub));
    m_project->writeProjectFile(options.settingsFile, options.userButtons);
    m_project->rescan();
    for (const QString &sub : m_project->files().ProjectSubfolders)
        QDir().mkpath(JoinProjectPath(release, sub));

    const QDateTime now = QDateTime::currentDateTime();
    m_time = longTime(now.time());
    m_date = QLocale::system().toString(now.date(), QLocale::ShortFormat);
    // The stamp carries the version and number of this run's latest build start; before the
    // first build of a run it is left alone.
    const QString stamp = FirmwareStamp::sourcePath(dir);
    if (!m_version.isEmpty() && QFileInfo::exists(stamp)) {
        Q_EMIT stampAboutToChange(stamp);
        FirmwareStamp::RefreshStamp(dir, {m_version, m_number, m_date, m_time, options.fwPrefixes});
        Q_EMIT stampChanged(stamp);
    }

    BuildInputs in;
    // Only a regular file is compiled: a FIFO, a socket or a device named like a source would
    // keep the compiler waiting (or reading) for ever. It stays listed in the tree.
    m_notSources.clear();
    for (const auto &source : m_project->files().SourceFiles) {
        if (FileRead::stampOf(JoinProjectPath(dir, source.first)))
            in.sourceFiles << source;
        else
            m_notSources << source.first;
    }
    in.excludedFiles = m_project->excludedFiles();
    in.mcuName = m_project->mcuName();
    in.fCpu = m_project->fCpu();
    in.blsAddress = m_project->blsAddress();
    in.projectName = m_project->name();
    in.floatSupport = options.floatSupport;
    return BuildCommands::Compose(in, error);
}

bool BuildSession::clean(QString *error)
{
    if (!m_project->isOpen() || m_running) {
        *error = m_running ? QStringLiteral("a build is running") : QStringLiteral("no project is open");
        return false;
    }
    const QString release = m_project->releaseFolder();
    const QFileInfo fi(release);
    if (fi.isSymLink()) {
        if (QFile::remove(release))
            return true;
    } else if (!fi.exists()) {
        return true;
    } else if (fi.isDir()) {
        // The folder stays, empty: only what the builds put into it goes.
        bool ok = true;
        const QDir dir(release);
        for (const QFileInfo &e : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            if (e.isDir() && !e.isSymLink())
                ok = QDir(e.filePath()).removeRecursively() && ok;
            else
                ok = QFile::remove(e.filePath()) && ok;
        }
        if (ok)
            return true;
    }
    const QString dir = m_project->folder();
    *error = ProjectSession::isReadOnly(dir) || ProjectSession::isReadOnly(release)
                 ? ProjectSession::readOnlyText(dir)
                 : QStringLiteral("cannot empty %1").arg(QDir::toNativeSeparators(release));
    return false;
}

bool BuildSession::writeCompileCommands(const QString &projectDir, const QString &binDir, const QList<BuildCommand> &commands,
                                        QString *error)
{
    QJsonArray entries;
    for (const BuildCommand &c : commands) {
        if (c.tool != QLatin1String("avr-gcc") || !c.args.contains(QStringLiteral("-c")))
            continue;
        QJsonArray arguments{binDir + Paths::exeName(c.tool)};
        for (const QString &a : c.args)
            arguments.append(a);
        entries.append(QJsonObject{{QStringLiteral("directory"), projectDir},
                                   {QStringLiteral("arguments"), arguments},
                                   {QStringLiteral("file"), c.args.last()}});
    }
    QSaveFile f(projectDir + QStringLiteral("/compile_commands.json"));
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(entries).toJson(QJsonDocument::Indented)) < 0 || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(f.fileName()), f.errorString());
        return false;
    }
    return true;
}

BuildReport BuildSession::build(const BuildOptions &options)
{
    BuildReport report;
    if (!m_project->isOpen() || m_running) {
        report.failed = true;
        report.error = m_running ? QStringLiteral("a build is running") : QStringLiteral("no project is open");
        return report;
    }
    m_running = true;
    QElapsedTimer watch;
    watch.start();
    Q_EMIT started();
    const QString dir = m_project->folder();
    m_number = QString::number(FirmwareStamp::IncrementBuildNumber(dir, &m_version));
    report.buildNumber = m_number;
    Q_EMIT buildNumberChanged();

    // Every build is a full one: nothing of an earlier build may end up in this image.
    const QString release = m_project->releaseFolder();
    if (QFileInfo::exists(release) || QFileInfo(release).isSymLink())
        deleteRelease(release);

    QString error;
    const QList<BuildCommand> commands = compose(options, &error);
    Q_EMIT console(QStringLiteral("compiling process, please wait...\n\n"));
    if (!error.isEmpty()) {
        report.failed = true;
        report.error = error;
        Q_EMIT console(QStringLiteral("ERROR - ") + error + QLatin1Char('\n'));
    } else {
        for (const QString &skipped : std::as_const(m_notSources))
            Q_EMIT console(QStringLiteral("not compiled (not a regular file): %1\n").arg(skipped));
        QString ccError;
        if (!writeCompileCommands(dir, options.binDir, commands, &ccError))
            Q_EMIT console(ccError + QLatin1Char('\n'));
        // avr-size names a chip it does not know "Unknown": the console names the project's.
        bool repaired = false;
        const QString mcu = m_project->mcuName();
        const auto connection = connect(m_driver, &BuildDriver::console, this, [this, &repaired, &mcu](const QString &text) {
            QString t = text;
            if (!repaired)
                t = BuildOutput::RepairDeviceLine(text, mcu, &repaired);
            Q_EMIT console(t);
        });
        std::optional<CompileCache> cache;
        QString cacheNote;
        if (options.compileCache && CompileCache::available()) {
            cache = CompileCache::prepare(options.binDir,
                                          options.compileCacheFolder.isEmpty() ? CompileCache::defaultFolder()
                                                                               : options.compileCacheFolder,
                                          &cacheNote);
            if (cache)
                cache->setDirectLookup(options.directLookup);
        }
        BuildDriver::Result r = m_driver->run(commands, options.binDir, dir, options.warnAsError, cache ? &*cache : nullptr);
        disconnect(connection);
        if (r.cache.note.isEmpty())
            r.cache.note = cacheNote;
        report.compileCache = r.cache;
        if (const QString line = r.cache.consoleLine(); !line.isEmpty())
            Q_EMIT console(line + QLatin1Char('\n'));
        report.failed = r.failed;
        report.stopped = r.stopped;
        report.toolMissing = r.toolMissing;
        report.warnings = r.warnings;
        report.errors = r.errors;
        report.diagnostics = r.diagnostics;
        report.flash = r.flash;
        report.ram = r.ram;
        if (r.failed && FlashOverflow::Reported(r.diagnostics)) {
            if (const BuildCommand *link = FlashOverflow::LinkCommand(commands))
                report.flashOverflow = FlashOverflow::Measure(*link, options.binDir, dir);
        }
    }
    // A failed build made no image: it does not count.
    if (report.failed) {
        FirmwareStamp::DecrementBuildNumber(dir);
        Q_EMIT buildNumberChanged();
    }
    if (report.flash) {
        report.uploadAllowed = report.flash->bytes > 0;
        const QString file = ProjectFile::path(dir);
        const int number = IniReadInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), 0);
        if (report.uploadAllowed) {
            IniWriteStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildTime"), m_time);
            IniWriteStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildDate"), m_date);
        }
        IniWriteInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), number);
        Q_EMIT buildNumberChanged();
    }
    if (report.failed) {
        if (const auto first = BuildOutput::LocateFirstError(report.diagnostics)) {
            for (const Diagnostic &d : report.diagnostics) {
                if (d.kind != Diagnostic::Kind::Note && d.file == first->file && d.line == first->line) {
                    report.first = d;
                    break;
                }
            }
            // A program too big for the chip says how big, rather than a bare "ERROR".
            const QString summary = report.flashOverflow ? FlashOverflow::Text(*report.flashOverflow) : first->summary;
            Q_EMIT console(QStringLiteral("----------------\n") + summary + QLatin1Char('\n'));
        }
        if (report.toolMissing)
            Q_EMIT console(QStringLiteral("----------------\nERROR - missing Atmel toolchain or bad path for toolchain\n"));
    }
    for (const char *ext : {"hex", "bin", "eep", "elf", "lss", "map"}) {
        const QString p = m_project->productPath(QString::fromLatin1(ext));
        if (QFileInfo::exists(p))
            report.products << p;
    }
    report.elapsedMs = watch.elapsed();
    m_running = false;
    Q_EMIT finished(report);
    return report;
}
