#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

// The voice companion's speaker: says short phrases in Polish with espeak-ng, one after another,
// away from the caller's thread. Any failure (no voice, no audio device) is quiet: it turns the
// voice off for the rest of the run and reports voiceFailed(); the caller's work goes on.
class TvVoice : public QObject
{
    Q_OBJECT
public:
    explicit TvVoice(QObject *parent = nullptr);
    ~TvVoice() override;

    // Mirrors the "Use Voice" item: Speak() says nothing while it is false.
    bool UseVoice = false;
    QString voiceName = QStringLiteral("pl");
    // Where the sound devices and the sound server's socket are looked for ("/" on a real
    // system; a test points it at a fixture folder).
    QString systemRoot = QStringLiteral("/");

    // Why nothing could be heard: "" when a sound server or an ALSA playback device is there.
    // espeak-ng reports success without either, so the speaker looks for itself.
    static QString missingSoundOutput(const QString &systemRoot);

    // What says a phrase, on the speaking thread; returns when the phrase has been said. Unset:
    // espeak-ng to the sound card. Tests put in a speaker that takes its time or fails.
    using Speaker = std::function<bool(const QString &phrase, const QString &voice, QString *error)>;
    Speaker speaker;

    // Queues the phrase; speakStarted and speakEnded follow for each one, in order.
    void Speak(const QString &phrase);
    // Synthesizes the phrase into a 16-bit mono WAV file instead of the sound card; false (and
    // no file) when the voice is missing or the file cannot be written.
    static bool SpeakToWav(const QString &phrase, const QString &wavPath, const QString &voiceName = QStringLiteral("pl"),
                           QString *error = nullptr);

signals:
    void speakStarted(const QString &phrase);
    void speakEnded(const QString &phrase, bool ok);
    void voiceFailed(const QString &reason);

private:
    QThread m_thread;
    QObject *m_worker = nullptr;
};
