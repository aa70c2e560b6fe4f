#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

// Every setting of the workbench in one typed table: where it lives, its section and key, its
// type and default. Reads take the default on any failure; writes happen at once.
enum class Setting {
    Pexp, Pcon, Utf8Encode, FloatSupport, MasterPuttySpeed, WarnAsError, Comfbeg, AddTvVersion,
    Skin, DarkStyle, SelT10Toolchain, OpenFolder, CreateProject, ShowUserButtons, ZipDir,
    DownloadServer, WifiPassword, IniCodePage,
    UpdRestart, WifiIpPort, WifiName, Baudrate, Comport, OpenExtEdFolder,
    Voice, CodeFolding, FWprefixes, FontSize, DefaultMcu, DefaultFCpu, AutoOpenLastProj, LastOpened,
    AuthorName, ExtEditor, ComportIdentity,
    WifiBroadcast, WifiCustomerId, VerifyUpload, MonitorScrollbackLines, CompileCache,
};

struct SettingDef {
    enum Store { Registry, FormStore, SettingsFile };
    enum Type { Bool, Int, String };
    Setting id;
    Store store;
    const char *section; // settings file only
    const char *key;
    Type type;
    QVariant def;
};

class Settings : public QObject
{
    Q_OBJECT
public:
    // iniFile: DataDir + "torvane.ini"; regKey: "\Software\Torvane"; storeKey: the form position
    // store's application key ("\Software\" + the executable's base name).
    Settings(QString iniFile, QString regKey, QString storeKey, QObject *parent = nullptr);

    static const QList<SettingDef> &table();
    static const SettingDef &definition(Setting id);

    const QString &iniFile() const { return m_iniFile; }
    const QString &storeKey() const { return m_storeKey; }

    bool boolValue(Setting id) const;
    int intValue(Setting id) const;
    QString stringValue(Setting id) const;
    QVariant value(Setting id) const;

    bool setValue(Setting id, const QVariant &value);

    // The preferences the user types in: why a value cannot be taken, or nothing. An author name
    // is one line (it goes into file headers); a clock is hertz in digits, above zero; an
    // external editor is a program that can be started.
    static QString authorNameProblem(const QString &name);
    static QString fCpuProblem(const QString &hz);
    static QString externalEditorProblem(const QString &path);

Q_SIGNALS:
    void changed(Setting id);

private:
    QString m_iniFile;
    QString m_regKey;
    QString m_storeKey;
};
