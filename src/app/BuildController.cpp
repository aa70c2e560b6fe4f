/*
 * Runs one build at a time for the window and restores the window when it ends. build() snapshots
 * the window's options, disables the held actions, saves every tab and asks the session to start.
 * When the session emits finished, ended() shows the report, refreshes the explorer, calls
 * release() to give the window back, emits finished and may start the upload. release() is also
 * called directly when saving or starting fails, and it restores held actions by index from what
 * build() recorded.
 */
#include "BuildController.h"

#include "ConsolePane.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "ExplorerPane.h"
#include "ProjectSession.h"
#include "ProgressPanel.h"
#include "TargetBar.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>

BuildController::BuildController(const Parts &parts, QObject *parent) : QObject(parent), m_parts(parts)
{
    BuildSession *session = m_parts.session;
    connect(session, &BuildSession::progress, this, [this](int position, int maximum) {
        // qMax keeps the range from being empty when the session reports a maximum of 0, giving
        // 0..1.
        m_parts.progress->setRange(0, qMax(1, maximum));
        m_parts.progress->setProgress(m_parts.progress->prefix(), position, m_parts.progress->suffix());
    });
    // The tab of tv_build.c must neither save its older text over the new stamp nor take the
    // write for an edit; the file watcher reloads it.
    connect(session, &BuildSession::stampAboutToChange, this, [this](const QString &path) {
        if (EditorTab *e = m_parts.editor->editorOf(path))
            e->changeState = -1;
    });
    // The write is done, so the open tab counts as unchanged again.
    connect(session, &BuildSession::stampChanged, this, [this](const QString &path) {
        if (EditorTab *e = m_parts.editor->editorOf(path))
            e->changeState = 0;
    });
    connect(session, &BuildSession::finished, this, &BuildController::ended);
}

BuildOptions BuildController::options() const
{
    BuildOptions o;
    o.binDir = m_parts.binDir();
    o.warnAsError = m_parts.warnAsError->isChecked();
    o.floatSupport = m_parts.floatSupport->isChecked();
    o.compileCache = m_parts.compileCache->isChecked();
    o.fwPrefixes = m_parts.fwPrefixes->isChecked();
    o.settingsFile = m_parts.settingsFile();
    o.userButtons = m_parts.userButtons();
    return o;
}

QList<BuildCommand> BuildController::compose(QString *error)
{
    return m_parts.session->compose(options(), error);
}

void BuildController::stop()
{
    m_parts.session->stop();
}

void BuildController::build(bool upload)
{
    if (m_parts.session->project()->folder().isEmpty())
        return;
    // A second request during a build is refused with a console note, so m_wasEnabled is never
    // overwritten while actions are held.
    if (m_running) {
        m_parts.console->note(tr("A build is running: wait for its end before starting another."));
        return;
    }
    m_upload = upload;
    ConsolePane *console = m_parts.console;
    ProgressPanel *progress = m_parts.progress;
    // The window stays live during the build; what would pull the project away under it
    // waits until the build ends.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_parts.editor->pauseWatcher(true);
    m_running = true;
    // Filled in the order of held; release() reads it back by index, so held must keep its size
    // until then.
    m_wasEnabled.clear();
    for (QAction *a : std::as_const(m_parts.held)) {
        m_wasEnabled << a->isEnabled();
        a->setEnabled(false);
    }
    m_parts.recent->setEnabled(false);
    // Stop (Escape) ends the build; afterwards it is the running hardware job's again.
    m_parts.stop->setEnabled(true);
    // Drops the previous build's elapsed-time suffix.
    progress->setProgress(progress->prefix(), progress->value(), QString());
    m_parts.target->setUploadEnabled(false);
    // Upload stays off until a report with flash set says otherwise.
    m_uploadAllowed = false;
    // Remembered so ended() can reselect it after the explorer reloads the folder.
    m_selected = m_parts.explorer->currentText();
    m_parts.editor->clearMarkers();
    // The tools read the files on disk: with a tab not saved they would build the older text
    // while the editor shows the new one, and report that as this build.
    QStringList notSaved;
    if (!m_parts.editor->SaveAllTabs(&notSaved)) {
        m_failed = true;
        m_last = BuildReport{};
        m_last.failed = true;
        m_last.error = tr("not saved: %1").arg(notSaved.join(QStringLiteral("; ")));
        progress->setProgress(QStringLiteral("build "), 0, QString());
        console->clear();
        console->addLine(QStringLiteral("The build did not start: a file could not be saved."));
        for (const QString &line : std::as_const(notSaved))
            console->addLine(QStringLiteral("  ") + line);
        console->setConsoleColour(Qt::red);
        // The failure is recorded in m_last, but finished is not emitted on this path.
        release();
        return;
    }
    console->clear();
    progress->setProgress(QStringLiteral("build "), 0, progress->suffix());
    m_failed = false;
    console->setConsoleColour(Qt::white);
    const BuildOptions o = options();
    // Kept for ended(), so ticking the option during the build does not change how this report is
    // shown.
    m_warnAsError = o.warnAsError;
    QString refused;
    // On refusal the session's message goes into m_last only; nothing is written to the console
    // here.
    if (!m_parts.session->start(o, &refused)) {
        m_failed = true;
        m_last = BuildReport{};
        m_last.failed = true;
        m_last.error = refused;
        release();
    }
}

void BuildController::ended(const BuildReport &report)
{
    // A report arriving when no build is running is ignored.
    if (!m_running)
        return;
    m_last = report;
    m_failed = report.failed;
    m_parts.console->ShowBuildReport(report, m_warnAsError);
    if (report.flash) {
        m_uploadAllowed = report.uploadAllowed;
        m_parts.target->setUploadEnabled(m_uploadAllowed);
    }
    if (m_failed)
        m_parts.editor->LocateFirstError(report.diagnostics);
    m_parts.explorer->ReadProjectFolder();
    if (!m_selected.isEmpty())
        m_parts.explorer->selectByText(m_selected);
    m_parts.progress->setProgress(QString(), m_parts.progress->value(),
                                  QStringLiteral("  [ ") + QLocale::system().toString(report.elapsedMs) + QStringLiteral(" ms ]"));
    // The window is given back before finished is emitted, so listeners see running() false, and
    // the upload starts only after that.
    release();
    Q_EMIT finished(report);
    if (m_upload && m_uploadAllowed)
        m_parts.target->AvrUploadExecute();
}

void BuildController::release()
{
    // Stop stays enabled only while the hardware job still needs it.
    m_parts.stop->setEnabled(m_parts.hardwareBusy());
    QApplication::restoreOverrideCursor();
    m_parts.editor->pauseWatcher(false);
    m_running = false;
    for (int i = 0; i < m_parts.held.size(); ++i)
        m_parts.held[i]->setEnabled(m_wasEnabled[i]);
    m_parts.recent->setEnabled(m_parts.recentEnabled());
}
