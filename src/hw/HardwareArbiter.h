#pragma once

#include "PortHandOver.h"

#include <QObject>
#include <QString>

#include <memory>

class PortLoan;
class PortLock;

// Grants the jobs that drive the chip and its port one at a time: uploads, chip checks, resets
// and the terminal hand-over now, the simulator later. Inside one program a second job is
// refused while one runs; between programs (the window and a torvane-cli upload) a lock file per
// port refuses the port that the other one holds. A serial monitor holds the same lock while it
// has the port open but gives it up on request (PortYield.h): a job that finds the lock taken
// asks the holder's socket, takes the port once it is given up, and says when it is done.
// No widgets: the window and the command line ask the same class.
class HardwareArbiter : public QObject
{
    Q_OBJECT
public:
    enum class Job { Upload, ChipCheck, Reset, TerminalHandOver, Monitor, Simulator };

    // A job granted (token above 0) or refused (the reason, for a console line).
    struct Grant {
        quint64 token = 0;
        QString refusal;
        explicit operator bool() const { return token != 0; }
    };

    explicit HardwareArbiter(QObject *parent = nullptr);
    ~HardwareArbiter() override;

    // Where the per-port lock files live: $XDG_RUNTIME_DIR when it is the user's private folder,
    // else the user's private temporary folder (Paths::privateTempPath). Empty when there is none;
    // every job with a port is then refused with the reason.
    static QString defaultLockFolder(QString *why = nullptr);
    void setLockFolder(const QString &folder) { m_lockFolder = folder; }
    QString lockFolder() const { return m_lockFolder; }
    // The lock file that guards a port (a device path, or a name for a USB programmer).
    QString lockFileOf(const QString &port) const { return lockFileIn(m_lockFolder, port); }
    static QString lockFileIn(const QString &folder, const QString &port);

    // `port` names what the job drives: "/dev/ttyUSB0", "usb:ZRB-USBASP", ...; empty for a job
    // that needs no port of its own (it still waits for its turn in this program).
    Grant acquire(Job kind, const QString &port);
    // Ends the job of the token; a token of an earlier job does nothing. A serial job passes the
    // port it leaves open, so a monitor that lent it gets it back without a gap (PortHandOver.h).
    void release(quint64 token, PortHandOver handOver = PortHandOver());

    bool busy() const { return m_token != 0; }
    // What a refusal of `kind` says while a job runs here ("" when none runs).
    QString refusalFor(Job kind) const;
    Job job() const { return m_job; }
    QString port() const { return m_port; }
    // "upload", "chip check", ... as console lines say them.
    static QString jobName(Job kind);

signals:
    void busyChanged(bool busy);
    // The last job ended: a queued request may try again.
    void freed();

private:
    QString m_lockFolder;
    quint64 m_lastToken = 0;
    quint64 m_token = 0;
    Job m_job = Job::Upload;
    QString m_port;
    std::unique_ptr<PortLock> m_lock;
    // The monitor that gave the port up for the running job, told when the job ends.
    std::unique_ptr<PortLoan> m_loan;
};

// Releases its grant when it goes out of scope: for jobs that end inside one call.
class HardwareGrantGuard
{
public:
    HardwareGrantGuard(HardwareArbiter *arbiter, quint64 token) : m_arbiter(arbiter), m_token(token) {}
    ~HardwareGrantGuard()
    {
        if (m_arbiter && m_token)
            m_arbiter->release(m_token);
    }
    HardwareGrantGuard(const HardwareGrantGuard &) = delete;
    HardwareGrantGuard &operator=(const HardwareGrantGuard &) = delete;

private:
    HardwareArbiter *m_arbiter;
    quint64 m_token;
};
