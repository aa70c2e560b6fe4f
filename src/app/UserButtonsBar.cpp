/*
 * Keeps a tool bar of user buttons, one per path in UserButtonList, each opening its path.
 * BuildUserToolbar rebuilds the row from the list; the dialog in Userbuttons1Click edits the list
 * in place, and the row is rebuilt and the project file rewritten after it closes. Failures are
 * written to the console, never raised.
 */
#include "UserButtonsBar.h"

#include "ConsoleOutput.h"
#include "ProjectSession.h"
#include "Settings.h"
#include "TfrmUserButtons.h"
#include "TvTools.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>

UserButtonsBar::UserButtonsBar(const Parts &parts, QWidget *window) : QObject(window), m_parts(parts), m_window(window)
{
    ubToolbar = new QToolBar(tr("User buttons"), window);
    ubToolbar->setObjectName(QStringLiteral("ubToolbar"));
    ubToolbar->setVisible(false);
}

bool UserButtonsBar::GetIconFromFile(const QString &file, QPixmap *bitmap)
{
    return DrawFileIcon(file, bitmap);
}

void UserButtonsBar::BuildUserToolbar()
{
    const bool show = m_settings->boolValue(Setting::ShowUserButtons);
    ubToolbar->setVisible(show);
    if (!show)
        return;
    // The old actions are collected first because clear only removes them from the bar; they are
    // deleted afterwards.
    const QList<QAction *> old = ubToolbar->actions();
    ubToolbar->clear();
    qDeleteAll(old);
    // The terminal program is always the first button, even after the user removed it.
    const QString terminal = m_parts.dataDir() + Paths::exeName(QStringLiteral("putty"));
    // The list itself is changed, so the terminal also reaches the saved list and the project
    // file.
    if (!UserButtonList.contains(terminal))
        UserButtonList.prepend(terminal);
    for (int i = 0; i < UserButtonList.size(); ++i) {
        const QString path = UserButtonList[i];
        auto *a = new QAction(ubToolbar);
        QPixmap px;
        // A path without an icon still gets a button, but with no tooltip and no click handler.
        if (GetIconFromFile(path, &px)) {
            a->setIcon(QIcon(px));
            a->setToolTip(path);
            connect(a, &QAction::triggered, this, [this, path] { OpenUserButton(path); });
        }
        ubToolbar->addAction(a);
        if (QWidget *b = ubToolbar->widgetForAction(a))
            b->setObjectName(QStringLiteral("bt") + QString::number(i));
    }
}

void UserButtonsBar::OpenUserButton(const QString &path)
{
    const QFileInfo fi(path);
    // A missing path is ignored without a console note.
    if (!fi.exists())
        return;
    // Started directly, never through a shell: the path is the program or its one argument.
    if (fi.isFile() && fi.isExecutable()) {
        // The program runs in its own folder as working directory.
        if (!QProcess::startDetached(path, {}, fi.absolutePath()))
            m_parts.console->note(tr("Cannot start %1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        m_parts.console->note(tr("No program opens %1: xdg-open is not installed.").arg(QDir::toNativeSeparators(path)));
        return;
    }
    if (!QProcess::startDetached(opener, {fi.absoluteFilePath()}))
        m_parts.console->note(tr("Cannot start %1 for %2").arg(opener, QDir::toNativeSeparators(path)));
}

void UserButtonsBar::Userbuttons1Click()
{
    // While the dialog is open, a second call returns at once instead of opening another one.
    if (m_userButtonsShown)
        return;
    m_userButtonsShown = true;
    const QString iniFile = m_parts.settingsFile();
    TfrmUserButtons dlg(m_settings, iniFile, &UserButtonList, m_window);
    connect(&dlg, &TfrmUserButtons::writeFailed, this, [this](const QString &file) {
        m_parts.console->note(tr("Cannot write the user buttons into %1").arg(QDir::toNativeSeparators(file)));
    });
    ShowDialog(&dlg);
    m_userButtonsShown = false;
    BuildUserToolbar();
    // The project file is written only when a project folder is set.
    if (!m_parts.project->folder().isEmpty() && !m_parts.project->writeProjectFile(iniFile, UserButtonList))
        m_parts.console->note(tr("Cannot write the project file of %1").arg(QDir::toNativeSeparators(m_parts.project->folder())));
}
