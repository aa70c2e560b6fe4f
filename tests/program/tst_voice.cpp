// The voice companion's speaker on espeak-ng: Polish phrases into a WAV file (there is no sound
// card here), and every failure quiet and quick.
#include "TestEnv.h"
#include "TvVoice.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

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

    // Without a sound card the real output fails, and fails without hanging.
    void noAudioDeviceIsQuiet()
    {
        TvVoice voice;
        voice.UseVoice = true;
        QSignalSpy ended(&voice, &TvVoice::speakEnded);
        voice.Speak(QStringLiteral("Taktowanie 16000000 Hz"));
        QVERIFY(ended.wait(30000));
        if (ended[0][1].toBool())
            QSKIP("this machine has an audio device: the phrase was spoken");
        QVERIFY(!voice.UseVoice);
    }
};

TV_TEST_MAIN(TestVoice, QCoreApplication)
#include "tst_voice.moc"
