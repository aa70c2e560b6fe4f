// Reading avrdude's output: real captured runs of avrdude 7.1 (fixtures), chunks split anywhere,
// and the signature tables the chip check and the mismatch text use.
#include "AvrDudeOutput.h"
#include "ChipLists.h"
#include "ChipSignatures.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QtTest>

namespace {
// Fixtures are read from the directory named by PROGRAM_FIXTURES at build time, joined with a
// slash.
QByteArray fixture(const char *name) { return TestEnv::readFile(QStringLiteral(PROGRAM_FIXTURES "/") + QLatin1String(name)); }

// Holds what one full feed of a transcript produced: whether the reader asked to stop, and every
// progress percent it reported, in order.
struct Fed {
    bool stopped = false;
    QList<int> percents;
};

// Feeds `text` in pieces of `piece` bytes (0: whole), as the worker does, and finishes.
Fed feedAll(AvrDudeOutput &r, const QByteArray &text, int piece)
{
    Fed f;
    // With piece 0 the step is the whole text length, so a single feed takes all of it. qMax keeps
    // the step at least 1, so an empty text never gives a zero step.
    const int step = piece > 0 ? piece : qMax(1, int(text.size()));
    // Feeding stops at the first Step that asks to stop, so the bytes after it never reach the
    // reader.
    for (int at = 0; at < text.size() && !f.stopped; at += step) {
        const AvrDudeOutput::Step s = r.feed(text.mid(at, step));
        // A negative percent means the chunk moved no bar, so only real progress values are kept.
        if (s.percent >= 0)
            f.percents << s.percent;
        f.stopped = s.stop;
    }
    // finish is called only when no feed stopped, so a stop found in a last unterminated line is
    // still reported.
    if (!f.stopped)
        f.stopped = r.finish().stop;
    return f;
}
} // namespace

class TestAvrDudeOutput : public QObject
{
    Q_OBJECT
private slots:
    // Each row runs one transcript through an Upload reader at a given chunk size. It names the
    // expected error text, the device signature and the last progress value, which is -1 when no
    // percent was reported.
    void realOutput_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("devSig");
        QTest::addColumn<int>("lastPercent");
        const QByteArray ok = fixture("upload_arduino_ok.txt");
        // The same passing transcript is fed whole, in 7-byte pieces and one byte at a time; all
        // three runs must end at 100 with no error.
        QTest::newRow("upload: pty ioctl complaints are harmless") << ok << "ATMEGA328P" << 0 << "" << "1e950f" << 100;
        QTest::newRow("upload in 7-byte chunks") << ok << "ATMEGA328P" << 7 << "" << "1e950f" << 100;
        QTest::newRow("upload one byte at a time") << ok << "ATMEGA328P" << 1 << "" << "1e950f" << 100;
        // The target is ATMEGA8 while the chip reports 1e950f, so the error names both chips;
        // lastPercent is -1 because no bar is reported before the stop.
        QTest::newRow("signature mismatch names both chips")
            << fixture("signature_mismatch.txt") << "ATMEGA8" << 0 << "Target MCU: ATMEGA8, connected is: ATMEGA328P" << "1e950f" << -1;
        QTest::newRow("signature mismatch split mid-line")
            << fixture("signature_mismatch.txt") << "ATMEGA8" << 13 << "Target MCU: ATMEGA8, connected is: ATMEGA328P" << "1e950f" << -1;
        // This row and the next use two different wordings for a missing USBasp, and both lead to
        // the same message.
        QTest::newRow("usbasp not found (7.1 words)") << fixture("usbasp_missing.txt") << "ATMEGA328P" << 0 << "Error: Could not find USBasp!"
                                                      << "" << -1;
        QTest::newRow("usbasp not found (older words)")
            << QByteArray("avrdude: error: could not find USB device \"USBasp\" with vid=0x16c0 pid=0x5dc\n") << "ATMEGA8" << 0
            << "Error: Could not find USBasp!" << "" << -1;
        // When the FT232R cannot be opened, its first error line is quoted inside the generic
        // message.
        QTest::newRow("ft232r missing: its first error line")
            << fixture("ft232r_missing.txt") << "ATMEGA328P" << 0
            << "Error while programming: \"avrdude error: cannot open ftdi device: usb_find_busses() failed\""
            << "" << -1;
        // A flash that does not hold what was written, read back by avrdude 7.1 (a simulated chip
        // with a broken cell at 0x68).
        QTest::newRow("verification mismatch (7.1 words)")
            << fixture("verify_mismatch.txt") << "ATMEGA328P" << 0 << "avrdude: verification mismatch, device 0x10 != input 0x11 at addr 0x0068"
            << "1e950f" << 100;
        // Pieces of 9 bytes cut the mismatch line, and the error text must still come out whole.
        QTest::newRow("verification mismatch split mid-line")
            << fixture("verify_mismatch.txt") << "ATMEGA328P" << 9 << "avrdude: verification mismatch, device 0x10 != input 0x11 at addr 0x0068"
            << "1e950f" << 100;
        // The older wording spans two lines, but only the first becomes the error. There is no
        // signature line, so devSig stays empty.
        QTest::newRow("verification error (older words)")
            << QByteArray("avrdude: verification error, first mismatch at byte 0x0068\n         0x10 != 0x11\n") << "ATMEGA328P" << 0
            << "avrdude: verification error, first mismatch at byte 0x0068" << "" << -1;
        // A line holding both "failed" and rc=-1 is reported as rc=-1.
        QTest::newRow("rc=-1 wins over failed") << QByteArray("avrdude: stk500_recv(): failed, rc=-1\n") << "ATMEGA8" << 0
                                                << "Error while programming: rc=-1" << "" << -1;
        // A signature that no table names still stops the run. The connected name stays empty,
        // while devSig keeps the raw digits.
        QTest::newRow("unknown signature leaves the name empty")
            << QByteArray("avrdude: device signature = 0x1e0000\navrdude error: expected signature for ATmega8 is 1E 93 07\n")
            << "ATMEGA8" << 0 << "Target MCU: ATMEGA8, connected is: " << "1e0000" << -1;
        // These lines begin with "-?:", end in CRLF and use a capital "Device signature"; they are
        // still read, and 1e9514 maps to ATMEGA328.
        QTest::newRow("older signature words") << QByteArray("-?: Device signature = 0x1e9514\r\n-?: Expected signature for ATmega8 is 1E 93 07\r\n"
                                                             "         Double check chip, or use -F to override this check.\r\n")
                                               << "ATMEGA8" << 0 << "Target MCU: ATMEGA8, connected is: ATMEGA328" << "1e9514" << -1;
    }
    void realOutput()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, target);
        QFETCH(int, piece);
        QFETCH(QString, error);
        QFETCH(QString, devSig);
        QFETCH(int, lastPercent);
        // Each row gets a fresh reader; begin sets the mode and the target name that the mismatch
        // text uses.
        AvrDudeOutput r;
        r.begin(AvrDudeOutput::Upload, target);
        const Fed f = feedAll(r, output, piece);
        // A run stops exactly when an error is expected, so a passing transcript must never ask to
        // stop.
        QCOMPARE(f.stopped, !error.isEmpty());
        QCOMPARE(r.errorDesc(), error);
        QCOMPARE(r.devSig(), devSig);
        // -1 stands for "no percent ever reported", matching the -1 used in the rows.
        QCOMPARE(f.percents.isEmpty() ? -1 : f.percents.last(), lastPercent);
    }

    // The verdict and the signature do not depend on where the reads cut the output: every
    // split point of each transcript gives what one read of it gives.
    void sameVerdictAtEverySplit_data()
    {
        // The expected errors come from the reader itself, fed each fixture whole, so this test
        // checks that split and whole runs agree, not any fixed text.
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        for (const char *name : {"usbasp_missing.txt", "ft232r_missing.txt", "signature_mismatch.txt", "verify_mismatch.txt",
                                 "upload_arduino_ok.txt"}) {
            const QByteArray text = fixture(name);
            AvrDudeOutput whole;
            // The whole run uses target ATMEGA8, the same as the split runs, so both sides judge
            // against the same target.
            whole.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA8"));
            feedAll(whole, text, 0);
            // The fixture's file name becomes the row tag; the test relies on that tag to let the
            // passing transcript expect no error.
            QTest::newRow(name) << text << whole.errorDesc();
        }
        // The device named on the line after the one that says it is missing.
        QTest::newRow("USBasp named on the next line")
            << QByteArray("avrdude: warning: cannot find USB device with vid=0x16c0 pid=0x5dc\n"
                          "avrdude: warning: product='USBasp' vendor='www.fischl.de'\n")
            << "Error: Could not find USBasp!";
        // When no line names the missing device, the warning line itself is quoted in the generic
        // message.
        QTest::newRow("a missing device nobody names")
            << QByteArray("avrdude: warning: cannot find USB device with vid=0x0403 pid=0x6001\navrdude done.  Thank you.\n")
            << "Error while programming: \"avrdude: warning: cannot find USB device with vid=0x0403 pid=0x6001\"";
    }
    void sameVerdictAtEverySplit()
    {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        // An empty expected error is accepted only for a tag containing "ok", so a fixture whose
        // whole run yields no error fails here instead of passing unnoticed.
        QVERIFY(!error.isEmpty() || QByteArray(QTest::currentDataTag()).contains("ok"));
        // cut runs from 0 to the size inclusive, so the splits with an empty first part and an
        // empty second part are both tried; a 100-byte text gives 101 runs.
        for (int cut = 0; cut <= output.size(); ++cut) {
            AvrDudeOutput r;
            r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA8"));
            // Each later call is skipped once a stop has been reported, as in feedAll.
            bool stopped = r.feed(output.left(cut)).stop;
            if (!stopped)
                stopped = r.feed(output.mid(cut)).stop;
            if (!stopped)
                stopped = r.finish().stop;
            // The message names the cut position and the error text found, so a failing split can
            // be reproduced.
            QVERIFY2(r.errorDesc() == error, qPrintable(QStringLiteral("cut at %1: \"%2\"").arg(cut).arg(r.errorDesc())));
            QCOMPARE(stopped, !error.isEmpty());
        }
    }

    void progressAcrossChunks()
    {
        AvrDudeOutput r;
        r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA328P"));
        // The "Writing | " banner is split across the first two feeds, and no percent comes until
        // marks follow it.
        QCOMPARE(r.feed("avrdude: writing 144 bytes flash ...\n\nWrit").percent, -1);
        QCOMPARE(r.feed("ing | ").percent, -1); // the banner split across two chunks
        // 25 marks give 50, so each mark counts for 2 percent of a 50-mark bar.
        QCOMPARE(r.feed(QByteArray(25, '#')).percent, 50);
        // With 50 marks in all the write reaches 100; the trailing " | 100% 0.04s" adds nothing to
        // that.
        QCOMPARE(r.feed(QByteArray(25, '#') + " | 100% 0.04s\n").percent, 100);
        // A read bar after the write (a verify) does not push the write past its end.
        QCOMPARE(r.feed("\nReading | " + QByteArray(50, '#') + " | 100%\n").percent, -1);
        QVERIFY(r.errorDesc().isEmpty());
    }

    // The last marks and the next bar's banner in one read: the marks before the banner are the
    // write's, so a whole write reads as 100 %, wherever the reads are cut.
    void readBannerInTheSameRead_data()
    {
        // Each row lists consecutive reads and the percents those reads report, in order.
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<int>>("percents");
        // 48 marks give 96. The second read's two marks finish the write at 100 before its Reading
        // bar, which adds no further percent.
        QTest::newRow("marks, then the read banner in one read")
            << QList<QByteArray>{"Writing | " + QByteArray(48, '#'), "## | 100% 0.04s\n\nReading | " + QByteArray(50, '#') + " | 100%\n"}
            << QList<int>{96, 100};
        // 40 and then 10 marks give 80 and 100; the banner split as "Read" / "ing | " and the 50
        // read marks add no further percent.
        QTest::newRow("banner split after the last marks")
            << QList<QByteArray>{"Writing | " + QByteArray(40, '#'), QByteArray(10, '#') + " | 100%\n\nRead", "ing | " + QByteArray(50, '#')}
            << QList<int>{80, 100};
        // A single read holding both bars reports a single value, the write's 100.
        QTest::newRow("write and read bars in one read")
            << QList<QByteArray>{"\nWriting | " + QByteArray(50, '#') + " | 100%\n\nReading | " + QByteArray(50, '#') + " | 100%\n"}
            << QList<int>{100};
        // A Writing banner after a Reading bar starts the count again: in this one read, the 25
        // marks of the new write give 50.
        QTest::newRow("a second write starts over")
            << QList<QByteArray>{"Writing | " + QByteArray(50, '#') + "\nReading | ##\nWriting | " + QByteArray(25, '#')}
            << QList<int>{50};
    }
    void readBannerInTheSameRead()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<int>, percents);
        AvrDudeOutput r;
        r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA328P"));
        // Only non-negative percents are collected, so reads that move no bar leave no entry.
        QList<int> got;
        for (const QByteArray &read : reads) {
            const AvrDudeOutput::Step s = r.feed(read);
            if (s.percent >= 0)
                got << s.percent;
        }
        QCOMPARE(got, percents);
    }

    // A read that ends inside a character ("ł" is two bytes in UTF-8) gives its first byte with
    // the next read: the console shows the path as it is, never "��ukasz".
    void charactersCutByReads()
    {
        // The text holds multi-byte UTF-8 characters, so pieces of 1 to 4 bytes cut inside them at
        // different points.
        const QByteArray out = QString::fromUtf8("avrdude: reading input file /home/łukasz/zażółć.hex\n").toUtf8();
        for (int piece = 1; piece <= 4; ++piece) {
            AvrDudeOutput r;
            r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA328P"));
            QString text;
            for (int at = 0; at < out.size(); at += piece)
                text += r.feed(out.mid(at, piece)).text;
            // finish returns any text still held back, so it is appended before comparing.
            text += r.finish().text;
            QCOMPARE(text, QString::fromUtf8(out));
        }
        // A character that never gets its end still shows, at the end.
        AvrDudeOutput r;
        r.begin(AvrDudeOutput::Upload, QStringLiteral("ATMEGA328P"));
        // \xC5 opens a two-byte sequence. The reader holds it back and returns only "path ".
        QCOMPARE(r.feed("path \xC5").text, QStringLiteral("path "));
        // At finish the held byte can no longer be completed, so it comes out as one U+FFFD
        // replacement character.
        QCOMPARE(r.finish().text, QString(QChar::ReplacementCharacter));
    }

    void progressOnlyForUpload()
    {
        AvrDudeOutput r;
        r.begin(AvrDudeOutput::Fuses, QStringLiteral("ATMEGA8"));
        // A full 50-mark bar in Fuses mode reports no percent; progress is counted only in Upload
        // mode.
        QCOMPARE(r.feed("Writing | " + QByteArray(50, '#') + " |\n").percent, -1);
    }

    // Each row maps a 24-bit signature to the chip check's name and to the matching row of the
    // ISP/TPI chip list. The row column is empty where the list has no such chip.
    void signatureTable_data()
    {
        QTest::addColumn<quint32>("signature");
        QTest::addColumn<QString>("checkName");
        QTest::addColumn<QString>("chipListRow");
        // This signature must give ATMEGA8 rather than ATmega8A, as the tag says.
        QTest::newRow("1E9307 is ATmega8, before ATmega8A") << quint32(0x1E9307) << "ATMEGA8" << "ATmega8";
        QTest::newRow("1E950F is ATmega328P") << quint32(0x1E950F) << "ATMEGA328P" << "ATmega328P";
        QTest::newRow("1E9514 is ATmega328") << quint32(0x1E9514) << "ATMEGA328" << "ATmega328";
        QTest::newRow("1E9003 is ATtiny10 (TPI)") << quint32(0x1E9003) << "ATTINY10" << "ATtiny10";
        QTest::newRow("a chip the list does not offer") << quint32(0x1E5106) << "AT89S51" << "";
        // This row and the next expect no name for a signature read with nothing attached.
        QTest::newRow("nothing connected (ffffff)") << quint32(0xFFFFFF) << "" << "";
        QTest::newRow("nothing connected (000000)") << quint32(0) << "" << "";
    }
    void signatureTable()
    {
        QFETCH(quint32, signature);
        QFETCH(QString, checkName);
        QFETCH(QString, chipListRow);
        // The check table gives an upper-case name, and the mixed-case chip list must still find
        // that name.
        const QString name = ChipSignatures::nameFor(ChipSignatures::checkTable(), signature);
        QCOMPARE(name, checkName);
        const int row = ChipLists::indexOf(ChipLists::ispTpi(), name);
        // An empty name, or one absent from the list, gives -1, and that becomes an empty string
        // for the comparison.
        QCOMPARE(row >= 0 ? ChipLists::ispTpi().at(row) : QString(), chipListRow);
    }

    // The runner's list stops at ATtiny88 and lacks two ATmega324 rows the check knows.
    void runnerTableIsShorter()
    {
        // These signatures are written in decimal. The same value names a chip in the check table
        // and nothing in the runner table.
        QCOMPARE(ChipSignatures::nameFor(ChipSignatures::runnerTable(), 2004245), QString()); // ATMEGA324A
        QCOMPARE(ChipSignatures::nameFor(ChipSignatures::checkTable(), 2004245), QStringLiteral("ATMEGA324A"));
        QCOMPARE(ChipSignatures::nameFor(ChipSignatures::runnerTable(), 2004812), QString()); // ATXMEGA128A1
        // A signature that both tables hold still resolves through the runner table.
        QCOMPARE(ChipSignatures::nameFor(ChipSignatures::runnerTable(), 2003729), QStringLiteral("ATTINY88"));
    }

    void parseSignature_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("value");
        // Bare digits and digits with a 0x prefix in either case are both accepted.
        QTest::newRow("bare digits") << "1e9307" << quint32(0x1E9307);
        QTest::newRow("0x prefix") << "0x1E9307" << quint32(0x1E9307);
        // A non-hex digit, eight bare digits or an empty string all give 0.
        QTest::newRow("not hex") << "1e93zz" << quint32(0);
        QTest::newRow("too long") << "1e9307aa" << quint32(0);
        QTest::newRow("empty") << "" << quint32(0);
    }
    void parseSignature()
    {
        QFETCH(QString, text);
        QFETCH(quint32, value);
        QCOMPARE(ChipSignatures::parseSignature(text), value);
    }
};

TV_TEST_MAIN(TestAvrDudeOutput, QCoreApplication)
#include "tst_avrdudeoutput.moc"
