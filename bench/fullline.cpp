#include "fullline.h"

#include "support/ptypair.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr int probeIntervalMs = 10;

QEvent::Type probeEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

class ProbeEvent : public QEvent
{
public:
    explicit ProbeEvent(qint64 postedNs) : QEvent(probeEventType()), postedNs(postedNs) {}
    const qint64 postedNs;
};

} // namespace

qint64 benchNowNs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.nsecsElapsed();
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

QString percentileLine(const std::vector<double> &valuesMs)
{
    const auto ms = [](double value) { return QString::number(value, 'f', value < 10.0 ? 3 : 1); };
    return QStringLiteral("p50 %1 ms, p99 %2 ms, max %3 ms")
        .arg(ms(percentile(valuesMs, 0.5)), ms(percentile(valuesMs, 0.99)), ms(percentile(valuesMs, 1.0)));
}

QMap<QString, double> threadCpuSeconds()
{
    QMap<QString, double> perThread;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(open + 1, close - open - 1));
        // Fields after the name: state is the 3rd field of the line, utime the 14th and stime the 15th.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 12)
            perThread[name] += (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return perThread;
}

QString threadShares(const QMap<QString, double> &before, const QMap<QString, double> &after, double seconds)
{
    QStringList shares;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const double used = it.value() - before.value(it.key());
        if (used > 0.0)
            shares.append(QStringLiteral("%1 %2 %").arg(it.key()).arg(100.0 * used / seconds, 0, 'f', 2));
    }
    return shares.isEmpty() ? QStringLiteral("none measurable") : shares.join(QStringLiteral(", "));
}

LinePacer::LinePacer(PtyPair &pty, const FrameStream &stream)
    : pty(pty), stream(stream), writtenNs(size_t(stream.frameCount()), 0)
{
    benchNowNs();
    writer = std::thread([this] { run(); });
}

LinePacer::~LinePacer()
{
    join();
}

void LinePacer::join()
{
    if (writer.joinable())
        writer.join();
}

void LinePacer::run()
{
    const qint64 start = benchNowNs();
    const int frames = stream.frameCount();
    int sentFrames = 0;
    int sentBytes = 0;
    while (sentFrames < frames) {
        const qint64 allowed = (benchNowNs() - start) * LineBytesPerSecond / 1000000000;
        int upTo = sentFrames;
        while (upTo < frames && stream.frameEnds.at(upTo) <= allowed)
            ++upTo;
        if (upTo > sentFrames) {
            const int end = stream.frameEnds.at(upTo - 1);
            if (!pty.write(stream.bytes.mid(sentBytes, end - sentBytes)))
                writeFailed = true;
            const qint64 now = benchNowNs();
            for (int i = sentFrames; i < upTo; ++i)
                writtenNs[size_t(i)] = now;
            lastWritten = now;
            sentBytes = end;
            sentFrames = upTo;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    done = true;
}

EventLoopProbe::EventLoopProbe()
{
    benchNowNs();
}

EventLoopProbe::~EventLoopProbe()
{
    probing = false;
    if (poster.joinable())
        poster.join();
}

void EventLoopProbe::start()
{
    roundTrips.clear();
    postedNs.clear();
    handled = 0;
    probing = true;
    poster = std::thread([this] {
        while (probing) {
            const qint64 posted = benchNowNs();
            postedNs.push_back(posted);
            QCoreApplication::postEvent(this, new ProbeEvent(posted));
            std::this_thread::sleep_for(std::chrono::milliseconds(probeIntervalMs));
        }
    });
}

void EventLoopProbe::stop()
{
    probing = false;
    if (poster.joinable())
        poster.join();
    const qint64 now = benchNowNs();
    for (size_t i = size_t(handled); i < postedNs.size(); ++i)
        roundTrips.push_back(double(now - postedNs[i]) / 1e6);
    handled = int(postedNs.size());
    QCoreApplication::removePostedEvents(this, probeEventType());
}

bool EventLoopProbe::event(QEvent *event)
{
    if (event->type() != probeEventType())
        return QObject::event(event);
    roundTrips.push_back(double(benchNowNs() - static_cast<ProbeEvent *>(event)->postedNs) / 1e6);
    ++handled;
    return true;
}

bool runEventLoopUntil(const std::function<bool()> &done, qint64 timeoutMs, int checkMs)
{
    QEventLoop loop;
    QTimer check;
    QElapsedTimer timer;
    timer.start();
    bool reached = done();
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        reached = done();
        if (reached || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    if (!reached) {
        check.start(checkMs);
        loop.exec();
    }
    return reached;
}
