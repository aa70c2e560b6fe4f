/*
 * Fetches one URL into a QSaveFile, then, when a digest is wanted, fetches the same path with
 * ".sha256" appended and compares that digest with a SHA-256 of the bytes read back from disk.
 * start opens the file and issues the request, and readyRead streams each chunk into the file. The
 * reply's finished handler goes through takeReply, which clears m_reply and turns a cancel or a
 * stall into a report, and then calls either fetchDigest or finish. m_reply, m_file, m_cancelled
 * and m_stalled are shared by these handlers, and a single-shot timer aborts whichever reply is
 * current when the server goes silent.
 */
#include "Downloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

Downloader::Downloader(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this)), m_stall(new QTimer(this))
{
    // Single-shot: watch and the progress handlers keep restarting it, so it fires only after
    // m_stallMs with no sign of the server.
    m_stall->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, [this] {
        if (!m_reply)
            return;
        // The flag is set before abort so that takeReply, run from the aborted reply's finished
        // signal, reports the stall text instead of the network error.
        m_stalled = true;
        m_reply->abort();
    });
}

Downloader::~Downloader()
{
    // An uncommitted QSaveFile discards its temporary file when deleted, so a transfer still under
    // way leaves nothing at the target.
    if (m_reply)
        m_reply->abort();
    delete m_file;
}

QByteArray Downloader::parseDigest(const QByteArray &text)
{
    // Accepts the first 64 characters of the trimmed text when all are hexadecimal and are
    // followed by the end or by white space, as in "<64 hex digits>  name.bin". A 63-character
    // text, or a letter as the 65th character, gives an empty result. The digits are lowercased to
    // match QByteArray::toHex.
    const QByteArray t = text.trimmed();
    if (t.size() < 64)
        return QByteArray();
    const QByteArray hex = t.left(64).toLower();
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QByteArray();
    }
    if (t.size() > 64 && !QChar(t[64]).isSpace())
        return QByteArray();
    return hex;
}

QString Downloader::checkServer(const QString &text, QString *normalized)
{
    const QString t = text.trimmed();
    const QUrl url(t, QUrl::StrictMode);
    if (t.isEmpty())
        return tr("no address is given");
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return tr("%1 is not an http:// or https:// address").arg(t);
    if (url.host().isEmpty())
        return tr("%1 names no server").arg(t);
    // The address is shown in menus and logs: a password does not belong in it.
    if (!url.userInfo().isEmpty())
        return tr("the address must not hold a user name or password");
    if (url.hasQuery() || url.hasFragment())
        return tr("the address must not hold a query (?) or fragment (#)");
    if (normalized) {
        // Trailing slashes are chopped however many there are, so a path ending in "//" loses
        // both.
        QString n = url.toString();
        while (n.endsWith(QLatin1Char('/')))
            n.chop(1);
        *normalized = n;
    }
    return QString();
}

QString Downloader::stallText() const
{
    // 30000 ms reads "30 seconds" and 1500 ms reads "1.5 seconds".
    return tr("the server sent nothing for %1 seconds").arg(QString::number(m_stallMs / 1000.0));
}

void Downloader::watch(QNetworkReply *reply)
{
    // Any sign of life from the server starts the stall limit again.
    m_stalled = false;
    // The timer starts before any byte arrives, so the limit covers connecting too.
    m_stall->start(m_stallMs);
    connect(reply, &QNetworkReply::downloadProgress, m_stall, [this] { m_stall->start(m_stallMs); });
    connect(reply, &QNetworkReply::metaDataChanged, m_stall, [this] { m_stall->start(m_stallMs); });
}

void Downloader::start(const QUrl &url, const QString &target, Digest digest)
{
    // A second start while a reply is current is ignored and emits nothing.
    if (m_reply)
        return;
    m_url = url;
    m_target = target;
    m_digest = digest;
    m_cancelled = false;
    if (!url.isValid() || url.host().isEmpty()) {
        // Reported through the event loop so that a caller who connects to finished after calling
        // start still sees the failure.
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT finished(false, tr("no download server is set (%1)").arg(url.toString())); },
                                  Qt::QueuedConnection);
        return;
    }
    // Missing parent folders are made first, since the save file is created in the target's
    // folder.
    QDir().mkpath(QFileInfo(target).absolutePath());
    delete m_file;
    // The target is written under a temporary name and appears only when it is complete (and
    // its digest matched), so a failure never leaves a partial file behind.
    m_file = new QSaveFile(target);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString e = m_file->errorString();
        QMetaObject::invokeMethod(this, [this, e] { Q_EMIT finished(false, e); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest req(url);
    // Redirects are followed, except one from https to http.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_nam->get(req);
    watch(m_reply);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::progress);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // A failed disk write aborts the reply, whose finished handler then reports the error and
        // discards the temporary file.
        if (m_file && m_reply && m_file->write(m_reply->readAll()) < 0)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *r = takeReply();
        if (!r)
            return;
        // Cancel and stall were already handled in takeReply; any other network error ends here
        // with Qt's message.
        if (r->error() != QNetworkReply::NoError) {
            finish(false, r->errorString());
            return;
        }
        // Takes the bytes that arrived after the last readyRead.
        m_file->write(r->readAll());
        // With a digest wanted the file stays uncommitted; fetchDigest commits it only once a
        // digest is in hand.
        if (m_digest != Digest::None)
            fetchDigest();
        else
            finish(true, QString());
    });
}

QNetworkReply *Downloader::takeReply()
{
    QNetworkReply *r = m_reply;
    m_reply = nullptr;
    m_stall->stop();
    r->deleteLater();
    // A cancel is reported before a stall when both flags are set; either way finish discards the
    // file and the caller gets nullptr.
    if (m_cancelled) {
        finish(false, tr("cancelled"));
        return nullptr;
    }
    if (m_stalled) {
        finish(false, stallText());
        return nullptr;
    }
    return r;
}

void Downloader::fetchDigest()
{
    QUrl digestUrl = m_url;
    // Only the path changes, so "/tools/x.zip" becomes "/tools/x.zip.sha256" on the same server.
    digestUrl.setPath(m_url.path() + QStringLiteral(".sha256"));
    QNetworkRequest req(digestUrl);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_nam->get(req);
    watch(m_reply);
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *r = takeReply();
        if (!r)
            return;
        // A server that publishes no digests answers 404: for files checked otherwise (a PDF
        // that must open) that is no reason to refuse them. Any other failure is.
        if (m_digest == Digest::IfPublished && r->error() == QNetworkReply::ContentNotFoundError) {
            finish(true, QString());
            return;
        }
        if (r->error() != QNetworkReply::NoError) {
            finish(false, tr("no digest for %1 (%2)").arg(m_url.fileName(), r->errorString()));
            return;
        }
        // At most 4096 bytes of the answer are read.
        const QByteArray expected = parseDigest(r->read(4096));
        // A page in place of the digest (servers that answer every path) is no digest either.
        if (expected.isEmpty() && m_digest == Digest::IfPublished) {
            finish(true, QString());
            return;
        }
        if (expected.isEmpty()) {
            finish(false, tr("the digest for %1 is not a SHA-256 digest").arg(m_url.fileName()));
            return;
        }
        // Read back what was written, so the check covers the bytes on disk.
        if (!m_file->commit()) {
            finish(false, m_file->errorString());
            return;
        }
        QFile written(m_target);
        QCryptographicHash h(QCryptographicHash::Sha256);
        if (!written.open(QIODevice::ReadOnly) || !h.addData(&written)) {
            finish(false, tr("cannot read back %1").arg(m_target));
            return;
        }
        written.close();
        // The file is already committed, so finish's commit-or-cancel step no longer applies: the
        // target is removed by hand and the signal is emitted directly.
        if (h.result().toHex() != expected) {
            QFile::remove(m_target);
            delete m_file;
            m_file = nullptr;
            Q_EMIT finished(false, tr("%1 does not match its published SHA-256 digest").arg(m_url.fileName()));
            return;
        }
        delete m_file;
        m_file = nullptr;
        Q_EMIT finished(true, QString());
    });
}

void Downloader::finish(bool ok, const QString &error)
{
    if (m_file) {
        if (ok) {
            // A failed commit turns success into failure, reported with the file's own error text.
            if (!m_file->commit()) {
                const QString e = m_file->errorString();
                delete m_file;
                m_file = nullptr;
                Q_EMIT finished(false, e);
                return;
            }
        } else {
            m_file->cancelWriting();
        }
        delete m_file;
        m_file = nullptr;
    }
    Q_EMIT finished(ok, error);
}

void Downloader::cancel()
{
    // When nothing is running only the flag is set, and start clears it, so a later download is
    // not affected.
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}
