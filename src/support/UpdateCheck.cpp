/*
 * Asks a download server for its newest version number and reports, through finished, whether that
 * is newer than the running version. check first validates the server address with
 * Downloader::checkServer, then fetches version.txt under the base address it returns. It emits
 * finished exactly once per call, with either the offered version or a reason. The network manager
 * is a child of this object.
 */
#include "UpdateCheck.h"

#include "Downloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVersionNumber>

UpdateCheck::UpdateCheck(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this)) {}

QString UpdateCheck::versionUrl(const QString &server)
{
    QString s = server.trimmed();
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s + QStringLiteral("/torvane/version.txt");
}

bool UpdateCheck::isNewer(const QString &offered, const QString &current)
{
    const QVersionNumber o = QVersionNumber::fromString(offered.trimmed());
    // Versions compare segment by segment as numbers, so 1.10 is newer than 1.9; offered text that
    // does not parse is never newer.
    return !o.isNull() && o > QVersionNumber::fromString(current);
}

void UpdateCheck::check(const QString &server, const QString &currentVersion)
{
    if (server.trimmed().isEmpty()) {
        Q_EMIT finished(false, QString(), tr("no download server is set"));
        return;
    }
    // The rule every download address follows.
    QString base;
    if (const QString why = Downloader::checkServer(server, &base); !why.isEmpty()) {
        Q_EMIT finished(false, QString(), why);
        return;
    }
    QNetworkRequest req{QUrl(versionUrl(base))};
    // After ten seconds without data the transfer ends with an error, which reaches the handler
    // below as a failed reply.
    req.setTransferTimeout(10000);
    QNetworkReply *reply = m_nam->get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, currentVersion] {
        // deleteLater frees the reply after this handler returns, on every path through it.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            Q_EMIT finished(false, QString(), reply->errorString());
            return;
        }
        // Only the version number itself goes on: the panel shows it as rich text, and the
        // server's file could carry markup after the number.
        const QVersionNumber offered = QVersionNumber::fromString(QString::fromUtf8(reply->read(64)).trimmed());
        if (offered.isNull()) {
            Q_EMIT finished(false, QString(), tr("the server's version text is not a version"));
            return;
        }
        Q_EMIT finished(isNewer(offered.toString(), currentVersion), offered.toString(), QString());
    });
}
