#pragma once

#include "AvrDudeCommands.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class HardwareArbiter;
class QProcess;
class QTimer;
class TTvAvrDude;

// Upload, chip check and USBasp reset through avrdude, as the window and the command line run
// them: composes the command, runs it and reports console text, progress, spoken phrases and
// the result as signals. No widgets; message boxes are asked for with messageBox().
class AvrDudeSession : public QObject
{
    Q_OBJECT
public:
    struct Target {
        QString programmer;   // "ZRB-USBASP" or "ZRB-FT232R"
        int speedRow = 0;     // row of the second box
        QString mcuName;      // lower case, as avrdude's -p takes it
        QString toolDir;      // the avrdude tool folder, ending in a separator
        bool verify = false;  // avrdude reads the flash back after writing it ("Verify after upload")
    };

    // Runs one probe and returns avrdude's output; tests put a stand-in here.
    using ProbeRunner = std::function<QByteArray(const AvrDudeCommands::Command &)>;

    explicit AvrDudeSession(TTvAvrDude *runner, QObject *parent = nullptr);
    ~AvrDudeSession() override;

    // Starts the flash upload of `hexFile`; false (with the reason shown) when nothing started.
    bool upload(const Target &target, const QString &hexFile);
    // Probes the ISP bus, then the TPI bus, and returns at once: checkEnded() brings the chip
    // found (its name in the chip list's spelling) or an empty text, also when it was refused.
    void check(const Target &target);
    // Opens the USBasp once, which resets the target; resetEnded() tells how it went.
    void resetUsbasp(const QString &toolDir);
    // A probe or a reset is running.
    bool probing() const { return m_probeJob != ProbeJob::None; }

    // A stand-in answers each probe at once with the output it returns (tests); none: avrdude runs.
    void setProbeRunner(ProbeRunner runner) { m_probe = std::move(runner); }

    // Every job asks this arbiter first and is refused (a console line) while another one runs,
    // here or, for the same programmer, in another Torvane program. None: no such rule.
    void setArbiter(HardwareArbiter *arbiter) { m_arbiter = arbiter; }
    // An avrdude that prints nothing for this long has hung and is ended (30 s; tests shorten it).
    void setSilenceLimit(int ms);
    // Ends the running job: the upload's avrdude, or the probe or reset that is waited for.
    void stop();
    // The port key of a programmer row for the arbiter ("usb:ZRB-USBASP").
    static QString portKey(const QString &programmer);

    // "12,345 ms": the grouped milliseconds of the time lines.
    static QString msText(qint64 ms);
    // The signature in a probe's output ("... Device signature = 0x1e9307 ..."); 0 when none.
    static quint32 probeSignature(const QByteArray &output);

    bool AvrdudeErrorSeen = false;
    quint32 ProbeSignature = 0;

signals:
    void consoleClear();
    void consoleSet(const QString &text);
    void consoleAdd(const QString &text);
    void progressStart(const QString &prefix); // position 0 of 100, percentage shown
    void progress(int percent);
    void speak(const QString &phrase);
    void messageBox(const QString &text, const QString &caption);
    // The check found a chip: select `chipName` (the chip list's row; -1 when the list lacks it).
    void chipDiscovered(const QString &chipName, int chipListRow);
    void uploadEnded(bool ok, const QString &description);
    void checkEnded(const QString &chipName);
    void resetEnded(bool ok);

private:
    enum class ProbeJob { None, Isp, Tpi, Reset };
    void onConsole(const QString &chunk);
    void onActionEnd(int act, int status, const QString &desc);
    // Starts the probe of one bus; false (with the message box asked for) when there is none.
    bool probeBus(bool isp);
    void probeAnswered(const QByteArray &output);
    void endCheck(const QString &chip);
    void endReset(bool ok);
    // Runs `c` through the stand-in, or starts avrdude: probeAnswered() follows either way.
    void runProbe(const AvrDudeCommands::Command &c);
    void probeProcessEnded();
    void endUploadJob();

    TTvAvrDude *m_runner;
    ProbeRunner m_probe;
    HardwareArbiter *m_arbiter = nullptr;
    quint64 m_uploadToken = 0;
    int m_silenceMs = 30000;
    QPointer<QProcess> m_probeProcess;
    QTimer *m_probeQuiet = nullptr; // the silence after which a probe has hung
    QByteArray m_probeOutput;
    bool m_probeSilent = false;
    bool m_probeStopped = false;
    ProbeJob m_probeJob = ProbeJob::None;
    Target m_probeTarget;
    quint64 m_probeToken = 0;
    QElapsedTimer sw;
    QString m_console;
    bool m_uploading = false;
};
