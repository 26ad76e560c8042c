#ifndef FULLLINE_H
#define FULLLINE_H

// What the benchmarks that fill the serial line share: one clock, percentiles, a writer that paces frames
// at the line's rate onto a pseudo-terminal, and a probe of the event loop's round trip.

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class PtyPair;

// 115,200 baud with a start and a stop bit per byte.
constexpr int LineBytesPerSecond = 11520;

// Nanoseconds on one monotonic clock shared by every thread of the benchmark.
qint64 benchNowNs();

// The value below which `fraction` of the values lie (nearest rank); 0 for no values.
double percentile(std::vector<double> values, double fraction);

// "p50 x ms, p99 y ms, max z ms".
QString percentileLine(const std::vector<double> &valuesMs);

// CPU seconds used so far by each thread of this process, by thread name (from /proc, in clock ticks).
QMap<QString, double> threadCpuSeconds();

// "name x %, ..." for each thread that used CPU between the two readings, as a share of one core over
// `seconds`.
QString threadShares(const QMap<QString, double> &before, const QMap<QString, double> &after, double seconds);

// Runs the event loop until `done` holds, looking every `checkMs`; false when timeoutMs passed first.
bool runEventLoopUntil(const std::function<bool()> &done, qint64 timeoutMs, int checkMs = 1);

// Frames back to back, with the offset just past each.
struct FrameStream
{
    QByteArray bytes;
    QVector<int> frameEnds;

    void append(const QByteArray &frame)
    {
        bytes += frame;
        frameEnds.append(bytes.size());
    }
    int frameCount() const { return frameEnds.size(); }
    double seconds() const { return double(bytes.size()) / LineBytesPerSecond; }
};

// Writes a stream to the pseudo-terminal from a thread of its own, never ahead of the line's rate: every
// millisecond it writes the whole frames that the line would have carried by then.
class LinePacer
{
public:
    LinePacer(PtyPair &pty, const FrameStream &stream);
    ~LinePacer();
    LinePacer(const LinePacer &) = delete;
    LinePacer &operator=(const LinePacer &) = delete;

    void join();
    bool finished() const { return done; }
    qint64 lastWrittenNs() const { return lastWritten; }
    bool failed() const { return writeFailed; }
    // When each frame's last byte was written; complete after join().
    const std::vector<qint64> &frameWrittenNs() const { return writtenNs; }

private:
    void run();

    PtyPair &pty;
    const FrameStream &stream;
    std::vector<qint64> writtenNs;
    std::atomic<qint64> lastWritten{0};
    std::atomic<bool> done{false};
    std::atomic<bool> writeFailed{false};
    std::thread writer;
};

// Posts an event to itself every 10 ms from a thread of its own; the time each spends in the window
// thread's queue is the event loop's round trip, as a click would meet it behind what is queued.
class EventLoopProbe : public QObject
{
public:
    EventLoopProbe();
    ~EventLoopProbe() override;

    void start();
    // Stops posting and handles the probes still queued; a probe that has not run by then counts with
    // the time it has waited so far.
    void stop();
    const std::vector<double> &roundTripsMs() const { return roundTrips; }

protected:
    bool event(QEvent *event) override;

private:
    std::vector<double> roundTrips;
    std::vector<qint64> postedNs;
    int handled = 0;
    std::atomic<bool> probing{false};
    std::thread poster;
};

#endif // FULLLINE_H
