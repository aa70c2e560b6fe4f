#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ConsoleOutput;
class ProjectSession;
class QPixmap;
class QToolBar;
class QWidget;
class Settings;

// The user buttons: a row of the user's own programs and documents, one click to start or open
// each, kept in the settings file and with the project file.
class UserButtonsBar : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        ConsoleOutput *console = nullptr;
        std::function<QString()> dataDir;      // where the terminal program is written
        std::function<QString()> settingsFile; // where the list is kept
    };
    UserButtonsBar(const Parts &parts, QWidget *window);

    void setSettings(Settings *settings) { m_settings = settings; }

    // The row as the list says, shown only when the user turned it on.
    void BuildUserToolbar();
    static bool GetIconFromFile(const QString &file, QPixmap *bitmap);
    // The list's dialog ("User buttons" in the Settings menu).
    void Userbuttons1Click();
    // Opens a user button's file: a program is started, a document goes to the desktop's opener.
    void OpenUserButton(const QString &path);

    QStringList UserButtonList;
    QToolBar *ubToolbar = nullptr;

private:
    Parts m_parts;
    QWidget *m_window;
    Settings *m_settings = nullptr;
    bool m_userButtonsShown = false;
};
