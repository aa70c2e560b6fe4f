#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class ConsoleOutput;
class ProjectSession;
class QAction;
class QMenu;
class QWidget;
class Settings;
enum class Setting;

// The Settings menu's preferences: the ticks, the author, the default chip and clock, the
// external editor, and the project's boot address ("as BLS section"). Each item shows its stored
// value and writes what the user chooses at once.
class PreferencesPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        ConsoleOutput *console = nullptr;
        std::function<QStringList()> chipNames;  // the target bar's chips, for "Default MCU"
        std::function<QStringList()> clockNames; // and its clocks, for "Default F_CPU"
    };
    PreferencesPane(const Parts &parts, QMenu *menu, QWidget *window);

    void setSettings(Settings *settings) { m_settings = settings; }
    // Shows the stored preferences in the items; loading never writes a value back.
    void load();

    // The values the rest of the window reads, as chosen.
    QString AuthorName;
    QString ExtEditorPath;
    QString DefaultMcu;
    QString DefaultFCpu;

    // "triggered" comes only from the user: each tick writes its setting then.
    QAction *mnuAutoOpen = nullptr, *mnuVoice = nullptr, *mnuVerifyUpload = nullptr, *mnuCompileCache = nullptr,
            *mnuUtf8 = nullptr, *mnuFloat = nullptr, *mnuWarnAsError = nullptr, *mnuCodeFolding = nullptr,
            *mnuFwPrefixes = nullptr, *mnuDarkTheme = nullptr;
    QAction *mnuAuthorItem = nullptr, *mnuExtEditor = nullptr, *mnuExtEditorItem = nullptr, *mnuDefaultMcuItem = nullptr,
            *mnuDefaultFCpuItem = nullptr, *mnuBlsAddress = nullptr, *mnuBlsDefault = nullptr;
    QMenu *mnuBls = nullptr;

    void AuthorClick();
    void DefaultMcuClick();
    void DefaultFCpuClick();
    void ChooseExternalEditor();
    void BlsAddressClick();
    void BlsDefaultClick();

Q_SIGNALS:
    void externalEditorChanged();

private:
    void store(Setting setting, const QString &value, const QString &what);

    Parts m_parts;
    QWidget *m_window;
    Settings *m_settings = nullptr;
};
