#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QProgressDialog;
class QWidget;

// The "Downloading ..." dialogs of the downloads an area runs: one per download, with the file,
// its progress and Cancel. The transfer goes on meanwhile; the dialog only shows it.
class DownloadDialogs : public QObject
{
    Q_OBJECT
public:
    // The dialogs open over `window`, which also owns them.
    explicit DownloadDialogs(QWidget *window);

    void show(QObject *download, const QString &file, const std::function<void()> &cancel);
    void progress(QObject *download, qint64 received, qint64 total);
    void close(QObject *download);

private:
    QWidget *m_window;
    QHash<QObject *, QPointer<QProgressDialog>> m_dialogs;
};
