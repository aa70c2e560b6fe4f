#pragma once

#include <QFlags>
#include <QObject>
#include <QString>

#include <functional>

// What programs, checks and resets a chip: one implementation per programmer row (avrdude's
// programmers, Torvane's bootloader on a serial port or over WiFi, the simulated chip). Every
// start returns at once; the job reports by signals and ends with exactly one finished(), also
// when it was refused. The target bar and the command line both drive it.
class ChipTarget : public QObject
{
    Q_OBJECT
public:
    enum class Action { Upload, Check, Reset };
    enum Capability {
        CanUpload = 0x1,
        CanCheck = 0x2,
        CanReset = 0x4,
        CanStop = 0x8,
        // The chip lives while the target holds the hardware: a new upload replaces the run, and
        // a check or a reset acts on it instead of being refused.
        LiveChip = 0x10,
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)
    // What the target drives: nothing of the machine's, a USB programmer, a serial port, the
    // WiFi module chosen in the module search.
    enum class PortNeed { None, Usb, Serial, WiFi };
    // Why a start was refused; the front ends put it in their own words.
    enum class Refusal { None, Busy, NoImage, BadImage, NotReady, HardwareInUse, NotStarted };

    // What a start needs to know; each target reads the fields its programmer uses.
    struct Job {
        QString row;         // the programmer row, as the project file names it
        QString hexFile;     // the image an upload writes
        QString mcuName;     // the project's chip, as avr-gcc names it
        QString port;        // the serial port
        QString baud;        // its baud rate
        int speedRow = 0;    // the programmer's speed row
        QString toolDir;     // avrdude's folder, ending in a separator
        bool verify = false; // read the flash back after writing it
        bool dtrReset = false; // the bootloader is reached by a DTR pulse, not by a software reset
        // Names the port when the job gets that far (a stored port is looked up then, with its
        // note in the console); none: `port` as given.
        std::function<QString()> choosePort;
        QString portNow() const { return choosePort ? choosePort() : port; }
    };

    using QObject::QObject;

    virtual Capabilities capabilities() const = 0;
    virtual PortNeed portNeed() const = 0;
    virtual bool busy() const = 0;
    virtual void upload(const Job &job) = 0;
    virtual void check(const Job &job) = 0;
    virtual void reset(const Job &job) = 0;
    virtual void stop() = 0;

    // Why the last start was refused (None when it started).
    Refusal refusal() const { return m_refusal; }

Q_SIGNALS:
    // A console line: a refusal, what a job did.
    void line(const QString &text);
    // A spoken phrase.
    void say(const QString &phrase);
    // Something the user must read before going on (error: caption " BŁĄD !").
    void alert(const QString &text, const QString &caption, bool warning);
    // The job holds the hardware and is about to drive `port`.
    void aboutToStart(ChipTarget::Action action, const QString &port);
    // The job was handed to its worker.
    void started(ChipTarget::Action action);
    // The job is over: `ok` tells whether it did its work; for the bootloader, whether its worker
    // ran (the transfer's own result comes by the client's reports).
    void finished(ChipTarget::Action action, bool ok, const QString &description);

protected:
    // Refuses the start: the console line (when given), then finished() with its text.
    void refuse(Action action, Refusal why, const QString &text)
    {
        m_refusal = why;
        if (!text.isEmpty())
            Q_EMIT line(text);
        Q_EMIT finished(action, false, text.startsWith(QLatin1String("# ")) ? text.mid(2) : text);
    }
    void accepted() { m_refusal = Refusal::None; }

private:
    Refusal m_refusal = Refusal::None;
};
Q_DECLARE_OPERATORS_FOR_FLAGS(ChipTarget::Capabilities)
