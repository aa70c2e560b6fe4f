#pragma once

#include <QByteArray>
#include <QHash>
#include <QTcpServer>

// A tiny HTTP/1.0 server on 127.0.0.1 for download and update tests. Paths it does not know
// answer 404; a path mapped to a null QByteArray drops the connection without an answer.
class HttpTestServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit HttpTestServer(QObject *parent = nullptr);
    void serve(const QString &path, const QByteArray &body) { m_files.insert(path, body); }
    QString baseUrl() const;
    QStringList requests;

private:
    void answer(QTcpSocket *s);
    QHash<QString, QByteArray> m_files;
};
