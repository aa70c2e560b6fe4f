#pragma once

#include <QProcess>
#include <QString>

// Two linked pseudo-terminals made by socat: what is written to one end is read from the other.
// The ends are symbolic links in a folder of the test; writeEnd() is opened raw for the test's
// own writes, so the bytes pass unchanged.
class SocatPair
{
public:
    SocatPair();
    ~SocatPair();
    bool start(const QString &folder);
    QString a() const { return m_a; }
    QString b() const { return m_b; }
    QString error() const { return m_error; }
    // A raw file descriptor of end a (closed with the pair); -1 when it could not be opened.
    int writeEnd();

private:
    QProcess m_proc;
    QString m_a, m_b, m_error;
    int m_fd = -1;
};
