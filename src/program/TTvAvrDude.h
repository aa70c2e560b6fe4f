#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class TAvrDudeThread;

enum TADaction { adNone, adUpload, adFuses, adLockBits, adReset };
enum TProgSpeed { psTurbo, psNormal, psSlow, psMinimum };

// Runs avrdude in a worker (fuses, flash upload, lock bits in one go) and raises its reports on
// the owner's thread, in the order the worker made them. Owned by the main window; no widgets.
class TTvAvrDude : public QObject
{
    Q_OBJECT
public:
    explicit TTvAvrDude(QObject *parent = nullptr);
    ~TTvAvrDude() override;

    QString AvrDudePathName;
    QStringList AvrDudeParams; // the flash action's arguments
    QStringList AvrFuseBits;   // empty = no fuse action
    QStringList AvrLockBits;   // empty = no lock action
    QString Procesor;
    // Pulse the programmer's reset line around the fuse and lock actions (OnNeedFT232RESET).
    bool PulseResetLine = false;
    QString Programator, FlashFileName, Ft232portFTx; // kept for the owner; the runner reads none
    TProgSpeed ProgSpeed = psNormal;
    // Silence after which a run counts as hung and is ended (tests make it short).
    int SilenceLimitMs = 30000;

    QString FErrorDesc;
    int FActionStatus = 0;
    int FAction = adNone;

    // Starts a run; a non-empty argument replaces the matching property. Does nothing when there
    // is no program or nothing to run.
    void AVRDUDE_START(const QString &avrdude_pathname = QString(), const QStringList &avrdude_params = QStringList());
    // Ends the running avrdude; the interrupted action ends as a failure.
    void avrdude_break();
    bool busy() const { return !TvAvrDudeCanClose; }
    bool TvAvrDudeCanClose = true;

    // The owner's close request: true when it may close now. While a worker runs it answers
    // false, raises OnWaitThreadEnd and raises closeNow() when the worker has finished.
    bool queryClose();
    // A refused close is waiting for the worker to end.
    bool closeWaiting() const { return FWaitOnClose; }
    // The user called the waiting close off: the worker's end closes nothing.
    void cancelClose() { FWaitOnClose = false; }
    static constexpr const char *WaitText = "Wait for TvAvrDude Thread end";

signals:
    void OnConsole(const QString &ConsoleAdd);
    void OnProgress(int act, int Progress);
    void OnActionEnd(int act, int status, const QString &ErrorDescription);
    void OnWaitThreadEnd();
    void OnNeedFT232RESET();
    // The worker has ended (after its last action end).
    void finished();
    // A close refused while the worker ran may go ahead now.
    void closeNow();

private:
    void workerFinished(TAvrDudeThread *worker);

    QPointer<TAvrDudeThread> FAvrDudeThread;
    bool FWaitOnClose = false;
    bool m_dying = false;
};
