#include "support/soundserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

PrivateSoundServer::PrivateSoundServer(const QString &runtimeDirectory) : runtime(runtimeDirectory)
{
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() || QStandardPaths::findExecutable("parec").isEmpty()) {
        why = "pulseaudio or parec is not installed";
        return;
    }
    qputenv("XDG_RUNTIME_DIR", runtimeDirectory.toLocal8Bit());
    qputenv("PULSE_SERVER", ("unix:" + runtimeDirectory + "/pulse/native").toLocal8Bit());
    QString errors;
    // A sink that never rewinds: it renders every sample once, in order, as a device plays what it was
    // given, and its monitor records exactly that. A rewinding sink rewrites what it rendered ahead when a
    // stream starts or wakes from an underrun; a speaker then plays the rewritten samples, but what its
    // monitor had already handed to the recorder stays as it was, and the start of the voice is missing
    // from the recording though nothing of it was lost on the way to the speaker.
    const bool launched = runQuietly(
        "pulseaudio",
        {"--daemonize=yes", "-n", "--exit-idle-time=-1", "--use-pid-file=yes", "--disable-shm=yes",
         "--load=module-native-protocol-unix",
         QString("--load=module-null-sink sink_name=%1 rate=48000 channels=1 format=s16le norewinds=1").arg(SinkName)},
        15000, &errors);
    started = launched && runQuietly("pactl", {"info"}, 5000);
    if (!started) {
        why = "the sound server did not start: " + errors.trimmed();
        return;
    }
    QFile pidFile(runtimeDirectory + "/pulse/pid");
    if (pidFile.open(QIODevice::ReadOnly))
        serverPid = QString::fromLatin1(pidFile.readAll()).trimmed().toLongLong();
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (!started || serverPid <= 0) {
        QDir(runtime).removeRecursively();
        return;
    }
    // The toolkit's audio back end stays connected until the process's very end, and the client library
    // aborts when its server goes away under it then. So the server is stopped, and its runtime folder
    // removed, by a watcher once this process has ended.
    const QString script = QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.1; done; kill %2; sleep 1; "
                                          "rm -rf \"$1\"")
                               .arg(QCoreApplication::applicationPid())
                               .arg(serverPid);
    QProcess::startDetached("sh", {"-c", script, "sh", runtime});
}

QString PrivateSoundServer::playbackStreams()
{
    QString output;
    runQuietly("pactl", {"list", "short", "sink-inputs"}, 5000, nullptr, &output);
    return output.trimmed();
}
