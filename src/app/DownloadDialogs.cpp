/*
 * Keeps one non-modal progress dialog per download, keyed by the download's QObject pointer in
 * m_dialogs. show replaces any dialog already open for that download, progress updates it, and
 * close removes and deletes it; calls for a download with no dialog do nothing.
 */
#include "DownloadDialogs.h"

#include "BuildOutput.h"

#include <QProgressDialog>
#include <QWidget>

DownloadDialogs::DownloadDialogs(QWidget *window) : QObject(window), m_window(window)
{
}

void DownloadDialogs::show(QObject *download, const QString &file, const std::function<void()> &cancel)
{
    close(download);
    // A range of 0 to 0 shows a busy bar until progress learns a total.
    auto *dlg = new QProgressDialog(tr("Downloading %1 ...").arg(file), tr("Cancel"), 0, 0, m_window);
    dlg->setObjectName(QStringLiteral("dlgDownloading"));
    dlg->setWindowTitle(QStringLiteral("Downloading ..."));
    // Neither closing nor resetting at the maximum, so the dialog stays up until close removes it.
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    // Shown at once instead of after Qt's default delay.
    dlg->setMinimumDuration(0);
    // The work goes on meanwhile; the dialog only shows the transfer and offers to stop it.
    dlg->setWindowModality(Qt::NonModal);
    // The file name rides on the dialog so progress can rebuild the label text.
    dlg->setProperty("file", file);
    connect(dlg, &QProgressDialog::canceled, this, [cancel] { cancel(); });
    m_dialogs.insert(download, dlg);
    dlg->show();
}

void DownloadDialogs::progress(QObject *download, qint64 received, qint64 total)
{
    QProgressDialog *dlg = m_dialogs.value(download);
    if (!dlg)
        return;
    const QString file = dlg->property("file").toString();
    if (total > 0) {
        dlg->setMaximum(100);
        // 512 of 2048 bytes gives 25; qBound keeps the value at 100 if more arrives than the total
        // announced.
        dlg->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
        dlg->setLabelText(tr("Downloading %1 ...\n%2 of %3").arg(file, BuildOutput::kiloText(double(received)),
                                                                  BuildOutput::kiloText(double(total))));
    } else {
        dlg->setLabelText(tr("Downloading %1 ...\n%2").arg(file, BuildOutput::kiloText(double(received))));
    }
}

void DownloadDialogs::close(QObject *download)
{
    if (QProgressDialog *dlg = m_dialogs.take(download)) {
        // Closing a progress dialog reports a cancel: the transfer has ended already.
        dlg->disconnect(this);
        dlg->hide();
        // Deletion waits for the event loop rather than happening inside this call.
        dlg->deleteLater();
    }
}
