/*
 * Writes and maintains the firmware version stamp. generate() lays down tv_build.c and tv_build.h
 * from fixed templates, asking before replacing either file. RefreshStamp() later patches only the
 * four PROGMEM string lines of tv_build.c with the current version, number, date and time. The
 * build counter and version live in the project file's [TvVersion] section: IncrementBuildNumber
 * and DecrementBuildNumber adjust the counter around a build, and FwLabel reads the section for
 * display. No state is kept in memory; the files are the only state shared between calls.
 */
#include "FirmwareStamp.h"

#include "CodePage.h"
#include "FileRead.h"
#include "IniFile.h"
#include "ProjectFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <tuple>

// The four PROGMEM declarations are what RefreshStamp later finds by their text up to the opening
// quote, so changing their spelling here would leave them unrecognised.
QStringList FirmwareStamp::sourceLines()
{
    return {
        QStringLiteral("#include <avr/io.h>"),
        QStringLiteral("#include <avr/pgmspace.h>"),
        QString(),
        QStringLiteral("#include \"tv_build.h\""),
        QString(),
        QStringLiteral("/* -------------- INSTRUKCJA UŻYCIA --------------------------"),
        QStringLiteral("  jeśli chcesz używać opcji TvBuild w Torvane "),
        QStringLiteral("  zainkluduj do dowolnego pliku projektu \"tv_build.h\" po to "),
        QStringLiteral("  aby móc korzystać ze stringów zdefiniowanych poniżej"),
        QStringLiteral("  -------------- przykład: --------------"),
        QStringLiteral("    // zainkluduj na początku dowolnego pliku projektu"),
        QStringLiteral("    #include <avr/pgmspace.h>"),
        QStringLiteral("    #include \"tv_build.h\""),
        QString(),
        QStringLiteral("    // następnie użyj w kodzie swojego programu"),
        QStringLiteral("    lcd_cls();"),
        QStringLiteral("    lcd_str_P( PSTR(\"FW version:\") );"),
        QStringLiteral("    lcd_str_P( TvBuildVersion );"),
        QStringLiteral("    lcd_locate( 1,0 );"),
        QStringLiteral("    lcd_str_P( PSTR(\"build:\") );"),
        QStringLiteral("    lcd_str_P( TvBuildNumber );"),
        QStringLiteral("------------------------------------------------------------ */"),
        QString(),
        QStringLiteral("/* Do not any changes in next four lines */"),
        QStringLiteral("/* These lines will be updated automaticaly by Torvane */"),
        QStringLiteral("const char TvBuildVersion[] PROGMEM = {\"1.0.0\"};"),
        QStringLiteral("const char TvBuildNumber[] PROGMEM = {\"0\"};"),
        QStringLiteral("const char TvBuildDate[] PROGMEM = {\"2018-01-28\"};"),
        QStringLiteral("const char TvBuildTime[] PROGMEM = {\"00:00:00\"};"),
        QString(),
    };
}

// The extern declarations match the four arrays of sourceLines(); mcuName and fCpu go into the
// first comment line and date after "Created on:".
QStringList FirmwareStamp::headerLines(const QString &mcuName, const QString &fCpu, const QString &date)
{
    return {
        QStringLiteral("/*"),
        QStringLiteral(" * tv_build.h\t") + mcuName + QStringLiteral("\tF_CPU = ") + fCpu + QStringLiteral(" Hz"),
        QStringLiteral(" * "),
        QStringLiteral(" * Created on: ") + date,
        QStringLiteral(" *     Author: Brezgun"),
        QStringLiteral("*/"),
        QStringLiteral("#ifndef TV_BUILD_H_"),
        QStringLiteral("#define TV_BUILD_H_"),
        QString(),
        QString(),
        QStringLiteral("extern const char TvBuildVersion[]; "),
        QStringLiteral("extern const char TvBuildNumber[];"),
        QStringLiteral("extern const char TvBuildDate[];"),
        QStringLiteral("extern const char TvBuildTime[];"),
        QString(),
        QStringLiteral("#endif  /* TV_BUILD_H_ */"),
    };
}

QString FirmwareStamp::sourcePath(const QString &projectDir)
{
    return QDir(projectDir).filePath(QStringLiteral("tv_build.c"));
}

QString FirmwareStamp::headerPath(const QString &projectDir)
{
    return QDir(projectDir).filePath(QStringLiteral("tv_build.h"));
}

bool FirmwareStamp::writeLines(const QString &path, const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + "\r\n"; // the system's encoding here is UTF-8
    // QSaveFile replaces the target only on commit, so a failed open or a short write leaves any
    // existing file untouched.
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size() && f.commit();
}

bool FirmwareStamp::RefreshStamp(const QString &projectDir, const Values &v)
{
    const QString path = sourcePath(projectDir);
    // An empty version writes nothing and reports no change, before the file is even read.
    if (v.version.isEmpty())
        return false;
    // A tv_build.c that is a FIFO or a device is left alone, never waited for.
    const FileRead::Result read = FileRead::readWhole(path, FileRead::SourceLimit);
    if (!read.ok())
        return false;
    const QByteArray &data = read.data;
    // Worked on as bytes: only the four stamp lines are rewritten, every other byte (Polish
    // letters in the file's code page, line ends, a missing last line end) is copied as it was.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    (void)utf8.decode(data);
    // Bytes that are not valid UTF-8 mean the file is in the legacy code page, so new values are
    // encoded the same way; if that encoding fails, UTF-8 is used instead.
    const bool codePage = utf8.hasError();
    auto encode = [codePage](const QString &text) {
        QByteArray out;
        if (codePage && CodePage::encode(text, IniFile::legacyCodePage(), &out))
            return out;
        return text.toUtf8();
    };
    struct Rule {
        const char *marker;
        QString value;
    };
    // Each marker is the declaration's text up to and including its opening quote; with prefixes,
    // version "1.2.0" becomes "ver:1.2.0" and number "7" becomes "bld:7".
    const Rule rules[] = {
        {"const char TvBuildVersion[] PROGMEM = {\"", (v.prefixes ? QStringLiteral("ver:") : QString()) + v.version},
        {"const char TvBuildNumber[] PROGMEM = {\"", (v.prefixes ? QStringLiteral("bld:") : QString()) + v.number},
        {"const char TvBuildDate[] PROGMEM = {\"", v.date},
        {"const char TvBuildTime[] PROGMEM = {\"", v.time},
    };
    QByteArray out;
    out.reserve(data.size() + 64);
    qsizetype at = 0;
    // Each pass takes one line with its '\n'; a last line without one runs to the end of the data.
    while (at < data.size()) {
        qsizetype end = data.indexOf('\n', at);
        end = end < 0 ? data.size() : end + 1;
        QByteArray line = data.mid(at, end - at);
        at = end;
        // body is the line's length without trailing CR and LF bytes; for "abc\r\n" the size is 5
        // and body is 3.
        qsizetype body = line.size();
        while (body > 0 && (line.at(body - 1) == '\n' || line.at(body - 1) == '\r'))
            --body;
        for (const Rule &r : rules) {
            // Only the body is searched, and the first matching rule ends the search for that
            // line.
            if (line.left(body).contains(r.marker)) {
                const qsizetype quote = line.indexOf('"');
                // The line keeps everything up to its first quote, then gets the new value and a
                // closing "};", then its original line end. For example, {"0"};\r\n with number
                // "7" becomes {"7"};\r\n.
                line = line.left(quote + 1) + encode(r.value) + "\"};" + line.mid(body);
                break;
            }
        }
        out += line;
    }
    // Identical output is not written and returns false, so refreshing twice with the same values
    // touches the file only once.
    if (out == data)
        return false;
    QSaveFile save(path);
    return save.open(QIODevice::WriteOnly) && save.write(out) == out.size() && save.commit();
}

FirmwareStamp::Label FirmwareStamp::FwLabel(const QString &projectDir)
{
    const QString file = ProjectFile::path(projectDir);
    QString number = IniReadStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), QString());
    // An empty or missing build number is shown as "0".
    if (number.isEmpty())
        number = QStringLiteral("0");
    const QString version = IniReadStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildVersion"), QStringLiteral("1.0.0"));
    const QString time = IniReadStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildTime"), QString());
    const QString date = IniReadStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildDate"), QString());
    // With version 1.0.0 and number 7 the text is "FW ver: 1.0.0 build 7"; the hint shows the
    // stored date and time.
    return {QStringLiteral("FW ver: ") + version + QStringLiteral(" build ") + number,
            QStringLiteral(" Firmware last build time: ") + date + QStringLiteral("  ") + time + QStringLiteral(" ")};
}

int FirmwareStamp::IncrementBuildNumber(const QString &projectDir, QString *version)
{
    const QString file = ProjectFile::path(projectDir);
    *version = IniReadStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildVersion"), QString());
    // A missing number reads as 0, so the first build gets 1, which is written back before it is
    // returned.
    const int n = IniReadInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), 0) + 1;
    IniWriteInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), n);
    return n;
}

void FirmwareStamp::DecrementBuildNumber(const QString &projectDir)
{
    const QString file = ProjectFile::path(projectDir);
    // The stored number is read and written back one lower.
    IniWriteInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"),
                IniReadInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), 0) - 1);
}


bool FirmwareStamp::generate(const QString &projectDir, const QString &mcuName, const QString &fCpu, const QString &date,
                             const std::function<bool(const QString &question)> &overwrite, QStringList *notes)
{
    const QString c = sourcePath(projectDir);
    const QString h = headerPath(projectDir);
    // Each file the user already has is theirs to give up: a tv_build.h of their own is asked
    // about as much as a tv_build.c.
    bool writeC = !QFileInfo::exists(c) && !QFileInfo(c).isSymLink();
    bool writeH = !QFileInfo::exists(h) && !QFileInfo(h).isSymLink();
    // When both files exist, one question decides both.
    if (!writeC && !writeH) {
        writeC = writeH = overwrite(QStringLiteral("Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?"));
    } else if (!writeC || !writeH) {
        const QString name = QFileInfo(writeC ? h : c).fileName();
        const bool replace = overwrite(QStringLiteral("File \"") + name + QStringLiteral("\" EXIST ! overwrite?"));
        writeC = writeC || replace;
        writeH = writeH || replace;
    }
    bool ok = true;
    // The .c file is handled first, then the header; a failure writing one does not stop the
    // other.
    for (const auto &[path, write, lines] : {std::make_tuple(c, writeC, sourceLines()),
                                             std::make_tuple(h, writeH, headerLines(mcuName, fCpu, date))}) {
        // Each kept or unwritable file adds one line to notes, which is dereferenced and so must
        // not be null.
        if (!write) {
            *notes << QStringLiteral("%1 was kept as it was.").arg(QDir::toNativeSeparators(path));
        } else if (!writeLines(path, lines)) {
            *notes << QStringLiteral("Cannot write %1").arg(QDir::toNativeSeparators(path));
            ok = false;
        }
    }
    return ok;
}
