#pragma once

#include "OutputLines.h"

#include <QByteArray>
#include <QString>

// Reads avrdude's merged output, one chunk at a time as it arrives, for one action: progress
// from the "#" marks of the write bar, the signature avrdude reports, and the first error line.
// Chunks split lines, and characters, anywhere: the bytes become text through the same decoder
// as the build's output, and a line is judged once it is complete (or at finish()).
class AvrDudeOutput
{
public:
    // The action numbers of the runner; progress is reported only for an upload.
    enum { Upload = 1, Fuses = 2, LockBits = 3 };

    struct Step {
        bool stop = false; // an error line was seen: avrdude must be stopped
        int percent = -1;  // progress to report, -1 for none
        QString text;      // the chunk as text for the console; a character the chunk cut
                           // short is held back and comes whole with the next step
    };

    void begin(int action, const QString &targetMcu);
    Step feed(const QByteArray &chunk);
    // Judges a last line that came without a line end; its text is what was still held back.
    Step finish();
    // Read this many bytes less, and a step's text stays within the chunk size.
    int heldBytes() const { return m_decoder.heldBytes(); }

    QString errorDesc() const { return m_error; }
    QString devSig() const { return m_devSig; } // hex digits, e.g. "1e9307"
    int marks() const { return m_marks; }
    bool writing() const { return m_writing; }

    // The hex digits after "Device signature = 0x" in a line; empty when the line has none.
    static QString signatureIn(const QString &line);

private:
    Step judgeLines(const QString &lines);
    void judgeLine(const QString &line);
    static QString verifyFailure(const QStringList &lines);
    // Counts the write bar's marks in `text`, the part of the output that follows m_tail.
    int countMarks(const QString &text);

    OutputDecoder m_decoder;
    int m_action = 0;
    QString m_target;
    QString m_error;
    QString m_devSig;
    QString m_carry;     // the partial last line
    QString m_tail;      // the last characters seen, so a banner split across chunks is found
    int m_marks = 0;
    bool m_writing = false;
    QString m_usbMissing; // a "cannot find USB device" line waiting for the next one
    bool m_usbaspNamed = false;
};
