/*
 * Keeps the recent-projects list in memory and reads it from and writes it to a text file, one
 * folder per line. add() reorders and trims the list; load() and save() convert it to and from
 * text.
 */
#include "RecentProjects.h"

#include "FileRead.h"

#include <QFile>
#include <QSaveFile>

bool RecentProjects::load(const QString &file, QString *error)
{
    // Cleared first, so a failed load leaves an empty list.
    m_entries.clear();
    const FileRead::Result r = FileRead::readWhole(file, FileRead::SettingsLimit);
    if (!r.ok()) {
        if (error)
            *error = r.error;
        return false;
    }
    QString text = QString::fromUtf8(r.data);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Line endings were normalised to LF above, so a file with CR, LF or CRLF endings splits the
    // same way. Blank lines are dropped, but kept lines are not trimmed.
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty())
            m_entries.append(line);
    }
    return true;
}

bool RecentProjects::save(const QString &file) const
{
    if (!FileRead::problem(file, FileRead::SettingsLimit).isEmpty())
        return false;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray data;
    for (const QString &e : m_entries)
        data += e.toUtf8() + "\r\n";
    f.write(data);
    // QSaveFile replaces the old file only on commit, so a failed write leaves the old list in
    // place.
    return f.commit();
}

bool RecentProjects::add(const QString &folder)
{
    const int exact = m_entries.indexOf(folder);
    if (exact >= 0)
        m_entries.removeAt(exact);
    for (const QString &e : std::as_const(m_entries)) {
        if (e.compare(folder, Qt::CaseInsensitive) == 0)
            return exact >= 0; // only a case variant is left: the entry stays where it was
    }
    if (m_entries.size() > MaxEntries - 1)
        m_entries.removeAt(MaxEntries - 1);
    m_entries.prepend(folder);
    return true;
}
