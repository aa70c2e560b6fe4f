/*
 * Formats editor text by running astyle on a copy in a fresh temporary folder and reading the
 * rewritten copy back, and starts a chosen program detached on one file.
 */
#include "ExternalTools.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace ExternalTools {

FormatResult Format(const QString &text, const QString &astyle)
{
    FormatResult r;
    r.text = text;
    QString program = astyle;
    // A configured launcher that is empty, missing or not executable falls back to the astyle
    // found on PATH.
    if (program.isEmpty() || !QFileInfo(program).isExecutable())
        program = QStandardPaths::findExecutable(QStringLiteral("astyle"));
    if (program.isEmpty()) {
        r.error = QStringLiteral("the formatter (astyle) is not installed");
        return r;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        r.error = QStringLiteral("no temporary folder for the formatter");
        return r;
    }
    const QString scratch = dir.filePath(QStringLiteral("ftmp.c"));
    QFile f(scratch);
    const QByteArray bytes = text.toUtf8();
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        r.error = QStringLiteral("cannot write %1: %2").arg(scratch, f.errorString());
        return r;
    }
    f.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The option string is split on spaces into separate arguments, followed by the scratch file,
    // which astyle rewrites in place.
    p.start(program, QString::fromLatin1(AStyleOptions).split(QLatin1Char(' ')) << scratch);
    if (!p.waitForStarted(10000)) {
        r.error = QStringLiteral("%1 cannot start: %2").arg(program, p.errorString());
        return r;
    }
    // Waits up to 60 seconds; a run that times out is killed, and its merged output, stderr
    // included, becomes the error.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        r.error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()).trimmed());
        return r;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        r.error = QStringLiteral("cannot read %1 back").arg(scratch);
        return r;
    }
    r.text = QString::fromUtf8(f.readAll());
    r.ok = true;
    return r;
}

// error must point to a string. The program runs in the caller's working folder and is not waited
// for.
bool OpenWith(const QString &program, const QString &file, QString *error)
{
    if (program.trimmed().isEmpty() || !QFileInfo(program).isExecutable()) {
        *error = QStringLiteral("%1 is not a program").arg(program);
        return false;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {file}, QString(), &pid)) {
        *error = QStringLiteral("%1 cannot start").arg(program);
        return false;
    }
    return true;
}

} // namespace ExternalTools
