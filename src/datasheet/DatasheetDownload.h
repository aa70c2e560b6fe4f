#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

class Downloader;

// Fetches one datasheet into its folder. The bytes land in "<file>.part" and take the real name
// only once QtPdf opens them (and they match the server's SHA-256 digest when it publishes one),
// so a cut, stalled or cancelled download, an error page or a damaged PDF is never later shown as
// the datasheet. Every failure names the file.
class DatasheetDownload : public QObject
{
    Q_OBJECT
public:
    explicit DatasheetDownload(QObject *parent = nullptr);

    // `target` is the datasheet's final path (folder + file name from the table). With no url,
    // `refusal` is why (the server's address was refused) and the download fails with it.
    void start(const QUrl &url, const QString &target, const QString &refusal = QString());
    void cancel();
    bool running() const;
    void setStallTimeout(int ms);

    // Empty when `path` holds a PDF that QtPdf opens, otherwise the reason for the user, naming
    // the file as `shownName` (the file name of `path` when empty).
    static QString CheckPdf(const QString &path, const QString &shownName = QString());

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    // ok and the final path, or the reason it failed ("cancelled" when the user cancelled);
    // nothing is left behind when it failed.
    void finished(bool ok, const QString &pathOrError);

private:
    void downloaded(bool ok, const QString &error);

    Downloader *m_downloader;
    QString m_target;
};
