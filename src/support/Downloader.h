#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

class QSaveFile;

// Downloads one file in the background. With a digest check, the file is kept only when its
// SHA-256 matches the one the server publishes beside it (the same URL + ".sha256", the first
// 64 hexadecimal characters of that text); otherwise nothing is left at the target. Certificate
// errors are never ignored.
class Downloader : public QObject
{
    Q_OBJECT
public:
    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    void start(const QUrl &url, const QString &target, bool checkDigest = true);
    void cancel();
    bool running() const { return m_reply != nullptr; }

    static QByteArray parseDigest(const QByteArray &text);

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    // ok, or the reason it failed ("cancelled" when cancelled).
    void finished(bool ok, const QString &error);

private:
    void fetchDigest();
    // The reply that just finished, released; null (after reporting) when the user cancelled.
    QNetworkReply *takeReply();
    void finish(bool ok, const QString &error);

    QNetworkAccessManager *m_nam;
    QPointer<QNetworkReply> m_reply;
    QSaveFile *m_file = nullptr;
    QUrl m_url;
    QString m_target;
    bool m_checkDigest = true;
    bool m_cancelled = false;
};
