#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

class QSaveFile;

// Downloads one file in the background. The server publishes a file's SHA-256 beside it (the
// same URL + ".sha256", the first 64 hexadecimal characters of that text); when the digest is
// checked, a file that does not match is not kept. A transfer that stalls (no byte for the stall
// limit) is given up. A failure leaves nothing at the target. Certificate errors are never ignored.
class Downloader : public QObject
{
    Q_OBJECT
public:
    enum class Digest {
        Required,    // no digest on the server: refused (programs that will run)
        IfPublished, // checked when the server has one; without one (404) the file is kept
        None,
    };

    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    void start(const QUrl &url, const QString &target, Digest digest = Digest::Required);
    void cancel();
    bool running() const { return m_reply != nullptr; }
    // How long the server may stay silent, connecting included, before the transfer is given up.
    void setStallTimeout(int ms) { m_stallMs = ms; }
    int stallTimeout() const { return m_stallMs; }
    static constexpr int DefaultStallMs = 30000;

    static QByteArray parseDigest(const QByteArray &text);
    // An address the downloads may use: empty when `text` is a usable server (http or https, a
    // host, no user name or password in it), otherwise why not. *normalized gets it without a
    // trailing slash.
    static QString checkServer(const QString &text, QString *normalized = nullptr);

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    // ok, or the reason it failed ("cancelled" when cancelled).
    void finished(bool ok, const QString &error);

private:
    void fetchDigest();
    void watch(QNetworkReply *reply);
    QString stallText() const;
    // The reply that just finished, released; null (after reporting) when the user cancelled.
    QNetworkReply *takeReply();
    void finish(bool ok, const QString &error);

    QNetworkAccessManager *m_nam;
    QPointer<QNetworkReply> m_reply;
    QSaveFile *m_file = nullptr;
    QUrl m_url;
    QString m_target;
    Digest m_digest = Digest::Required;
    bool m_cancelled = false;
    bool m_stalled = false;
    int m_stallMs = DefaultStallMs;
    QTimer *m_stall;
};
