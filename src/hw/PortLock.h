#pragma once

#include <QString>

#include <memory>

class QLockFile;

// The lock that says which Torvane program drives a port. The kernel holds it (flock), so it
// ends the moment its holder's process does, crashed or not: no process number read back from
// the file decides whether a lock is stale. The holder's number is still written into the file,
// for the message that names it.
//
// The file is opened without following links and without blocking, and must be a regular file:
// a FIFO, a link or a device planted under its name is refused with a message rather than
// waited on. Trying never waits, so the window may try on its own thread.
class PortLock
{
public:
    enum class Error {
        None,
        Busy,    // another holder has it
        Refused, // the name is no regular file (a link, a FIFO, ...)
        Denied,  // the file cannot be opened (permissions, a missing folder, ...)
    };

    explicit PortLock(const QString &path);
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    QString path() const { return m_path; }
    // Takes the lock if it is free; true when held (also when it was held already).
    bool tryLock();
    void unlock();
    bool isLocked() const;

    Error error() const { return m_error; }
    // Why the last tryLock() failed, as a phrase ("... is a FIFO, not a lock file").
    QString errorString() const { return m_errorString; }
    // The process number the holder wrote (only for messages); 0 when it wrote none readable.
    qint64 holderPid() const { return m_holderPid; }

private:
#ifndef Q_OS_WIN
    enum class Attempt { Held, Failed, Vanished };
    Attempt attempt();
#endif

    QString m_path;
    Error m_error = Error::None;
    QString m_errorString;
    qint64 m_holderPid = 0;
#ifdef Q_OS_WIN
    std::unique_ptr<QLockFile> m_file;
#else
    int m_fd = -1;
#endif
};
