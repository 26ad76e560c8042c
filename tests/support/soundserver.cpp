#include "support/soundserver.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

bool runQuietly(const QString &program, const QStringList &arguments, int timeoutMs, QString *errors = nullptr,
                QString *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        process.kill();
    process.waitForFinished(1000);
    if (errors != nullptr)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (output != nullptr)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

PrivateSoundServer::PrivateSoundServer(const QString &runtimeDirectory)
{
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
        why = "pulseaudio or parec is not installed";
        return;
    }
    qputenv("XDG_RUNTIME_DIR", runtimeDirectory.toLocal8Bit());
    qputenv("PULSE_SERVER", ("unix:" + runtimeDirectory + "/pulse/native").toLocal8Bit());
    QString errors;
    const bool launched =
        runQuietly("pulseaudio",
                   {"--daemonize=yes", "-n", "--exit-idle-time=-1", "--use-pid-file=yes", "--disable-shm=yes",
                    "--load=module-native-protocol-unix",
                    QString("--load=module-null-sink sink_name=%1 rate=48000 channels=1 format=s16le").arg(SinkName)},
                   15000, &errors);
    started = launched && runQuietly("pactl", {"info"}, 5000);
    if (!started)
        why = "the sound server did not start: " + errors.trimmed();
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (started)
        runQuietly("pulseaudio", {"--kill"}, 10000);
}

QString PrivateSoundServer::playbackStreams()
{
    QString output;
    runQuietly("pactl", {"list", "short", "sink-inputs"}, 5000, nullptr, &output);
    return output.trimmed();
}
