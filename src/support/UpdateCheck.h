#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;

// The least update check: the download server publishes the newest program version as the text
// of "<server>/torvane/version.txt"; a version above ours is "newer".
class UpdateCheck : public QObject
{
    Q_OBJECT
public:
    explicit UpdateCheck(QObject *parent = nullptr);

    void check(const QString &server, const QString &currentVersion);
    static QString versionUrl(const QString &server);
    static bool isNewer(const QString &offered, const QString &current);

Q_SIGNALS:
    // error is empty on success; version is the offered version text.
    void finished(bool newer, const QString &version, const QString &error);

private:
    QNetworkAccessManager *m_nam;
};
