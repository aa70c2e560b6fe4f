#pragma once

#include <QStringList>

// The recent-projects list: one folder per line, most recent first, at most ten.
class RecentProjects
{
public:
    static constexpr int MaxEntries = 10;

    const QStringList &entries() const { return m_entries; }
    bool load(const QString &file);
    [[nodiscard]] bool save(const QString &file) const;

    // Puts `folder` at the top. A folder that differs from an entry only in letter case is taken
    // as that entry and changes nothing; returns true when the list changed (and must be saved).
    bool add(const QString &folder);

private:
    QStringList m_entries;
};
