#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Which datasheet describes a chip and at which page the viewer opens it.
namespace Datasheet {

struct Entry {
    QString chip; // lower case, as the lookup compares it
    QString file; // lower case; three files carry no ".pdf" and are used as written
    int page = 1;
};

// The rows as "chip,file,page" (some with trailing spaces).
const QStringList &Rows();

// The first row whose chip equals `chip` without regard to case; nothing for an unknown chip.
std::optional<Entry> Lookup(const QString &chip);

enum class Action {
    Nothing,  // the chip has no datasheet: no viewer, the cursor returns to normal
    Show,     // the file is there: open it at the page
    Download, // fetch it into the folder first, then look it up again
};

struct Decision {
    Action action = Action::Nothing;
    QString path; // folder + file
    QUrl url;     // where to fetch it from (Download only)
    QString refusal; // why the server's address was refused (Download with no url)
    int page = 1;
};

// `OpenDatasheet` without the window: what to do for `chip` with the datasheets kept in `folder`
// and fetched from `server` (scheme and host, as in the download_server setting).
Decision Decide(const QString &chip, const QString &folder, const QString &server);

// The file's address on the download server; invalid, with the reason in *refusal, when the
// server's address is refused by the rule every download address follows.
QUrl DownloadUrl(const QString &server, const QString &file, QString *refusal = nullptr);

} // namespace Datasheet
