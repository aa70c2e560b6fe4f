/*
 * Holds one table that gives each Setting its store, section, key, type and default, and reads and
 * writes values through it. value and setValue look the id up with definition. SettingsFile rows
 * then go to the INI file, while the other two stores go to the registry: Registry rows under one
 * key path and FormStore rows under another. Reads return the row's default when nothing is
 * stored, and writes convert the value to the row's type and emit changed. The static checks at
 * the end vet text typed by the user before it is stored.
 */
#include "Settings.h"

#include "IniFile.h"
#include "Registry.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Folders the Windows build starts its dialogs in ("c:\"); elsewhere the home folder.
QString defaultFolder()
{
#ifdef Q_OS_WIN
    // The backslash is escaped, so the string is c: followed by one backslash.
    return QStringLiteral("c:\\");
#else
    return QDir::homePath();
#endif
}

// The section is empty for Registry and FormStore rows because only SettingsFile rows use it.
// Every folder default comes from one defaultFolder call made when the table is built.
// DownloadServer defaults to empty, which Downloader::start reports as no download server being
// set.
QList<SettingDef> makeTable()
{
    using S = SettingDef;
    const QString folder = defaultFolder();
    return {
        {Setting::Pexp, S::Registry, "", "pexp", S::Int, 200},
        {Setting::Pcon, S::Registry, "", "pcon", S::Int, 128},
        {Setting::Utf8Encode, S::Registry, "", "utf8encode", S::Bool, false},
        {Setting::FloatSupport, S::Registry, "", "float_support", S::Bool, false},
        {Setting::MasterPuttySpeed, S::Registry, "", "master_putty_speed", S::String, QStringLiteral("putty")},
        {Setting::WarnAsError, S::Registry, "", "warn_as_error", S::Bool, true},
        {Setting::Comfbeg, S::Registry, "", "comfbeg", S::Bool, true},
        {Setting::AddTvVersion, S::Registry, "", "AddTvVersion", S::Bool, true},
        {Setting::Skin, S::Registry, "", "skin", S::String, QStringLiteral("Windows")},
        {Setting::DarkStyle, S::Registry, "", "darkstyle", S::Bool, false},
        {Setting::SelT10Toolchain, S::Registry, "", "selT10toolchain", S::Bool, true},
        {Setting::OpenFolder, S::Registry, "", "openfolder", S::String, folder},
        {Setting::CreateProject, S::Registry, "", "createproject", S::String, folder},
        {Setting::ShowUserButtons, S::Registry, "", "showuserbuttons", S::Bool, false},
        {Setting::ZipDir, S::Registry, "", "zip_dir", S::String, folder},
        // Where the update check and the toolchain downloads go; empty means none is set.
        {Setting::DownloadServer, S::Registry, "", "download_server", S::String, QString()},
        // The WiFi modules' identification text; the modules ship with this one.
        {Setting::WifiPassword, S::Registry, "", "wifi_password", S::String, QStringLiteral("IB-M00NGKLRMPEIZM")},
        // Where the WiFi module search broadcasts, and the customer identifier an accepted serial
        // bridge reports (the same word is configured in every module).
        {Setting::WifiBroadcast, S::Registry, "", "wifi_broadcast", S::String, QStringLiteral("255.255.255.255")},
        {Setting::WifiCustomerId, S::Registry, "", "wifi_customer_id", S::String, QStringLiteral("TRVNE")},
        // The Windows code page of settings and project files that are not UTF-8 (files
        // written by the Windows build on a Polish system).
        {Setting::IniCodePage, S::Registry, "", "ini_codepage", S::String, QStringLiteral("Windows-1250")},
        // Lines the serial monitor keeps; older ones go, so a target that never stops printing
        // cannot fill the memory.
        {Setting::MonitorScrollbackLines, S::Registry, "", "monitor_scrollback", S::Int, 10000},
        {Setting::UpdRestart, S::FormStore, "", "upd_restart", S::Bool, false},
        {Setting::WifiIpPort, S::FormStore, "", "wifi_ip_port", S::String, QString()},
        {Setting::WifiName, S::FormStore, "", "wifi_name", S::String, QString()},
        {Setting::Baudrate, S::FormStore, "", "baudrate", S::String, QStringLiteral("9600")},
        {Setting::Comport, S::FormStore, "", "comport", S::String, QStringLiteral("COM1")},
        // The adapter behind `comport`, so the port is found again when it comes back under another name.
        {Setting::ComportIdentity, S::FormStore, "", "comport_identity", S::String, QString()},
        {Setting::OpenExtEdFolder, S::FormStore, "", "open_ext_ed_folder", S::String, folder},
        {Setting::Voice, S::SettingsFile, "Project", "voice", S::Bool, true},
        // avrdude reads back what it wrote; off gives the classic command line with "-V".
        {Setting::VerifyUpload, S::SettingsFile, "Project", "verify_upload", S::Bool, true},
        // Compiles go through ccache (when it is installed); every build still empties Release.
        {Setting::CompileCache, S::SettingsFile, "Project", "compile_cache", S::Bool, true},
        {Setting::CodeFolding, S::SettingsFile, "project", "CodeFolding", S::Bool, false},
        {Setting::FWprefixes, S::SettingsFile, "project", "FWprefixes", S::Bool, false},
        {Setting::FontSize, S::SettingsFile, "project", "fontsize", S::Int, 10},
        {Setting::DefaultMcu, S::SettingsFile, "project", "defaultmcu", S::String, QStringLiteral("ATmega8")},
        {Setting::DefaultFCpu, S::SettingsFile, "project", "defaultfcpu", S::String, QStringLiteral("8000000")},
        {Setting::AutoOpenLastProj, S::SettingsFile, "Project", "autopenlastproj", S::Bool, false},
        {Setting::LastOpened, S::SettingsFile, "Project", "lastopened", S::String, QString()},
        {Setting::AuthorName, S::SettingsFile, "author", "name", S::String, QStringLiteral("admin")},
        {Setting::ExtEditor, S::SettingsFile, "ext_editor", "exename", S::String, QString()},
    };
}

} // namespace

// The INI path serves SettingsFile rows, regKey serves Registry rows and storeKey serves FormStore
// rows.
Settings::Settings(QString iniFile, QString regKey, QString storeKey, QObject *parent)
    : QObject(parent), m_iniFile(std::move(iniFile)), m_regKey(std::move(regKey)), m_storeKey(std::move(storeKey))
{
}

const QList<SettingDef> &Settings::table()
{
    // A function-local static: built once on first use and shared by every instance.
    static const QList<SettingDef> t = makeTable();
    return t;
}

const SettingDef &Settings::definition(Setting id)
{
    const auto &t = table();
    // A linear search. Every Setting value must have a row, since reaching the end is undefined
    // behaviour through Q_UNREACHABLE.
    for (const SettingDef &s : t) {
        if (s.id == id)
            return s;
    }
    Q_UNREACHABLE();
}

QVariant Settings::value(Setting id) const
{
    const SettingDef &s = definition(id);
    // Keys and sections are stored in the table as Latin-1 literals.
    const QString key = QString::fromLatin1(s.key);
    const QString section = QString::fromLatin1(s.section);
    switch (s.store) {
    case SettingDef::SettingsFile:
        switch (s.type) {
        // The row's type picks the reader, so the result holds a bool, an int or a QString
        // matching the row.
        case SettingDef::Bool: return IniReadBool(m_iniFile, section, key, s.def.toBool());
        case SettingDef::Int: return IniReadInt(m_iniFile, section, key, s.def.toInt());
        case SettingDef::String: return IniReadStr(m_iniFile, section, key, s.def.toString());
        }
        break;
    case SettingDef::Registry:
    case SettingDef::FormStore: {
        // The two registry-backed stores differ only in their key path.
        const QString &path = s.store == SettingDef::Registry ? m_regKey : m_storeKey;
        switch (s.type) {
        case SettingDef::Bool: return RegReadBool(key, s.def.toBool(), path);
        case SettingDef::Int: return RegReadInt(key, s.def.toInt(), path);
        case SettingDef::String: return RegReadStr(key, s.def.toString(), path);
        }
        break;
    }
    }
    // Reached only when the store or type holds a value outside its enum.
    return s.def;
}

bool Settings::boolValue(Setting id) const { return value(id).toBool(); }
int Settings::intValue(Setting id) const { return value(id).toInt(); }
QString Settings::stringValue(Setting id) const { return value(id).toString(); }

// The value is converted to the row's type before writing: setValue(FontSize, "12") stores 12,
// while a non-numeric string stores 0 through toInt.
bool Settings::setValue(Setting id, const QVariant &value)
{
    const SettingDef &s = definition(id);
    const QString key = QString::fromLatin1(s.key);
    bool ok = false;
    if (s.store == SettingDef::SettingsFile) {
        const QString section = QString::fromLatin1(s.section);
        switch (s.type) {
        case SettingDef::Bool: ok = IniWriteBool(m_iniFile, section, key, value.toBool()); break;
        case SettingDef::Int: ok = IniWriteInt(m_iniFile, section, key, value.toInt()); break;
        case SettingDef::String: ok = IniWriteStr(m_iniFile, section, key, value.toString()); break;
        }
    } else {
        const QString &path = s.store == SettingDef::Registry ? m_regKey : m_storeKey;
        switch (s.type) {
        case SettingDef::Bool: ok = RegWriteBool(key, value.toBool(), path); break;
        case SettingDef::Int: ok = RegWriteInt(key, value.toInt(), path); break;
        case SettingDef::String: ok = RegWriteStr(key, value.toString(), path); break;
        }
    }
    // Emitted whether or not the write succeeded; the return value carries the outcome.
    Q_EMIT changed(id);
    return ok;
}

QString Settings::authorNameProblem(const QString &name)
{
    // Only line breaks are refused; an empty name passes.
    if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
        return QStringLiteral("The author name must be one line !  ");
    return QString();
}

QString Settings::fCpuProblem(const QString &hz)
{
    bool ok = false;
    // Requiring a leading digit refuses signs and leading spaces. toULongLong then refuses
    // trailing text such as "8MHz" and values above 2^64−1, and the > 0 test refuses "0".
    // "8000000" passes.
    if (!hz.isEmpty() && hz[0].isDigit() && hz.toULongLong(&ok) > 0 && ok)
        return QString();
    return QStringLiteral("F_CPU must be a frequency in Hz, for example 8000000 !  ");
}

QString Settings::externalEditorProblem(const QString &path)
{
    const QFileInfo fi(path);
    // The path must name an existing regular file with execute permission; a folder fails even
    // with execute bits set.
    if (fi.isFile() && fi.isExecutable())
        return QString();
    // The message ends with the path in the platform's separators, after a CR LF.
    return QStringLiteral("This is not a program that can be started:\r\n") + QDir::toNativeSeparators(path);
}
