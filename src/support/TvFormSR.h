#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// Keeps a window's size and place between runs: restores them when the window is shown, saves
// them when it goes away (the window hides before it is destroyed, and that is where the
// geometry is still valid). Also reads and writes single values under the application's key,
// and puts the program into or out of the desktop's autostart list.
class TTvFormSR : public QObject
{
    Q_OBJECT
public:
    enum TApplicationIniName { asAppIniName, asCustom };
    static constexpr const char *AppIniPlaceholder = "[ApplicationExeName.ini]";

    explicit TTvFormSR(QWidget *form);
    ~TTvFormSR() override;

    bool RestoreOnlyPosition() const { return FRestoreOnlyPosition; }
    void setRestoreOnlyPosition(bool v) { FRestoreOnlyPosition = v; }
    bool UseRegistry() const { return FUseRegistry; }
    void setUseRegistry(bool v) { FUseRegistry = v; }
    QString IniFileName() const { return FIniFileName; }
    void setIniFileName(const QString &name);
    TApplicationIniName TypeIniName() const { return FTypeIniName; }
    void setTypeIniName(TApplicationIniName t);
    QString CustomRunAppName() const { return FCustomRunAppName; }
    void setCustomRunAppName(const QString &v) { FCustomRunAppName = v; }
    QString Version() const { return FVersion; }

    bool StartWithWindows() const;
    void setStartWithWindows(bool on);
    static bool IsWindowsAdmin();

    void RestorePos();
    void SavePos();
    void ResetPos();

    bool ReadRegINI(const QString &key, bool def) const;
    QString ReadRegINI(const QString &key, const QString &def) const;
    QString ReadRegINI(const QString &key, const char *def) const { return ReadRegINI(key, QString::fromUtf8(def)); }
    int ReadRegINI(const QString &key, int def) const;
    bool SaveRegINI(const QString &key, bool value);
    bool SaveRegINI(const QString &key, const QString &value);
    bool SaveRegINI(const QString &key, const char *value) { return SaveRegINI(key, QString::fromUtf8(value)); }
    bool SaveRegINI(const QString &key, int value);

    // "\Software\" + the executable's base name, and that + "\" + the window's name.
    QString MainAppRegKey() const { return FMainAppRegKey; }
    QString AppRegKey() const;
    // The autostart entry that StartWithWindows manages.
    QString autostartEntryPath() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString resolvedIniFile() const;
    void pullIntoScreen();
    QString runName() const;

    QString FIniFileName = QString::fromLatin1(AppIniPlaceholder);
    TApplicationIniName FTypeIniName = asAppIniName;
    QPointer<QWidget> FMasterForm;
    bool FUseRegistry = true;
    QString FCustomRunAppName;
    QString FMainAppRegKey;
    bool bWasReadPos = false;
    bool FRestoreOnlyPosition = false;
    QString FVersion = QStringLiteral("1.3");
    bool bPosCanSave = false;
    bool m_pullIn = false; // restored: check the frame against the screen once it exists
    int m_pullInTries = 0;
    static constexpr int MaxPullInTries = 8;
};
