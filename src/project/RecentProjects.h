#pragma once

#include <QStringList>

// The recent-projects list: one folder per line, most recent first, at most ten.
class RecentProjects
{
public:
    static constexpr int MaxEntries = 10;

    const QStringList &entries() const { return m_entries; }
    // False, with an empty list, when the file cannot be read: it is no regular file (a FIFO, a
    // device), is far larger than any such list, or is unreadable; *error then says which.
    bool load(const QString &file, QString *error = nullptr);
    // Refuses to write over a file that load() would not read, so nothing of it is lost.
    [[nodiscard]] bool save(const QString &file) const;

    // Puts `folder` at the top. A folder that differs from an entry only in letter case is taken
    // as that entry and changes nothing; returns true when the list changed (and must be saved).
    bool add(const QString &folder);

private:
    QStringList m_entries;
};
