#include "Downloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

Downloader::Downloader(QObject *parent) : QObject(parent), m_nam(new QNetworkAccessManager(this)) {}

Downloader::~Downloader()
{
    if (m_reply)
        m_reply->abort();
    delete m_file;
}

QByteArray Downloader::parseDigest(const QByteArray &text)
{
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

void Downloader::start(const QUrl &url, const QString &target, bool checkDigest)
{
    if (m_reply)
        return;
    m_url = url;
    m_target = target;
    m_checkDigest = checkDigest;
    m_cancelled = false;
    if (!url.isValid() || url.host().isEmpty()) {
        QMetaObject::invokeMethod(this, [this, url] { Q_EMIT finished(false, tr("no download server is set (%1)").arg(url.toString())); },
                                  Qt::QueuedConnection);
        return;
    }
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
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_nam->get(req);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &Downloader::progress);
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        if (m_file && m_reply && m_file->write(m_reply->readAll()) < 0)
            m_reply->abort();
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *r = takeReply();
        if (!r)
            return;
        if (r->error() != QNetworkReply::NoError) {
            finish(false, r->errorString());
            return;
        }
        m_file->write(r->readAll());
        if (m_checkDigest)
            fetchDigest();
        else
            finish(true, QString());
    });
}

QNetworkReply *Downloader::takeReply()
{
    QNetworkReply *r = m_reply;
    m_reply = nullptr;
    r->deleteLater();
    if (m_cancelled) {
        finish(false, tr("cancelled"));
        return nullptr;
    }
    return r;
}

void Downloader::fetchDigest()
{
    QUrl digestUrl = m_url;
    digestUrl.setPath(m_url.path() + QStringLiteral(".sha256"));
    m_reply = m_nam->get(QNetworkRequest(digestUrl));
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        QNetworkReply *r = takeReply();
        if (!r)
            return;
        if (r->error() != QNetworkReply::NoError) {
            finish(false, tr("no digest for %1 (%2)").arg(m_url.fileName(), r->errorString()));
            return;
        }
        const QByteArray expected = parseDigest(r->read(4096));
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
    m_cancelled = true;
    if (m_reply)
        m_reply->abort();
}
