#pragma once

#include "ProjectTree.h"

#include <QObject>
#include <QString>
#include <QStringList>

// The open project: its folder and name, the chip, clock, programmer and boot address it is
// built for, the files excluded from the build and the file lists of its folder. The window
// shows it and the command line drives it; both change it only through its setters, so every
// view hears of a change by a signal.
class ProjectSession : public QObject
{
    Q_OBJECT
public:
    explicit ProjectSession(QObject *parent = nullptr);

    bool isOpen() const { return !m_folder.isEmpty(); }
    // The folder, never ending in a separator; empty while no project is open.
    const QString &folder() const { return m_folder; }
    // The folder's last component: the base name of every build product.
    const QString &name() const { return m_name; }
    // avr-gcc's -mmcu and avrdude's -p value ("atmega328p"); empty when the project names a chip
    // the target bar does not list.
    const QString &mcuName() const { return m_mcuName; }
    // The clock in hertz as decimal text.
    const QString &fCpu() const { return m_fCpu; }
    const QString &programmer() const { return m_programmer; }
    // Start of the program's code ("0x0000" normally).
    const QString &blsAddress() const { return m_blsAddress; }
    const QStringList &excludedFiles() const { return m_excluded; }
    const QList<ProjectTree::Entry> &entries() const { return m_entries; }
    const ProjectTree::FileLists &files() const { return m_files; }

    // What an open reads from the folder: the chip and clock from the project file, or from an
    // Eclipse AVR project's settings when there is no project file (null when neither names
    // them), the programmer and the boot address.
    struct Stored {
        QString mcu;        // as written ("atmega328p", "ATmega8" by default)
        QString fCpu;
        QString programmer;
        QString blsAddress;
        bool fromEclipse = false;
    };
    static Stored readStored(const QString &folder);
    // The chip name the target bar shows for a stored name: the ISP/TPI list's spelling; a UPDI
    // chip falls back to that list's first row (the UPDI family cannot be chosen); empty when
    // neither list has it.
    static QString listedChip(const QString &stored);

    // Why `folder` cannot be opened: its project file is a FIFO, a device, a folder or far too
    // large (reading it would hang or never end). Empty when it can be opened.
    static QString cannotOpen(const QString &folder);
    // Why opening `folder`, which holds no project file yet, may be a mistake: opening makes it a
    // project (a project file, and a Release folder mirroring the folders below it). Said for the
    // home folder and for a folder that already holds many files; empty otherwise, and for a
    // folder that is a project already.
    static QString unlikelyProject(const QString &folder);
    // The folder cannot be written: no file in it can be saved and no build can write Release.
    static bool isReadOnly(const QString &folder);
    static QString readOnlyText(const QString &folder);

    // Makes `folder` the project (the caller has closed the previous one) and reads it: the
    // marker copy, the stored settings, the excluded files and the file lists. False when the
    // folder does not exist or cannot be opened (openError() then says why).
    bool open(const QString &folder);
    const QString &openError() const { return m_openError; }
    void close();
    // Reads the folder again into entries() and files().
    void rescan();

    void setMcuName(const QString &mcu);
    void setFCpu(const QString &fCpu);
    void setProgrammer(const QString &programmer);
    void setBlsAddress(const QString &address);
    void setExcludedFiles(const QStringList &files);

    // Writes the project file from this state (chip, clock, defaults of the version keys, the
    // excluded files) and the last-opened folder and user buttons into the settings file.
    bool writeProjectFile(const QString &settingsFile, const QStringList &userButtons) const;
    // What an opened project keeps on disk, written on purpose once the window shows it: the
    // Release folder with a folder for each source folder, and the project file; the folder is
    // read again. False when the project file could not be written (a read-only folder, a
    // Release that is no folder).
    bool writeProjectFiles(const QString &settingsFile, const QStringList &userButtons);
    // The boot address the user typed: kept in the project file when it is one. False for an
    // address that is not one, and while the project has no project file.
    bool storeBlsAddress(const QString &address);

    // Paths of the build products.
    QString releaseFolder() const;
    QString productPath(const QString &extension) const; // Release/<name>.<extension>

Q_SIGNALS:
    void opened(const QString &folder);
    void closed();
    void mcuChanged(const QString &mcu);
    void fCpuChanged(const QString &fCpu);
    void programmerChanged(const QString &programmer);
    void blsAddressChanged(const QString &address);
    void excludedChanged(const QStringList &files);
    void filesChanged();

private:
    QString m_openError;
    QString m_folder;
    QString m_name;
    QString m_mcuName;
    QString m_fCpu;
    QString m_programmer;
    QString m_blsAddress;
    QStringList m_excluded;
    QList<ProjectTree::Entry> m_entries;
    ProjectTree::FileLists m_files;
};
