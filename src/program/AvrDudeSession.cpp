#include "AvrDudeSession.h"

#include "AvrDudeOutput.h"
#include "ChipLists.h"
#include "ChipSignatures.h"
#include "Paths.h"
#include "TTvAvrDude.h"
#include "ToolsStore.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

AvrDudeSession::AvrDudeSession(TTvAvrDude *runner, QObject *parent) : QObject(parent), m_runner(runner)
{
    m_probe = [](const AvrDudeCommands::Command &c) { return runCaptured(c.program, c.args); };
    connect(m_runner, &TTvAvrDude::OnConsole, this, &AvrDudeSession::onConsole);
    connect(m_runner, &TTvAvrDude::OnProgress, this, [this](int act, int p) {
        if (act == adUpload && m_uploading)
            emit progress(p);
    });
    connect(m_runner, &TTvAvrDude::OnActionEnd, this, &AvrDudeSession::onActionEnd);
}

QString AvrDudeSession::msText(qint64 ms)
{
    QString digits = QString::number(qAbs(ms));
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return (ms < 0 ? QStringLiteral("-") : QString()) + digits;
}

bool AvrDudeSession::upload(const Target &target, const QString &hexFile)
{
    emit consoleClear();
    m_console.clear();
    const AvrDudeCommands::Command c =
        AvrDudeCommands::upload(target.programmer, target.speedRow, target.mcuName, ShortPathOf(hexFile), target.toolDir,
                                target.verify);
    if (!c.ok) {
        if (c.error == QLatin1String(AvrDudeCommands::NoProgrammerText))
            emit messageBox(c.error, QString::fromLatin1(AvrDudeCommands::NoProgrammerCaption));
        else
            emit consoleAdd(c.error + (c.error.contains(QLatin1String("HEX")) ? QStringLiteral(": ") + hexFile : QString()));
        emit uploadEnded(false, c.error);
        return false;
    }
    // The launcher and Torvane's programmer names come from the tools store.
    if (!QFileInfo::exists(c.program)) {
        QString why;
        if (!ToolsStore::ExtractAvrdudePackage(target.toolDir, &why) || !QFileInfo::exists(c.program)) {
            const QString text = QStringLiteral("ERROR - avrdude is not installed in ") + target.toolDir
                                 + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            emit consoleAdd(text);
            emit uploadEnded(false, text);
            return false;
        }
        emit progress(0);
    }
    if (m_runner->busy()) {
        emit consoleAdd(QStringLiteral("ERROR - avrdude is still running"));
        emit uploadEnded(false, QStringLiteral("ERROR - avrdude is still running"));
        return false;
    }
    sw.start();
    emit consoleAdd(QStringLiteral("[") + c.display + QStringLiteral("]") + QStringLiteral("\r\n\r\n"));
    emit progressStart(QStringLiteral("Upload to µC:  "));
    AvrdudeErrorSeen = false;
    m_uploading = true;
    m_runner->AvrDudePathName = c.program;
    m_runner->AvrDudeParams = c.args;
    m_runner->Procesor = target.mcuName.toLower();
    m_runner->AVRDUDE_START();
    return true;
}

void AvrDudeSession::onConsole(const QString &chunk)
{
    QString text = chunk;
    text.remove(QStringLiteral("-?: "));
    text.remove(QStringLiteral("-? "));
    m_console += text;
    emit consoleAdd(text);
    if (m_console.contains(QLatin1String("rc=-1")))
        AvrdudeErrorSeen = true;
}

void AvrDudeSession::onActionEnd(int act, int status, const QString &desc)
{
    Q_UNUSED(act);
    if (!m_uploading)
        return;
    m_uploading = false;
    const bool ok = status > 0;
    if (!ok)
        emit consoleAdd(QStringLiteral("\r\n") + desc + QStringLiteral("\r\n"));
    emit consoleAdd(QStringLiteral("**** [Total upload time: ") + msText(sw.elapsed()) + QStringLiteral(" ms ] ****"));
    if (AvrdudeErrorSeen || !ok)
        emit progress(0);
    emit uploadEnded(ok, ok ? QString() : desc);
}

QByteArray AvrDudeSession::runCaptured(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setWorkingDirectory(TempPath());
    QByteArray out;
    QEventLoop loop;
    QObject::connect(&proc, &QProcess::readyRead, &loop, [&] { out += proc.readAll(); });
    QObject::connect(&proc, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&proc, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    proc.start(program, args, QIODevice::ReadOnly);
    loop.exec();
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(3000);
    }
    return out + proc.readAll();
}

quint32 AvrDudeSession::probeSignature(const QByteArray &output)
{
    for (const QByteArray &line : output.split('\n')) {
        const QString sig = AvrDudeOutput::signatureIn(QString::fromLocal8Bit(line));
        if (!sig.isEmpty())
            return ChipSignatures::parseSignature(sig);
    }
    return 0;
}

bool AvrDudeSession::probeBus(const Target &target, bool isp)
{
    const AvrDudeCommands::Command c = AvrDudeCommands::probe(target.programmer, target.speedRow, isp, target.toolDir);
    if (!c.ok) {
        emit messageBox(c.error, QString::fromLatin1(AvrDudeCommands::NoProgrammerCaption));
        return false;
    }
    const quint32 sig = probeSignature(m_probe(c));
    if (sig > 0)
        ProbeSignature = sig; // a failed second probe keeps what the first one found
    return true;
}

QString AvrDudeSession::check(const Target &target)
{
    ProbeSignature = 0;
    emit consoleClear();
    emit consoleAdd(QStringLiteral("Checking microcontroller ISP..."));
    emit speak(QStringLiteral("Sprawdzam magistralę ISP "));
    if (!probeBus(target, true))
        return QString();
    for (const bool isp : {true, false}) {
        if (!isp) {
            emit consoleAdd(QStringLiteral("Checking microcontroller TPI..."));
            emit speak(QStringLiteral("Sprawdzam magistralę TPI "));
            if (!probeBus(target, false))
                return QString();
        }
        const QString found = ChipSignatures::nameFor(ChipSignatures::checkTable(), ProbeSignature);
        if (!found.isEmpty()) {
            const int row = ChipLists::indexOf(ChipLists::ispTpi(), found);
            const QString name = row >= 0 ? ChipLists::ispTpi().at(row) : found;
            emit chipDiscovered(name, row);
            emit consoleSet(QStringLiteral("Discovered microcontroller: ") + name.toLower());
            emit speak((isp ? QStringLiteral("Magistrala ISP wykryto mikrokontroler : ")
                            : QStringLiteral("Magistrala TPI wykryto mikrokontroler : "))
                       + found);
            return name;
        }
    }
    emit consoleSet(QStringLiteral("ERROR - microcontroller not detected (") + target.mcuName + QStringLiteral(")"));
    emit speak(QStringLiteral("Nie wykryto żadnego mikrokontrolera "));
    return QString();
}

bool AvrDudeSession::resetUsbasp(const QString &toolDir)
{
    const AvrDudeCommands::Command c = AvrDudeCommands::usbaspReset(toolDir);
    const QByteArray out = m_probe(c);
    AvrDudeOutput reader;
    reader.begin(adReset, QString());
    const bool failed = reader.feed(out).stop || reader.finish().stop;
    if (failed)
        emit consoleAdd(reader.errorDesc());
    return !failed;
}
