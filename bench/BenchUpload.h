#pragma once

#include "BootEvents.h"
#include "SimTarget.h"
#include "TTvBootload.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

// What the upload benchmarks share: the same pseudo-random image in every run, written as
// Intel HEX for avrdude, and the simulated ATmega328P they upload it to.
namespace Bench {

inline QByteArray randomImage(int bytes)
{
    QByteArray image(bytes, 0);
    QRandomGenerator rng(42);
    for (char &c : image)
        c = char(rng.bounded(256));
    return image;
}

inline QByteArray toIntelHex(const QByteArray &bin)
{
    QByteArray out;
    for (int at = 0; at < bin.size(); at += 16) {
        const QByteArray chunk = bin.mid(at, 16);
        QByteArray rec;
        rec.append(char(chunk.size()));
        rec.append(char((at >> 8) & 0xFF));
        rec.append(char(at & 0xFF));
        rec.append(char(0));
        rec.append(chunk);
        int sum = 0;
        for (char c : rec)
            sum += quint8(c);
        rec.append(char((-sum) & 0xFF));
        out += ":" + rec.toHex().toUpper() + "\r\n";
    }
    return out + ":00000001FF\r\n";
}

inline bool writeIntelHex(const QString &path, const QByteArray &image)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(toIntelHex(image)) >= 0 && f.flush();
}

// The image as "image.hex" in `dir`; empty, and says so, when it cannot be written.
inline QString writeImageFile(const QTemporaryDir &dir, const QByteArray &image)
{
    const QString hexFile = dir.filePath(QStringLiteral("image.hex"));
    if (writeIntelHex(hexFile, image))
        return hexFile;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(hexFile));
    return QString();
}

// False, and says so, when Debian's arduino-core-avr (the stock bootloader) is missing.
inline bool haveStockBoot()
{
    if (QFile::exists(SimTarget::stockBootHex()))
        return true;
    std::fprintf(stderr, "stock bootloader not found (package arduino-core-avr)\n");
    return false;
}

inline bool startStock(SimTarget &sim)
{
    if (sim.startStock())
        return true;
    std::fprintf(stderr, "tvsim: %s\n", qPrintable(sim.error()));
    return false;
}

// Seconds of Torvane's client uploading the image to the simulated chip running bootHex at
// baud; *ok when the flash then holds the image. `checked`: TvBoot's checked protocol (verified);
// otherwise the plain one. *transferSeconds (when given): from the end of the erase to the end
// of the pages and, for the checked protocol, of the verification.
inline double tvbootSeconds(const QByteArray &image, const QString &bootHex, int baud, bool *ok, bool checked = true,
                            double *transferSeconds = nullptr)
{
    SimTarget sim;
    if (!sim.start(QStringLiteral("atmega328p"), {bootHex}, false)) {
        std::fprintf(stderr, "tvsim: %s\n", qPrintable(sim.error()));
        return 0;
    }
    TTvBootload client;
    BootEvents ev;
    ev.attach(client);
    client.ComPort = sim.port();
    client.Baudrate = QString::number(baud);
    client.WsadBIN = image;
    client.UseCheckedProtocol = checked;
    QElapsedTimer t;
    t.start();
    qint64 erased = -1, transferred = -1;
    client.OnEraseFlashEnd = [&] { erased = t.elapsed(); };
    client.OnUploadProgress = [&](const QString &, int p) {
        if (p == 100 && !checked)
            transferred = t.elapsed();
    };
    client.OnUploadOK = [&, prev = client.OnUploadOK] {
        if (checked)
            transferred = t.elapsed();
        prev();
    };
    client.UploadBIN();
    *ok = ev.waitEnd(120000) && ev.endStatus == 0 && sim.stopAndReadFlash().left(image.size()) == image;
    const double total = t.elapsed() / 1000.0;
    if (transferSeconds)
        *transferSeconds = erased >= 0 && transferred >= erased ? (transferred - erased) / 1000.0 : 0;
    return total;
}

} // namespace Bench
