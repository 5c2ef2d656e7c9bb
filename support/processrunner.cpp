#include "support/processrunner.h"

#include <QProcess>

namespace {

bool drain(QProcess& process, const OutputCallback& callback)
{
    char buffer[RunChunkSize + 1];
    while (process.bytesAvailable() > 0) {
        const qint64 n = process.read(buffer, RunChunkSize);
        if (n <= 0)
            break;
        buffer[n] = '\0';
        if (callback && !callback(QByteArray(buffer, int(n))))
            return false;
    }
    return true;
}

} // namespace

int runProcess(const QString& program, const QStringList& arguments, const OutputCallback& callback,
               int* exitCode)
{
    if (exitCode)
        *exitCode = RunNoExitCode;
    if (program.isEmpty())
        return RUN_START_FAILED;

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        // QProcess reports a failed pipe setup and a failed exec alike; only the latter has a
        // reason the caller can act on, so anything but "could not start" is the pipe.
        return process.error() == QProcess::FailedToStart ? RUN_START_FAILED : RUN_PIPE_FAILED;
    }

    bool reading = true;
    while (reading) {
        reading = drain(process, callback);
        if (!reading)
            break;
        if (!process.waitForReadyRead(-1)) {
            // The child has ended (or closed its output and exited): take what is still buffered.
            reading = drain(process, callback);
            break;
        }
    }

    if (!reading) {
        process.kill();
        process.waitForFinished(-1);
        return RUN_OK;
    }
    process.waitForFinished(-1);
    drain(process, callback);
    if (exitCode && process.exitStatus() == QProcess::NormalExit)
        *exitCode = process.exitCode();
    return RUN_OK;
}

QString commandText(const QString& program, const QString& argumentText)
{
    return QLatin1Char('"') + program + QLatin1String("\" ") + argumentText;
}
