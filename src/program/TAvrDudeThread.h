#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

// Runs avrdude for the fuse, flash and lock actions of one start, one after the other, and
// reports what it reads. Only this thread runs avrdude and reads its output. Reports are
// signals; the owner connects them blocking-queued so the worker waits for each handler.
class TAvrDudeThread : public QThread
{
    Q_OBJECT
public:
    explicit TAvrDudeThread(QObject *parent = nullptr);

    QString AvrDudePathName;
    QStringList AvrDudeParams;
    QStringList AvrFuseBits;
    QStringList AvrLockBits;
    QString TargetMCU;
    // The programmer's reset line is pulsed around the fuse and lock actions (an FT232R's).
    bool PulseResetLine = false;
    // An avrdude that prints nothing for this long has hung (a port gone from under it can keep
    // it spinning for many minutes): it is ended and the action fails.
    int SilenceLimitMs = 30000;
    static constexpr const char *SilentText = "avrdude stopped responding";

    // Asks the worker to end the running avrdude at its next look (a few milliseconds).
    void requestStop() { FbStopConsole = true; }
    bool stopRequested() const { return FbStopConsole; }

signals:
    void consoleChunk(const QString &text);
    void progress(int act, int percent);
    void needFt232Reset();
    void actionEnd(int act, int status, const QString &description);

protected:
    void run() override;

private:
    // Runs one avrdude invocation for `action`; true when it ended well.
    bool runOne(int action, const QStringList &args);
    void pause(int ms);

    std::atomic_bool FbStopConsole{false};
    QString FErrorDesc;
};
