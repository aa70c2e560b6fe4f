/*
 * Holds the state of the one open project and is the only place the rest of the program reads or
 * changes it. open() checks the folder, reads the stored chip, clock, programmer and boot address,
 * and scans the folder into a tree and build file lists. Every setter emits its signal only when
 * the value really changes. The static helpers let a caller warn about a folder before opening it.
 * writeProjectFiles() puts the project file and the Release folder, with one folder for each
 * source folder, on disk.
 */
#include "ProjectSession.h"

#include "ChipLists.h"
#include "Paths.h"
#include "ProjectFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {
// A folder with this many files and folders below it is rarely meant to become a project.
constexpr int ManyEntries = 501;
} // namespace

ProjectSession::ProjectSession(QObject *parent) : QObject(parent) {}

ProjectSession::Stored ProjectSession::readStored(const QString &folder)
{
    // The boot address and programmer are always read from the project file, with its defaults.
    // Only the chip and clock can come from Eclipse settings, and only when the folder has no
    // project file yet.
    Stored s;
    s.blsAddress = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("bls_address"),
                                           QString::fromLatin1(ProjectFile::DefaultBlsAddress));
    s.programmer = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("programmer"), QString());
    if (!QFileInfo::exists(ProjectFile::path(folder))) {
        // A folder that was an Eclipse AVR project brings its chip and clock along once.
        if (const auto eclipse = ProjectFile::readEclipseSettings(folder)) {
            s.fromEclipse = true;
            // Eclipse settings may lack either value; they stay empty here, and open() fills in
            // the defaults.
            s.fCpu = eclipse->fCpu.value_or(QString());
            s.mcu = eclipse->mcu.value_or(QString());
            return s;
        }
    }
    s.mcu = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("mcu"), QString::fromLatin1(ProjectFile::DefaultMcu));
    s.fCpu = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("f_cpu"), QString::fromLatin1(ProjectFile::DefaultFCpu));
    return s;
}

QString ProjectSession::listedChip(const QString &stored)
{
    // A UPDI chip cannot be chosen, so it maps to the first ISP/TPI row; value(0) gives an empty
    // string if that list is empty.
    if (ChipLists::indexOf(ChipLists::updi(), stored) >= 0)
        return ChipLists::ispTpi().value(0);
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), stored);
    return row >= 0 ? ChipLists::ispTpi().at(row) : QString();
}

QString ProjectSession::cannotOpen(const QString &folder)
{
    const QString why = ProjectFile::cannotOpen(folder);
    return why.isEmpty() ? QString() : why + QStringLiteral("; the folder is not opened as a project");
}

QString ProjectSession::unlikelyProject(const QString &folder)
{
    if (ProjectFile::isProject(folder))
        return QString();
    const QString shown = QDir::toNativeSeparators(folder);
    const QString tail = QStringLiteral(" It holds no Torvane project (tvproj.txt): opening it makes it one, with a project "
                                        "file and a Release folder that mirrors every folder below it. Make it a project?");
    // Both the cleaned absolute path and the canonical path are compared, so a home folder reached
    // through a link or written as "~/./" still matches.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString home = QDir::cleanPath(QDir::homePath());
    if (clean == home || QFileInfo(clean).canonicalFilePath() == QFileInfo(home).canonicalFilePath())
        return QStringLiteral("%1 is your home folder.").arg(shown) + tail;
    // Counted up to the limit only: a home-sized folder is not walked to its end.
    int count = 0;
    // Hidden and system entries and folders all count, so the walk stops after 501 entries: 500
    // entries give no warning, 501 give "more than 500".
    for (QDirIterator it(clean, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
         it.hasNext() && count < ManyEntries;) {
        it.next();
        ++count;
    }
    if (count >= ManyEntries)
        return QStringLiteral("%1 already holds more than %2 files and folders.").arg(shown).arg(ManyEntries - 1) + tail;
    return QString();
}

bool ProjectSession::isReadOnly(const QString &folder)
{
    const QFileInfo fi(folder);
    // A path that is no folder is not reported as read-only here.
    return fi.isDir() && !fi.isWritable();
}

QString ProjectSession::readOnlyText(const QString &folder)
{
    return QStringLiteral("The project folder %1 is read-only: no file in it can be saved, and a build cannot write Release.")
        .arg(QDir::toNativeSeparators(folder));
}

bool ProjectSession::open(const QString &folder)
{
    // Cleared first, so after a successful open openError() is empty.
    m_openError.clear();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        m_openError = QStringLiteral("no project folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (const QString why = cannotOpen(folder); !why.isEmpty()) {
        m_openError = why;
        return false;
    }
    ProjectFile::ensureMarker(folder);
    // cleanPath drops a trailing separator, so folder() and the paths built from it never hold a
    // doubled one.
    m_folder = QDir::cleanPath(folder);
    m_name = ProjectFile::projectNameOf(m_folder);
    m_excluded = ProjectFile::readExcluded(m_folder);
    const Stored s = readStored(m_folder);
    // Only the Eclipse path can leave the chip empty, because the project-file path already falls
    // back to DefaultMcu.
    const QString chip = s.fromEclipse && s.mcu.isEmpty() ? QString::fromLatin1(ProjectFile::DefaultMcu) : s.mcu;
    // An unlisted chip gives an empty name here, which mcuName() then reports.
    m_mcuName = listedChip(chip).toLower();
    m_fCpu = s.fCpu.isEmpty() ? QString::fromLatin1(ProjectFile::DefaultFCpu) : s.fCpu;
    // This compares with the programmer kept from before, which close() leaves untouched;
    // programmerChanged is emitted only when the new project's programmer differs.
    const bool otherProgrammer = s.programmer != m_programmer;
    // The fields are set directly, without the setters, so no per-field signals fire; opened()
    // stands for all of them.
    m_programmer = s.programmer;
    m_blsAddress = s.blsAddress;
    // filesChanged is emitted from here, before opened().
    rescan();
    Q_EMIT opened(m_folder);
    // Said after the open, so a listener finds the whole project in place.
    if (otherProgrammer)
        Q_EMIT programmerChanged(m_programmer);
    return true;
}

void ProjectSession::close()
{
    // The chip, clock, programmer and boot address are kept after closing; only the folder, name,
    // excluded files and file lists are cleared.
    m_folder.clear();
    m_name.clear();
    m_excluded.clear();
    m_entries.clear();
    m_files = {};
    Q_EMIT closed();
}

void ProjectSession::rescan()
{
    // With no folder open, scan() returns an empty tree, so both lists come out empty.
    m_entries = ProjectTree::scan(m_folder, m_excluded);
    m_files = ProjectTree::CollectProjectFiles(m_folder, m_entries);
    Q_EMIT filesChanged();
}

void ProjectSession::setMcuName(const QString &mcu)
{
    // Returning early on an equal value means a listener is never told of a change that did not
    // happen. The other setters do the same.
    if (mcu == m_mcuName)
        return;
    m_mcuName = mcu;
    Q_EMIT mcuChanged(mcu);
}

void ProjectSession::setFCpu(const QString &fCpu)
{
    if (fCpu == m_fCpu)
        return;
    m_fCpu = fCpu;
    Q_EMIT fCpuChanged(fCpu);
}

void ProjectSession::setProgrammer(const QString &programmer)
{
    if (programmer == m_programmer)
        return;
    m_programmer = programmer;
    Q_EMIT programmerChanged(programmer);
}

void ProjectSession::setBlsAddress(const QString &address)
{
    if (address == m_blsAddress)
        return;
    m_blsAddress = address;
    Q_EMIT blsAddressChanged(address);
}

void ProjectSession::setExcludedFiles(const QStringList &files)
{
    if (files == m_excluded)
        return;
    m_excluded = files;
    Q_EMIT excludedChanged(files);
}

bool ProjectSession::writeProjectFile(const QString &settingsFile, const QStringList &userButtons) const
{
    return ProjectFile::BuildProjINIfile({m_folder, m_mcuName, m_fCpu, m_excluded}, settingsFile, userButtons);
}

bool ProjectSession::writeProjectFiles(const QString &settingsFile, const QStringList &userButtons)
{
    const QString release = releaseFolder();
    // mkpath also succeeds when Release already exists. The writable check stops a run before the
    // project file is written into a folder whose build output could not be saved.
    if (!QDir().mkpath(release) || !QFileInfo(release).isWritable())
        return false;
    const bool written = writeProjectFile(settingsFile, userButtons);
    // Rescanned after writing, so the tree shows the project file and Release, and m_files lists
    // the current subfolders.
    rescan();
    for (const QString &sub : std::as_const(m_files.ProjectSubfolders))
        QDir().mkpath(JoinProjectPath(release, sub));
    return written;
}

bool ProjectSession::storeBlsAddress(const QString &address)
{
    if (!QFileInfo::exists(ProjectFile::path(m_folder)) || !ProjectFile::isValidBlsAddress(address))
        return false;
    // The file is written before setBlsAddress, so a listener of blsAddressChanged already finds
    // the new address on disk.
    ProjectFile::writeString(m_folder, QStringLiteral("project"), QStringLiteral("bls_address"), address);
    setBlsAddress(address);
    return true;
}

QString ProjectSession::releaseFolder() const
{
    return m_folder + QStringLiteral("/Release");
}

QString ProjectSession::productPath(const QString &extension) const
{
    // For example, a project named blink gives <folder>/Release/blink.hex for "hex".
    return releaseFolder() + QLatin1Char('/') + m_name + QLatin1Char('.') + extension;
}
