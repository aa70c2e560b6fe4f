/*
 * Starts a simulated peer and takes its port from its first line, so "ready 4210" gives 4210; any
 * other output leaves 0 and fails.
 */
#include "SimModule.h"

bool SimPeerProcess::run(const QString &program, const QStringList &args)
{
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start(program, args);
    if (!proc.waitForStarted(5000))
        return false;
    QByteArray out;
    while (!out.contains('\n') && proc.waitForReadyRead(5000))
        out += proc.readAllStandardOutput();
    dataPort = out.startsWith("ready ") ? out.mid(6).trimmed().toUShort() : 0;
    return dataPort != 0;
}

SimPeerProcess::~SimPeerProcess()
{
    proc.terminate();
    if (!proc.waitForFinished(3000))
        proc.kill();
}
