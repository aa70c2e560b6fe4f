#pragma once

#include "AvrDudeCommands.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class HardwareArbiter;
class QProcess;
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

    // Starts the flash upload of `hexFile`; false (with the reason shown) when nothing started.
    bool upload(const Target &target, const QString &hexFile);
    // Probes the ISP bus, then the TPI bus; waits for avrdude while events keep being handled.
    // Returns the chip found (its name in the chip list's spelling) or an empty text.
    QString check(const Target &target);
    // Opens the USBasp once, which resets the target; waits like check().
    bool resetUsbasp(const QString &toolDir);

    void setProbeRunner(ProbeRunner runner) { m_probe = std::move(runner); }
    // Runs a probe and returns its output; it is ended when it prints nothing for the silence
    // limit, or when stop() is called. `process` points at the running process meanwhile.
    static QByteArray runCaptured(const QString &program, const QStringList &args, int silenceMs = 30000,
                                  QPointer<QProcess> *process = nullptr, bool *silent = nullptr);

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

private:
    void onConsole(const QString &chunk);
    void onActionEnd(int act, int status, const QString &desc);
    bool probeBus(const Target &target, bool isp);

    // The default probe runner: runCaptured with this session's limit, stoppable.
    QByteArray runProbe(const AvrDudeCommands::Command &c);
    void endUploadJob();

    TTvAvrDude *m_runner;
    ProbeRunner m_probe;
    HardwareArbiter *m_arbiter = nullptr;
    quint64 m_uploadToken = 0;
    int m_silenceMs = 30000;
    QPointer<QProcess> m_probeProcess;
    bool m_probeStopped = false;
    QElapsedTimer sw;
    QString m_console;
    bool m_uploading = false;
};
