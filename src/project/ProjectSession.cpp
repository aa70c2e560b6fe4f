#include "ProjectSession.h"

#include "ChipLists.h"
#include "ProjectFile.h"

#include <QDir>
#include <QFileInfo>

ProjectSession::ProjectSession(QObject *parent) : QObject(parent) {}

ProjectSession::Stored ProjectSession::readStored(const QString &folder)
{
    Stored s;
    s.blsAddress = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("bls_address"),
                                           QString::fromLatin1(ProjectFile::DefaultBlsAddress));
    s.programmer = ProjectFile::readString(folder, QStringLiteral("project"), QStringLiteral("programmer"), QString());
    if (!QFileInfo::exists(ProjectFile::path(folder))) {
        // A folder that was an Eclipse AVR project brings its chip and clock along once.
        if (const auto eclipse = ProjectFile::readEclipseSettings(folder)) {
            s.fromEclipse = true;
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
    if (ChipLists::indexOf(ChipLists::updi(), stored) >= 0)
        return ChipLists::ispTpi().value(0);
    const int row = ChipLists::indexOf(ChipLists::ispTpi(), stored);
    return row >= 0 ? ChipLists::ispTpi().at(row) : QString();
}

bool ProjectSession::open(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    ProjectFile::ensureMarker(folder);
    m_folder = QDir::cleanPath(folder);
    m_name = ProjectFile::projectNameOf(m_folder);
    m_excluded = ProjectFile::readExcluded(m_folder);
    const Stored s = readStored(m_folder);
    const QString chip = s.fromEclipse && s.mcu.isEmpty() ? QString::fromLatin1(ProjectFile::DefaultMcu) : s.mcu;
    m_mcuName = listedChip(chip).toLower();
    m_fCpu = s.fCpu.isEmpty() ? QString::fromLatin1(ProjectFile::DefaultFCpu) : s.fCpu;
    m_programmer = s.programmer;
    m_blsAddress = s.blsAddress;
    rescan();
    Q_EMIT opened(m_folder);
    return true;
}

void ProjectSession::close()
{
    m_folder.clear();
    m_name.clear();
    m_excluded.clear();
    m_entries.clear();
    m_files = {};
    Q_EMIT closed();
}

void ProjectSession::rescan()
{
    m_entries = ProjectTree::scan(m_folder, m_excluded);
    m_files = ProjectTree::CollectProjectFiles(m_folder, m_entries);
    Q_EMIT filesChanged();
}

void ProjectSession::setMcuName(const QString &mcu)
{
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

QString ProjectSession::releaseFolder() const
{
    return m_folder + QStringLiteral("/Release");
}

QString ProjectSession::productPath(const QString &extension) const
{
    return releaseFolder() + QLatin1Char('/') + m_name + QLatin1Char('.') + extension;
}
