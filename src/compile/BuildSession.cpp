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
#include <QThread>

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
    connect(m_driver, &BuildDriver::console, this, &BuildSession::driverConsole);
    connect(m_driver, &BuildDriver::finished, this, &BuildSession::driverFinished);
}

BuildSession::~BuildSession()
{
    // A worker still running writes into this object, and the build's steps use the cache it
    // holds: both end before the members go.
    if (m_worker)
        m_worker->wait();
    delete m_driver;
}

void BuildSession::stop()
{
    if (!m_running)
        return;
    m_stopAsked = true;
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

bool BuildSession::start(const BuildOptions &options, QString *refused)
{
    if (!m_project->isOpen() || m_running) {
        if (refused)
            *refused = m_running ? QStringLiteral("a build is running") : QStringLiteral("no project is open");
        return false;
    }
    m_running = true;
    m_stopAsked = false;
    m_report = BuildReport();
    m_options = options;
    m_watch.start();
    Q_EMIT started();
    const QString dir = m_project->folder();
    m_number = QString::number(FirmwareStamp::IncrementBuildNumber(dir, &m_version));
    m_report.buildNumber = m_number;
    Q_EMIT buildNumberChanged();

    // Every build is a full one: nothing of an earlier build may end up in this image.
    const QString release = m_project->releaseFolder();
    if (QFileInfo::exists(release) || QFileInfo(release).isSymLink())
        deleteRelease(release);

    QString error;
    m_commands = compose(options, &error);
    Q_EMIT console(QStringLiteral("compiling process, please wait...\n\n"));
    if (!error.isEmpty()) {
        m_report.failed = true;
        m_report.error = error;
        Q_EMIT console(QStringLiteral("ERROR - ") + error + QLatin1Char('\n'));
        // Its end is reported as every end is: after this call.
        QMetaObject::invokeMethod(this, &BuildSession::complete, Qt::QueuedConnection);
        return true;
    }
    for (const QString &skipped : std::as_const(m_notSources))
        Q_EMIT console(QStringLiteral("not compiled (not a regular file): %1\n").arg(skipped));
    QString ccError;
    if (!writeCompileCommands(dir, options.binDir, m_commands, &ccError))
        Q_EMIT console(ccError + QLatin1Char('\n'));
    // avr-size names a chip it does not know "Unknown": the console names the project's.
    m_deviceRepaired = false;
    m_mcu = m_project->mcuName();
    m_cache.reset();
    m_cacheNote.clear();
    if (!options.compileCache || !CompileCache::available()) {
        startDriver();
        return true;
    }
    // Preparing the cache runs the compiler and reads the toolchain's files: a worker does it,
    // and the compiles start when it has ended.
    const QString binDir = options.binDir;
    const QString folder = options.compileCacheFolder.isEmpty() ? CompileCache::defaultFolder() : options.compileCacheFolder;
    const bool directLookup = options.directLookup;
    runInWorker([this, binDir, folder, directLookup] {
        m_cache = CompileCache::prepare(binDir, folder, &m_cacheNote);
        if (m_cache)
            m_cache->setDirectLookup(directLookup);
    }, &BuildSession::startDriver);
    return true;
}

void BuildSession::runInWorker(const std::function<void()> &work, void (BuildSession::*then)())
{
    m_worker.reset(QThread::create(work));
    connect(m_worker.get(), &QThread::finished, this, [this, then] {
        m_worker->wait();
        m_worker.reset();
        (this->*then)();
    }, Qt::QueuedConnection);
    m_worker->start();
}

void BuildSession::startDriver()
{
    m_driver->start(m_commands, m_options.binDir, m_project->folder(), m_options.warnAsError, m_cache ? &*m_cache : nullptr);
    // Stop came while the cache was prepared: the build ends as a stopped one.
    if (m_stopAsked)
        m_driver->stop();
}

void BuildSession::driverConsole(const QString &text)
{
    if (!m_running)
        return;
    QString t = text;
    if (!m_deviceRepaired)
        t = BuildOutput::RepairDeviceLine(text, m_mcu, &m_deviceRepaired);
    Q_EMIT console(t);
}

void BuildSession::driverFinished(const BuildDriver::Result &result)
{
    BuildDriver::Result r = result;
    if (r.cache.note.isEmpty())
        r.cache.note = m_cacheNote;
    m_report.compileCache = r.cache;
    if (const QString line = r.cache.consoleLine(); !line.isEmpty())
        Q_EMIT console(line + QLatin1Char('\n'));
    m_report.failed = r.failed;
    m_report.stopped = r.stopped;
    m_report.toolMissing = r.toolMissing;
    m_report.warnings = r.warnings;
    m_report.errors = r.errors;
    m_report.diagnostics = r.diagnostics;
    m_report.flash = r.flash;
    m_report.ram = r.ram;
    const BuildCommand *link = r.failed && FlashOverflow::Reported(r.diagnostics) ? FlashOverflow::LinkCommand(m_commands)
                                                                                  : nullptr;
    if (!link) {
        complete();
        return;
    }
    // The measuring link runs in a thread of its own; its figures come back with its end.
    const BuildCommand command = *link;
    const QString binDir = m_options.binDir;
    const QString dir = m_project->folder();
    runInWorker([this, command, binDir, dir] { m_report.flashOverflow = FlashOverflow::Measure(command, binDir, dir); },
                &BuildSession::complete);
}

void BuildSession::complete()
{
    BuildReport &report = m_report;
    const QString dir = m_project->folder();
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
    report.elapsedMs = m_watch.elapsed();
    m_cache.reset();
    m_running = false;
    // A copy: a receiver may start the next build, which begins a new report.
    const BuildReport done = report;
    Q_EMIT finished(done);
}
