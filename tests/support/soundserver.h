#ifndef SOUNDSERVER_H
#define SOUNDSERVER_H

#include <QString>

// A private PulseAudio server for one process, with a null sink at 48 kHz, 16-bit mono that never rewinds,
// whose monitor records what is played as a speaker would play it. Started before the application object exists, so
// that the toolkit's audio back end sees this server only; its runtime folder is the process's own, so it runs beside
// any other server, for root too.
class PrivateSoundServer
{
public:
    static constexpr const char *SinkName = "rf4ce_playback_test";

    // Starts the server with its runtime in `runtimeDirectory` and points this process at it.
    explicit PrivateSoundServer(const QString &runtimeDirectory);
    // Has the server stopped, and `runtimeDirectory` removed, right after this process ends.
    ~PrivateSoundServer();

    bool running() const { return started; }
    // Why the server is not running.
    QString failure() const { return why; }
    // The streams playing on the server, one line each.
    static QString playbackStreams();

private:
    bool started = false;
    QString why;
    qint64 serverPid = 0;
    QString runtime;
};

#endif // SOUNDSERVER_H
