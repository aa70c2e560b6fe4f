// The voice companion's speaker on espeak-ng: Polish phrases into a WAV file (there is no sound
// card here), and every failure quiet and quick.
#include "TestEnv.h"
#include "TvVoice.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <unistd.h>

class TestVoice : public QObject
{
    Q_OBJECT
private slots:
    void polishPhraseToWav()
    {
        const QString wav = TestEnv::freshDir("voice") + "/isp.wav";
        QString error;
        QVERIFY2(TvVoice::SpeakToWav(QStringLiteral("Magistrala ISP wykryto mikrokontroler : ATMEGA8"), wav, "pl", &error), qPrintable(error));
        const QByteArray f = TestEnv::readFile(wav);
        QVERIFY(f.startsWith("RIFF") && f.mid(8, 8) == "WAVEfmt ");
        const quint32 rate = qFromLittleEndian<quint32>(f.constData() + 24);
        const quint32 data = qFromLittleEndian<quint32>(f.constData() + 40);
        QCOMPARE(quint32(f.size()), 44 + data);
        QVERIFY(rate >= 8000);
        QVERIFY(data / 2 > rate / 2); // at least half a second of speech
    }

    void missingVoiceFailsQuietly()
    {
        const QString wav = TestEnv::freshDir("voice") + "/none.wav";
        QString error;
        QVERIFY(!TvVoice::SpeakToWav(QStringLiteral("Taktowanie 16000000 Hz"), wav, "xx-no-such-voice", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(wav));
    }

    // A failure turns the voice off for the run and tells the window once; nothing hangs.
    void failedSpeechTurnsVoiceOff()
    {
        TvVoice voice;
        voice.UseVoice = true;
        voice.voiceName = QStringLiteral("xx-no-such-voice");
        QSignalSpy failed(&voice, &TvVoice::voiceFailed);
        QSignalSpy ended(&voice, &TvVoice::speakEnded);
        voice.Speak(QStringLiteral("Sprawdzam magistralę ISP "));
        voice.Speak(QStringLiteral("Sprawdzam magistralę TPI "));
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, 30000);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!voice.UseVoice);
        QCOMPARE(ended[0][1].toBool(), false);
        // Spoken in the order asked.
        QCOMPARE(ended[0][0].toString(), QStringLiteral("Sprawdzam magistralę ISP "));
        QCOMPARE(ended[1][0].toString(), QStringLiteral("Sprawdzam magistralę TPI "));
    }

    void voiceOffSaysNothing()
    {
        TvVoice voice;
        QSignalSpy started(&voice, &TvVoice::speakStarted);
        voice.Speak(QStringLiteral("Nie wykryto żadnego mikrokontrolera "));
        QVERIFY(!started.wait(300));
    }

    // Where neither a sound server nor an ALSA playback device is found, speaking fails at once
    // and turns the voice off, on this machine or any other (espeak-ng itself reports success
    // without a device, so the speaker has to look).
    void noSoundDeviceTurnsTheVoiceOff()
    {
        qunsetenv("PULSE_SERVER");
        TvVoice voice;
        voice.UseVoice = true;
        voice.systemRoot = TestEnv::freshDir("no-sound");
        QSignalSpy failed(&voice, &TvVoice::voiceFailed);
        QSignalSpy ended(&voice, &TvVoice::speakEnded);
        voice.Speak(QStringLiteral("Taktowanie 16000000 Hz"));
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended[0][1].toBool(), false);
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed[0][0].toString().startsWith(QStringLiteral("no sound device")), qPrintable(failed[0][0].toString()));
        QVERIFY(!voice.UseVoice);
    }

    void soundOutputIsFound_data()
    {
        QTest::addColumn<QStringList>("files"); // below the system root
        QTest::addColumn<bool>("found");
        QTest::newRow("nothing") << QStringList() << false;
        QTest::newRow("capture device only") << QStringList{"dev/snd/pcmC0D0c", "dev/snd/controlC0"} << false;
        QTest::newRow("ALSA playback device") << QStringList{"dev/snd/pcmC0D0p"} << true;
        QTest::newRow("PulseAudio socket") << QStringList{"run/user/%1/pulse/native"} << true;
        QTest::newRow("PipeWire socket") << QStringList{"run/user/%1/pipewire-0"} << true;
    }
    void soundOutputIsFound()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, found);
        qunsetenv("PULSE_SERVER");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("XDG_RUNTIME_DIR");
        const QString root = TestEnv::freshDir("sysroot");
        for (const QString &f : files)
            TestEnv::writeFile(root + "/" + f.arg(getuid()), "");
        QCOMPARE(TvVoice::missingSoundOutput(root).isEmpty(), found);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }
};

TV_TEST_MAIN(TestVoice, QCoreApplication)
#include "tst_voice.moc"
