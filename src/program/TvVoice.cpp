/*
 * Speaks phrases through espeak-ng, or through a substitute Speaker, on a thread owned by TvVoice,
 * and can write a phrase to a WAV file. Speak copies its settings and queues a lambda on the
 * worker object. That lambda posts speakStarted back, checks for a sound output, speaks, then
 * posts speakEnded and, on the first failure, turns UseVoice off and emits voiceFailed. Both Speak
 * and SpeakToWav reach espeak-ng only through speakLocked, which holds one process-wide mutex over
 * the engine and over g_samples, the global buffer its callback fills. Built without espeak-ng,
 * speakLocked fails every time.
 */
#include "TvVoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutex>
#include <QtEndian>

#ifdef TV_HAVE_ESPEAK
#include <espeak-ng/espeak_ng.h>
#endif

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// espeak-ng keeps one global state: every use goes through this lock.
QMutex &engineLock()
{
    // A function-local static, created on first use; C++ makes that creation thread-safe.
    static QMutex m;
    return m;
}

#ifdef TV_HAVE_ESPEAK
// Set only while the lock is held and a phrase is being synthesized; null otherwise.
QByteArray *g_samples = nullptr;

// count is in samples of one short each, so 100 samples append 200 bytes; returning 0 lets
// synthesis go on.
int collect(short *wav, int count, espeak_EVENT *)
{
    if (wav && count > 0 && g_samples)
        g_samples->append(reinterpret_cast<const char *>(wav), count * int(sizeof(short)));
    return 0;
}

QString statusText(espeak_ng_STATUS s)
{
    char buf[512] = {0};
    espeak_ng_GetStatusCodeMessage(s, buf, sizeof buf);
    return QString::fromLocal8Bit(buf);
}

bool initialized(QString *error)
{
    // Initialization is tried once per process. A failed status is remembered and reported on
    // every later call, with no retry.
    static bool done = false;
    static espeak_ng_STATUS status = ENS_OK;
    if (!done) {
        done = true;
        espeak_ng_InitializePath(nullptr);
        status = espeak_ng_Initialize(nullptr);
    }
    if (status != ENS_OK && error)
        *error = statusText(status);
    return status == ENS_OK;
}

// Runs with the lock held. `samples` null: to the sound card.
bool say(const QString &phrase, const QString &voice, QByteArray *samples, int *rate, QString *error)
{
    if (!initialized(error))
        return false;
    // A sample buffer means synchronous mode, where audio arrives only through the callback;
    // without one the engine plays on the sound card.
    espeak_ng_STATUS s = espeak_ng_InitializeOutput(samples ? ENOUTPUT_MODE_SYNCHRONOUS : ENOUTPUT_MODE_SPEAK_AUDIO, 0, nullptr);
    if (s != ENS_OK) {
        *error = QStringLiteral("no audio output: ") + statusText(s);
        return false;
    }
    s = espeak_ng_SetVoiceByName(voice.toUtf8().constData());
    if (s != ENS_OK) {
        *error = QStringLiteral("voice \"%1\": ").arg(voice) + statusText(s);
        return false;
    }
    // Set just before synthesis and cleared right after it, on failure as well as success.
    g_samples = samples;
    espeak_SetSynthCallback(collect);
    const QByteArray text = phrase.toUtf8();
    // The size counts the terminating NUL that toUtf8 keeps after the text.
    s = espeak_ng_Synthesize(text.constData(), size_t(text.size() + 1), 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    if (s == ENS_OK)
        s = espeak_ng_Synchronize();
    g_samples = nullptr;
    if (s != ENS_OK) {
        *error = statusText(s);
        return false;
    }
    // The rate is filled only on success.
    if (rate)
        *rate = espeak_ng_GetSampleRate();
    return true;
}
#endif

// The lock is held through espeak_ng_Synchronize, so a phrase from any thread waits until the one
// being said ends.
bool speakLocked(const QString &phrase, const QString &voice, QByteArray *samples, int *rate, QString *error)
{
    QMutexLocker lock(&engineLock());
#ifdef TV_HAVE_ESPEAK
    return say(phrase, voice, samples, rate, error);
#else
    Q_UNUSED(phrase);
    Q_UNUSED(voice);
    Q_UNUSED(samples);
    Q_UNUSED(rate);
    *error = QStringLiteral("built without espeak-ng");
    return false;
#endif
}

// Builds the 44-byte PCM header: the RIFF size is the file size minus 8, that is 36 plus the data
// bytes. The byte rate is rate times 2 for one 16-bit channel, so 22050 Hz gives 44100.
QByteArray wavFile(const QByteArray &pcm, int rate)
{
    QByteArray h;
    auto u32 = [&h](quint32 v) { v = qToLittleEndian(v); h.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&h](quint16 v) { v = qToLittleEndian(v); h.append(reinterpret_cast<const char *>(&v), 2); };
    h += "RIFF";
    u32(quint32(36 + pcm.size()));
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    h += "data";
    u32(quint32(pcm.size()));
    return h + pcm;
}

} // namespace

// The worker is a plain QObject living in m_thread; lambdas queued on it run there one after
// another. It is deleted when the thread finishes.
TvVoice::TvVoice(QObject *parent) : QObject(parent)
{
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

TvVoice::~TvVoice()
{
    // The destructor blocks until the phrase in progress ends and the thread has stopped.
    m_thread.quit();
    m_thread.wait();
}

QString TvVoice::missingSoundOutput(const QString &systemRoot)
{
#ifdef Q_OS_WIN
    Q_UNUSED(systemRoot);
    return QString();
#else
    // A sound server (PulseAudio, or PipeWire speaking its protocol) plays for espeak-ng first.
    if (!qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        return QString();
    // systemRoot prefixes every path checked below, so a fixture folder can take the place of "/".
    const QDir root(systemRoot);
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    runtime = runtime.isEmpty() ? root.filePath(QStringLiteral("run/user/%1").arg(getuid())) : root.filePath(runtime.mid(1));
    // Example: with root "/tmp/fx" and XDG_RUNTIME_DIR "/run/user/1000", mid(1) drops the leading
    // slash and the sockets are looked for under "/tmp/fx/run/user/1000".
    for (const char *socket : {"pulse/native", "pipewire-0"}) {
        if (QFileInfo::exists(runtime + QLatin1Char('/') + QLatin1String(socket)))
            return QString();
    }
    // Otherwise ALSA: a playback device of some card.
    if (!QDir(root.filePath(QStringLiteral("dev/snd"))).entryList({QStringLiteral("pcmC*p")}, QDir::System | QDir::Files).isEmpty())
        return QString();
    // Reached when no server socket and no node matching pcmC*p (such as pcmC0D0p) was found. The
    // QDir::System filter is what lets device nodes, which are not regular files, be listed at
    // all.
    return QStringLiteral("no sound device (no sound server and no ALSA playback device)");
#endif
}

void TvVoice::Speak(const QString &phrase)
{
    if (!UseVoice)
        return;
    const QString voice = voiceName;
    const QString root = systemRoot;
    const Speaker say = speaker;
    // One worker thread speaks the queued phrases in turn, so a second one waits for the first.
    QMetaObject::invokeMethod(m_worker, [this, phrase, voice, root, say] {
        // Posted back with a queued call, so the signals come from this object's thread and not
        // from the worker's.
        QMetaObject::invokeMethod(this, [this, phrase] { emit speakStarted(phrase); }, Qt::QueuedConnection);
        // A speaker put in place of espeak-ng brings its own output.
        QString error = say ? QString() : missingSoundOutput(root);
        // A missing output counts as failure before anything is spoken, with missingSoundOutput's
        // text as the error.
        const bool ok = error.isEmpty() && (say ? say(phrase, voice, &error) : speakLocked(phrase, voice, nullptr, nullptr, &error));
        QMetaObject::invokeMethod(this, [this, phrase, ok, error] {
            // Only the first failure turns the voice off and emits voiceFailed; speakEnded follows
            // every phrase.
            if (!ok && UseVoice) {
                UseVoice = false;
                emit voiceFailed(error);
            }
            emit speakEnded(phrase, ok);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

bool TvVoice::SpeakToWav(const QString &phrase, const QString &wavPath, const QString &voiceName, QString *error)
{
    QByteArray pcm;
    int rate = 0;
    QString why;
    // Runs on the caller's thread and waits on the same lock as the queued phrases.
    bool ok = speakLocked(phrase, voiceName, &pcm, &rate, &why);
    // Success with no samples, or with no sample rate, is treated as failure.
    if (ok && (pcm.isEmpty() || rate <= 0)) {
        ok = false;
        why = QStringLiteral("nothing was synthesized");
    }
    if (ok) {
        QFile f(wavPath);
        // The write must return the 44 header bytes plus the PCM data. A short write counts as
        // failure, and the partial file is removed.
        ok = f.open(QIODevice::WriteOnly) && f.write(wavFile(pcm, rate)) == 44 + pcm.size();
        if (!ok) {
            why = f.errorString();
            f.remove();
        }
    }
    if (!ok && error)
        *error = why;
    return ok;
}
