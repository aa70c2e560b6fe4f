#include "TvFormSR.h"

#include "FileAssociation.h"
#include "IniFile.h"
#include "Paths.h"
#include "Registry.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcFormSR, "torvane.support.formsr")

TTvFormSR::TTvFormSR(QWidget *form) : QObject(form), FMasterForm(form)
{
    FMainAppRegKey = QStringLiteral("\\Software\\") + Paths::programBaseName();
    if (form)
        form->installEventFilter(this);
}

TTvFormSR::~TTvFormSR()
{
    if (FMasterForm)
        FMasterForm->removeEventFilter(this);
}

void TTvFormSR::setIniFileName(const QString &name)
{
    FIniFileName = name;
    FTypeIniName = name == QLatin1String(AppIniPlaceholder) ? asAppIniName : asCustom;
}

void TTvFormSR::setTypeIniName(TApplicationIniName t)
{
    FTypeIniName = t;
    if (t == asAppIniName)
        FIniFileName = QString::fromLatin1(AppIniPlaceholder);
}

QString TTvFormSR::resolvedIniFile() const
{
    if (FTypeIniName == asCustom)
        return FIniFileName;
    const QFileInfo exe(Paths::programPath());
    return exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
}

QString TTvFormSR::AppRegKey() const
{
    const QString form = FMasterForm ? FMasterForm->objectName() : QString();
    QString key = FMainAppRegKey + QLatin1Char('\\') + form;
    if (FTypeIniName == asCustom)
        key += QLatin1Char('_') + FIniFileName;
    return key;
}

bool TTvFormSR::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FMasterForm) {
        const auto type = event->type();
        if (type == QEvent::Show && !static_cast<QWidget *>(watched)->isMinimized())
            RestorePos();
        else if (type == QEvent::Hide && bPosCanSave)
            SavePos();
        else if (m_pullIn && (type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowActivate))
            pullIntoScreen();
    }
    return QObject::eventFilter(watched, event);
}

static QRect screenRect(QWidget *w)
{
    QScreen *s = w && w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// The desktop area (without panels) of the screen that holds most of `r`, else the primary one.
static QRect availableFor(const QRect &r)
{
    QScreen *best = QGuiApplication::screenAt(r.center());
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Moves `r` by as little as possible so that it lies inside `area` (its top-left corner wins
// when it is larger than the area: the title bar and the menu stay reachable).
static QPoint shiftInto(const QRect &r, const QRect &area)
{
    QPoint d;
    if (r.right() > area.right())
        d.rx() = area.right() - r.right();
    if (r.bottom() > area.bottom())
        d.ry() = area.bottom() - r.bottom();
    if (r.left() + d.x() < area.left())
        d.rx() = area.left() - r.left();
    if (r.top() + d.y() < area.top())
        d.ry() = area.top() - r.top();
    return d;
}

void TTvFormSR::pullIntoScreen()
{
    QWidget *w = FMasterForm;
    // Only once the window manager has put its frame round the window: the frame is what has
    // to stay on the screen.
    if (!w || !w->isVisible() || w->isMaximized() || w->frameGeometry() == w->geometry())
        return;
    QRect frame = w->frameGeometry();
    const QRect area = availableFor(frame);
    // A frame larger than the desktop area would leave its title bar or its far edge out of
    // reach wherever it stood: the window is made smaller first.
    const QSize margins = frame.size() - w->size();
    const QSize fit = w->size().boundedTo(area.size() - margins).expandedTo(w->minimumSize());
    const bool shrink = fit != w->size();
    if (shrink) {
        w->resize(fit);
        frame.setSize(fit + margins);
    }
    const QPoint d = shiftInto(frame, area);
    // The window manager may still be placing the window (a loaded machine delivers its
    // configure events late): the check stays armed until the frame is seen inside, with a
    // bound on the attempts for a manager that keeps putting it elsewhere.
    if ((d.isNull() && !shrink) || ++m_pullInTries > MaxPullInTries) {
        m_pullIn = false;
        return;
    }
    if (!d.isNull())
        w->move(frame.topLeft() + d);
}

void TTvFormSR::RestorePos()
{
    QWidget *w = FMasterForm;
    if (!w)
        return;
    bPosCanSave = true;
    const QRect scr = screenRect(w);
    int width = w->width(), height = w->height(), top = 0, left = 0;
    bool maximized = false;
    if (FUseRegistry) {
        const QString key = AppRegKey();
        maximized = RegReadInt(QStringLiteral("maximized"), 0, key) == 2;
        if (!FRestoreOnlyPosition) {
            width = RegReadInt(QStringLiteral("Width"), width, key);
            height = RegReadInt(QStringLiteral("Height"), height, key);
        }
        top = RegReadInt(QStringLiteral("Top"), (scr.height() - height) / 2, key);
        left = RegReadInt(QStringLiteral("Left"), (scr.width() - width) / 2, key);
    } else {
        const QString file = resolvedIniFile();
        const QString section = w->objectName();
        if (!FRestoreOnlyPosition) {
            width = IniReadInt(file, section, QStringLiteral("Width"), width);
            height = IniReadInt(file, section, QStringLiteral("Height"), height);
        }
        top = IniReadInt(file, section, QStringLiteral("Top"), (scr.height() - height) / 2);
        left = IniReadInt(file, section, QStringLiteral("Left"), (scr.width() - width) / 2);
    }
    if (FRestoreOnlyPosition) {
        width = w->width();
        height = w->height();
    }
    // Top and Left are the client area's corner, as SavePos writes them: placed with the
    // frame's corner instead, a window shown before its frame exists lands one title bar
    // lower or higher than it was, and creeps on every run.
    QRect place(left, top, width, height);
    // A size from a larger monitor is cut to this desktop, so the title bar and the menu are
    // on the screen (and that is what is saved next time).
    const QRect area = availableFor(place);
    place.setSize(place.size().boundedTo(area.size()).expandedTo(w->minimumSize()));
    place.translate(shiftInto(place, area));
    w->setGeometry(place);
    bWasReadPos = true;
    if (maximized) {
        // The stored place is the one the window had before it was maximised: set first, it is
        // where un-maximising brings the window back to.
        w->setWindowState(w->windowState() | Qt::WindowMaximized);
        return;
    }
    // The frame arrives later; if it then sticks out of the screen, the window is pulled in.
    m_pullIn = true;
    m_pullInTries = 0;
}

void TTvFormSR::SavePos()
{
    QWidget *w = FMasterForm;
    if (!w || !bWasReadPos)
        return;
    const int state = w->isMaximized() ? 2 : (w->isMinimized() ? 1 : 0);
    // A maximised or minimised window keeps the place it had before: the one it returns to.
    const QRect g = state == 0 || !w->normalGeometry().isValid() ? w->geometry() : w->normalGeometry();
    bool ok = true;
    if (FUseRegistry) {
        const QString key = AppRegKey();
        ok = RegWriteInt(QStringLiteral("maximized"), state, key) && RegWriteInt(QStringLiteral("Width"), g.width(), key)
             && RegWriteInt(QStringLiteral("Height"), g.height(), key) && RegWriteInt(QStringLiteral("Top"), g.y(), key)
             && RegWriteInt(QStringLiteral("Left"), g.x(), key);
    } else {
        const QString file = resolvedIniFile();
        const QString section = w->objectName();
        ok = IniWriteInt(file, section, QStringLiteral("Top"), g.y()) && IniWriteInt(file, section, QStringLiteral("Left"), g.x())
             && IniWriteInt(file, section, QStringLiteral("Width"), g.width())
             && IniWriteInt(file, section, QStringLiteral("Height"), g.height());
    }
    if (!ok)
        qCWarning(lcFormSR) << "could not save the position of" << w->objectName();
}

void TTvFormSR::ResetPos()
{
    QWidget *w = FMasterForm;
    if (!w)
        return;
    const QRect scr = screenRect(w);
    w->move(scr.width() / 2 - w->width() / 2, scr.height() / 2 - w->height() / 2);
    bWasReadPos = true;
}

bool TTvFormSR::ReadRegINI(const QString &key, bool def) const { return RegReadBool(key, def, FMainAppRegKey); }
QString TTvFormSR::ReadRegINI(const QString &key, const QString &def) const { return RegReadStr(key, def, FMainAppRegKey); }
int TTvFormSR::ReadRegINI(const QString &key, int def) const { return RegReadInt(key, def, FMainAppRegKey); }
bool TTvFormSR::SaveRegINI(const QString &key, bool value) { return RegWriteBool(key, value, FMainAppRegKey); }
bool TTvFormSR::SaveRegINI(const QString &key, const QString &value) { return RegWriteStr(key, value, FMainAppRegKey); }
bool TTvFormSR::SaveRegINI(const QString &key, int value) { return RegWriteInt(key, value, FMainAppRegKey); }

bool TTvFormSR::IsWindowsAdmin()
{
#ifdef Q_OS_WIN
    return false;
#else
    return geteuid() == 0;
#endif
}

QString TTvFormSR::runName() const
{
    if (!FCustomRunAppName.trimmed().isEmpty())
        return QFileInfo(FCustomRunAppName).completeBaseName();
    return Paths::programBaseName();
}

QString TTvFormSR::autostartEntryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
           + runName() + QStringLiteral(".desktop");
}

bool TTvFormSR::StartWithWindows() const
{
    return QFileInfo::exists(autostartEntryPath());
}

void TTvFormSR::setStartWithWindows(bool on)
{
    const QString entry = autostartEntryPath();
    if (!on) {
        QFile::remove(entry);
        return;
    }
    if (QFileInfo::exists(entry))
        return;
    const QString program = FCustomRunAppName.trimmed().isEmpty() ? Paths::programPath() : FCustomRunAppName;
    QString exec = DesktopExecLine(program);
    exec.chop(3); // no file argument
    QDir().mkpath(QFileInfo(entry).absolutePath());
    QSaveFile f(entry);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n").arg(runName(), exec).toUtf8());
    f.commit();
}
