/*
 * Wraps a Downloader so that a datasheet is written to "<target>.part", checked as a PDF and only
 * then renamed to the target. Every outcome, including an invalid url, arrives through the
 * finished signal. start() records the target that downloaded() later relies on, so one instance
 * serves one download at a time.
 */
#include "DatasheetDownload.h"

#include "Downloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>

DatasheetDownload::DatasheetDownload(QObject *parent)
    : QObject(parent), m_downloader(new Downloader(this))
{
    connect(m_downloader, &Downloader::progress, this, &DatasheetDownload::progress);
    connect(m_downloader, &Downloader::finished, this, &DatasheetDownload::downloaded);
}

void DatasheetDownload::start(const QUrl &url, const QString &target, const QString &refusal)
{
    m_target = target;
    if (!url.isValid()) {
        const QString name = QFileInfo(target).fileName();
        const QString why = refusal.isEmpty() ? tr("no download server is set") : refusal;
        // The signal is queued so that finished fires only after start returns, as it does for a
        // real download.
        QMetaObject::invokeMethod(this, [this, name, why] {
            Q_EMIT finished(false, tr("%1 could not be downloaded: %2 (Settings, Download server)").arg(name, why));
        }, Qt::QueuedConnection);
        return;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    // Any part file left from an earlier attempt is removed so that nothing old remains at that
    // name.
    QFile::remove(target + QStringLiteral(".part"));
    // The PDF is checked by opening it; the server's digest, where it has one, is checked too.
    m_downloader->start(url, target + QStringLiteral(".part"), Downloader::Digest::IfPublished);
}

void DatasheetDownload::setStallTimeout(int ms)
{
    m_downloader->setStallTimeout(ms);
}

void DatasheetDownload::cancel()
{
    m_downloader->cancel();
}

bool DatasheetDownload::running() const
{
    return m_downloader->running();
}

QString DatasheetDownload::CheckPdf(const QString &path, const QString &shownName)
{
    const QString name = shownName.isEmpty() ? QFileInfo(path).fileName() : shownName;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return tr("cannot read %1").arg(name);
    // Servers answer a missing file with an HTML page now and then; say so rather than let QtPdf
    // report a format error the user cannot place.
    if (!f.read(1024).contains("%PDF-"))
        return tr("%1 is not a PDF file").arg(name);
    f.close();
    QPdfDocument doc;
    const QPdfDocument::Error err = doc.load(path);
    if (err != QPdfDocument::Error::None || doc.pageCount() < 1)
        return tr("%1 is a damaged PDF file that cannot be opened").arg(name);
    return QString();
}

void DatasheetDownload::downloaded(bool ok, const QString &error)
{
    const QString part = m_target + QStringLiteral(".part");
    if (!ok) {
        QFile::remove(part);
        // The Downloader's literal "cancelled" is passed on unchanged so that listeners can
        // compare it.
        Q_EMIT finished(false, error == QLatin1String("cancelled")
                                   ? error
                                   : tr("%1 could not be downloaded: %2").arg(QFileInfo(m_target).fileName(), error));
        return;
    }
    const QString bad = CheckPdf(part, QFileInfo(m_target).fileName());
    if (!bad.isEmpty()) {
        QFile::remove(part);
        Q_EMIT finished(false, bad);
        return;
    }
    // QFile::rename does not replace an existing file, so the old copy is removed first.
    QFile::remove(m_target);
    if (!QFile::rename(part, m_target)) {
        QFile::remove(part);
        Q_EMIT finished(false, tr("cannot write %1").arg(QFileInfo(m_target).fileName()));
        return;
    }
    Q_EMIT finished(true, m_target);
}
