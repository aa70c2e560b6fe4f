#include "TCompileThread.h"

#include <QProcess>
#include <QStringDecoder>

TCompileThread::TCompileThread(int lineId, const QString &program, const QStringList &args, const QString &workingDir,
                               const QString &echoText, QObject *parent)
    : QThread(parent), FLineId(lineId), echo(echoText), m_program(program), m_args(args), m_dir(workingDir)
{
}

TCompileThread::~TCompileThread()
{
    m_cancel = true;
    wait();
}

void TCompileThread::run()
{
    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setWorkingDirectory(m_dir);
    proc.start(m_program, m_args);
    started = proc.waitForStarted(10000);
    QStringList lines;
    if (!started) {
        error = proc.errorString();
    } else {
        QStringDecoder decoder(QStringDecoder::System);
        QString pending;
        while (proc.state() != QProcess::NotRunning || proc.bytesAvailable() > 0) {
            if (m_cancel) {
                proc.kill();
                proc.waitForFinished(5000);
                break;
            }
            if (proc.bytesAvailable() == 0)
                proc.waitForReadyRead(100);
            pending += decoder.decode(proc.read(2400));
            // Whole lines only: a line split between two reads stays one line.
            int nl;
            while ((nl = pending.indexOf(QLatin1Char('\n'))) >= 0) {
                QString line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.endsWith(QLatin1Char('\r')))
                    line.chop(1);
                if (!line.trimmed().isEmpty())
                    lines << line;
            }
        }
        if (!pending.trimmed().isEmpty())
            lines << pending;
        proc.waitForFinished(-1);
        exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    ResLine = lines.join(QLatin1Char('\n'));
    CompileBreak = !lines.isEmpty();
    Q_EMIT compiled(FLineId);
}
