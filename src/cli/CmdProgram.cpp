// torvane-cli check and upload: the programmer row --programmer names, driven as the target bar
// drives it.
#include "Commands.h"
#include "ProgrammerRow.h"

#include "AvrDudeSession.h"
#include "AvrDudeTarget.h"
#include "BootTypes.h"
#include "CliProject.h"
#include "HardwareArbiter.h"
#include "IniFile.h"
#include "OutputLines.h"
#include "Paths.h"
#include "ProgrammerTable.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TvBootTarget.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace {

int runBootloader(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json)
{
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty())
        return refuse(json, QStringLiteral("--port is missing"));
    // The window (or another torvane-cli) may be using the port: the target asks the arbiter and
    // is refused, nothing sent.
    HardwareArbiter arbiter;
    TTvBootload client;
    TvBootSerialTarget target(&client, &arbiter);
    ChipTarget::Job job;
    job.row = p.value(QStringLiteral("programmer"));
    job.port = port;
    job.baud = p.value(QStringLiteral("baud"));
    QString expectedChip;
    if (upload) {
        job.hexFile = p.value(QStringLiteral("hex"));
        if (job.hexFile.isEmpty()) {
            ProjectSession project;
            QString error;
            if (!openProject(project, projectArg, false, &error))
                return refuse(json, error);
            job.hexFile = project.productPath(QStringLiteral("hex"));
            expectedChip = project.mcuName();
        }
    }
    QEventLoop loop;
    QString lastStatus;
    int lastCode = 0;
    bool uploaded = false;
    int endStatus = -1;
    TBLSINFO info;
    // The progress line is ended before anything else is printed below it.
    bool progressOpen = false;
    auto endProgressLine = [&] {
        if (std::exchange(progressOpen, false))
            err() << "\n";
    };
    bool statusPrinted = false;
    client.OnStatus = [&](const QString &text, int code) {
        endProgressLine();
        lastStatus = text;
        lastCode = code;
        statusPrinted = !text.isEmpty();
        err() << text << "\n";
        err().flush();
    };
    client.OnInfoBLS = [&](const TBLSINFO &i, TMBaction, bool &stop) {
        info = i;
        // The image was built for the project's chip: a bootloader on another chip gets nothing.
        stop = !expectedChip.isEmpty() && i.Microcontroller.compare(expectedChip, Qt::CaseInsensitive) != 0;
        if (!json)
            out() << "Bootloader: " << i.Microcontroller << ", page " << i.PageSize << " bytes, boot section at "
                  << i.BLSAddress << ", F_CPU " << i.F_CPU << ", version " << i.BLSVer << "\n";
    };
    client.OnUploadStart = [](int size) { err() << "upload of " << size << " bytes\n"; };
    client.OnUploadProgress = [&](const QString &time, int progress) {
        err() << "\r" << progress << " %  " << time;
        err().flush();
        progressOpen = true;
    };
    client.OnUploadOK = [&] {
        uploaded = true;
        endProgressLine();
    };
    client.OnActionEnd = [&](TMBaction, int status) { endStatus = status; };
    // The job ends after the worker's last report, or at once when it was refused.
    bool ended = false;
    QString refusal;
    QObject::connect(&target, &ChipTarget::finished, [&](ChipTarget::Action, bool, const QString &description) {
        ended = true;
        refusal = description;
        loop.quit();
    });
    if (upload)
        target.upload(job);
    else
        target.check(job);
    // The reason was printed as it came: said once, not repeated.
    auto failure = [&] {
        endProgressLine();
        if (!statusPrinted)
            err() << "torvane-cli: " << (lastStatus.isEmpty() ? QStringLiteral("the bootloader did not answer") : lastStatus) << "\n";
        return 1;
    };
    switch (target.refusal()) {
    case ChipTarget::Refusal::None:
        break;
    case ChipTarget::Refusal::NoImage:
        return refuse(json, QStringLiteral("cannot read ") + QDir::toNativeSeparators(job.hexFile));
    case ChipTarget::Refusal::BadImage:
        return refuse(json, QDir::toNativeSeparators(job.hexFile) + QStringLiteral(": ") + target.loadError());
    case ChipTarget::Refusal::HardwareInUse:
        return refuse(json, refusal);
    default:
        if (json)
            printJsonError(lastStatus.isEmpty() ? QStringLiteral("the bootloader did not answer") : lastStatus);
        return failure();
    }
    if (!ended)
        loop.exec();
    endProgressLine();
    const bool ok = endStatus == 0 && (!upload || uploaded);
    if (json) {
        QJsonObject o{{QStringLiteral("ok"), ok},
                      {QStringLiteral("status"), lastStatus},
                      {QStringLiteral("code"), lastCode},
                      {QStringLiteral("chip"), info.Microcontroller},
                      {QStringLiteral("pageSize"), info.PageSize},
                      {QStringLiteral("bootAddress"), info.BLSAddress},
                      {QStringLiteral("fCpu"), info.F_CPU},
                      {QStringLiteral("version"), info.BLSVer}};
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else if (ok && upload) {
        out() << "Upload done\n";
    }
    out().flush();
    if (!ok)
        return failure();
    return 0;
}

// Upload and chip check through avrdude (USBasp, FT232R), as F9 and the chip check run them.
int runAvrDude(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json)
{
    const QString programmer = p.value(QStringLiteral("programmer"));
    const ProgrammerTable::Row *row = ProgrammerTable::find(programmer);
    // A USBasp is found on USB and an FT232R through its FTDI chip: a port given for either would
    // be ignored, and the write would go elsewhere than the user said.
    if (p.isSet(QStringLiteral("port")))
        return refuse(json, QStringLiteral("--port does not apply to ") + programmer + QStringLiteral(" (") + row->foundBy + QLatin1Char(')'));
    ProjectSession project;
    QString openError;
    // The project gives the chip; a folder that is no project is not opened (nothing is written).
    const bool haveProject = openProject(project, projectArg, false, &openError);
    // A project file that was refused (damaged, not Torvane's) names no chip to trust: nothing
    // goes to the programmer.
    if (!haveProject && ProjectFile::isProject(projectFolder(projectArg)))
        return refuse(json, openError);
    ChipTarget::Job job;
    job.row = programmer;
    bool speedOk = false;
    job.speedRow = p.value(QStringLiteral("speed")).toInt(&speedOk);
    if (!p.isSet(QStringLiteral("speed")))
        job.speedRow = row->boxDefault;
    else if (!speedOk)
        return refuse(json, QStringLiteral("--speed is a row number"));
    job.mcuName = haveProject ? project.mcuName() : QString();
    const QString dataDir = Paths::dataDir();
    QDir().mkpath(dataDir + QStringLiteral("avrdude/"));
    job.toolDir = dataDir + QStringLiteral("avrdude/");
    // The window's "Verify after upload".
    job.verify = IniReadBool(dataDir + QStringLiteral("torvane.ini"), QStringLiteral("Project"), QStringLiteral("verify_upload"), true);
    TTvAvrDude runner;
    AvrDudeSession session(&runner);
    HardwareArbiter arbiter;
    session.setArbiter(&arbiter);
    AvrDudeTarget target(&session, &arbiter);
    QEventLoop loop;
    bool ok = false;
    QString description;
    // avrdude's output comes in reads of any size: printed as whole lines, the way the window's
    // console shows it.
    LineSplitter lines;
    bool progressShown = false;
    int lastPercent = -1;
    auto console = [json]() -> QTextStream & { return json ? err() : out(); };
    auto endProgressLine = [&] {
        if (progressShown)
            err() << "\n";
        progressShown = false;
    };
    auto printLines = [&](const QStringList &whole) {
        if (whole.isEmpty())
            return;
        endProgressLine();
        for (const QString &l : whole)
            console() << l << "\n";
        console().flush();
    };
    QObject::connect(&session, &AvrDudeSession::consoleAdd, [&](const QString &t) { printLines(lines.feed(t)); });
    // A check that printed why it found nothing does not say it a second time at the end.
    bool errorPrinted = false;
    QObject::connect(&session, &AvrDudeSession::consoleSet, [&](const QString &t) {
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        printLines({t});
        errorPrinted = errorPrinted || t.startsWith(QLatin1String("ERROR"));
    });
    // Progress only goes up: the window puts its bar back to 0 after a failure, which a
    // terminal would show as a stray "0 %".
    QObject::connect(&session, &AvrDudeSession::progress, [&](int percent) {
        if (percent <= qMax(lastPercent, 0))
            return;
        lastPercent = percent;
        err() << "\r" << percent << " %";
        err().flush();
        progressShown = true;
    });
    QObject::connect(&session, &AvrDudeSession::messageBox, [](const QString &text, const QString &caption) {
        err() << caption << ": " << text << "\n";
    });
    bool started = false, ended = false;
    QObject::connect(&target, &ChipTarget::started, [&] { started = true; });
    QObject::connect(&target, &ChipTarget::finished, [&](ChipTarget::Action, bool good, const QString &text) {
        ok = good;
        description = text;
        ended = true;
        loop.quit();
    });
    QString chip;
    if (upload) {
        job.hexFile = p.value(QStringLiteral("hex"));
        if (job.hexFile.isEmpty()) {
            if (!haveProject)
                return refuse(json, openError);
            job.hexFile = project.productPath(QStringLiteral("hex"));
        }
        if (job.mcuName.isEmpty())
            return refuse(json, haveProject || openError.isEmpty() ? QStringLiteral("the chip is unknown: upload from a project folder")
                                                                   : openError);
        target.upload(job);
        if (!started) {
            if (const QString rest = lines.finish(); !rest.isEmpty())
                printLines({rest});
            return 1;
        }
        if (!ended)
            loop.exec();
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        endProgressLine();
    } else {
        target.check(job);
        if (!ended)
            loop.exec();
        chip = description;
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        ok = !chip.isEmpty();
        description = ok ? chip : QStringLiteral("no microcontroller detected");
    }
    if (json) {
        QJsonObject o{{QStringLiteral("ok"), ok}, {QStringLiteral("status"), description}};
        if (!upload)
            o[QStringLiteral("chip")] = chip;
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else if (!upload && ok) {
        out() << "Chip: " << chip << "\n";
    } else if (upload && ok) {
        out() << "Upload done\n";
    }
    out().flush();
    if (!ok) {
        if (upload || !errorPrinted)
            err() << "torvane-cli: " << description << "\n";
        return 1;
    }
    return 0;
}

} // namespace

// The row's implementation on this side of the window; a row without one says why.
int runProgrammerRow(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json)
{
    const QString programmer = p.value(QStringLiteral("programmer"));
    const ProgrammerTable::Row *row = ProgrammerTable::find(programmer);
    if (!row) {
        err() << "torvane-cli: no programmer \"" << programmer << "\" (ZRB-USBASP, ZRB-FT232R, TvBoot RS232, TvBoot WiFi)\n";
        return 1;
    }
    if (!row->headless.isEmpty()) {
        err() << "torvane-cli: " << row->headless << "\n";
        return 1;
    }
    return row->kind == ProgrammerTable::Kind::AvrDude ? runAvrDude(upload, p, projectArg, json)
                                                       : runBootloader(upload, p, projectArg, json);
}

