#include "TCompileThread.h"

#include "OutputLines.h"
#include "RunCaptured.h"

#include <QProcess>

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
    if (m_env)
        proc.setProcessEnvironment(*m_env);
    proc.start(m_program, m_args);
    started = proc.waitForStarted(10000);
    QStringList lines;
    GccOutputParser parser;
    auto take = [&](const QString &line) {
        if (line.trimmed().isEmpty())
            return;
        lines << line;
        diagnostics << parser.parseLine(line).diagnostics;
    };
    if (!started) {
        error = proc.errorString();
    } else {
        OutputDecoder decoder;
        LineSplitter splitter;
        while (proc.state() != QProcess::NotRunning || proc.bytesAvailable() > 0) {
            if (m_cancel) {
                proc.kill();
                proc.waitForFinished(5000);
                break;
            }
            if (proc.bytesAvailable() == 0)
                proc.waitForReadyRead(100);
            for (const QString &line : splitter.feed(decoder.decode(proc.read(OutputChunkBytes - decoder.heldBytes()))))
                take(line);
        }
        for (const QString &line : splitter.feed(decoder.finish()))
            take(line);
        take(splitter.finish());
        proc.waitForFinished(-1);
        exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }
    diagnostics << parser.finish();
    ResLine = lines.join(QLatin1Char('\n'));
    CompileBreak = !lines.isEmpty();
    Q_EMIT compiled(FLineId);
}
