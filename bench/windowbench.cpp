// The real window, connected through its own port list to a pseudo-terminal, flooded at the line's rate
// (115,200 baud: 11,520 bytes a second, written in paced chunks) as a user meets it: key reports, then
// heartbeats with their trace lines shown and hidden, first with an empty trace and then with 100,000
// lines in it. For each flood it prints the event loop's round trip (an event posted every 10 ms from
// another thread, the way a click waits behind what is queued), the CPU per frame, how late the last
// queued call ran after its frame was written, for key reports the time from the key reaching the window
// until its trace line is stamped, and whether every line arrived in order. It also prints the cost of
// one heartbeat blink with 100,000 lines in the trace. Run by hand; needs root (see PtyPortMount).
#include "fullline.h"

#include "app/dialog.h"
#include "protocol/packetrules.h"
#include "protocol/targetlink.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/ptypair.h"
#include "support/ptyportmount.h"
#include "targetprotocol.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <ctime>
#include <vector>

namespace {

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

QString ms(double value)
{
    return QString::number(value, 'f', value < 10.0 ? 3 : 1);
}

// "name x us, ..." for each thread that used CPU between the two readings, per frame.
QString threadCostPerFrame(const QMap<QString, double> &before, const QMap<QString, double> &after, int frames)
{
    QStringList costs;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        const double used = it.value() - before.value(it.key());
        if (used > 0.0)
            costs.append(QStringLiteral("%1 %2 us").arg(it.key()).arg(used * 1e6 / frames, 0, 'f', 1));
    }
    return costs.isEmpty() ? QStringLiteral("none measurable") : costs.join(QStringLiteral(", "));
}

// Notes when each queued call (a worker's postTrace or keyCodePressed, through the window's link) starts on
// the window's thread.
// Past the deadline a flood is abandoned: the calls still queued are dropped unrun and counted, so that a
// window that has fallen far behind does not keep the benchmark for hours.
class CallWatch : public QObject
{
public:
    std::vector<qint64> startNs;
    std::atomic<qint64> deadlineNs{0};
    int dropped = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MetaCall)
            return false;
        const qint64 now = benchNowNs();
        const qint64 deadline = deadlineNs;
        if (deadline != 0 && now > deadline) {
            ++dropped;
            return true;
        }
        startNs.push_back(now);
        return false;
    }
};

struct Flood
{
    QString name;
    FrameStream stream;
    QStringList expectedLines; // the trace lines the flood must add, in order
    int callsPerFrame = 1;
    bool keyReports = false;
};

void addFrame(Flood &flood, const QByteArray &packetWithoutChecksum, bool traced)
{
    flood.stream.append(TargetProtocol::buildTargetFrame(packetWithoutChecksum));
    if (!traced)
        return;
    ReceivedPacket packet;
    packet.type = static_cast<unsigned char>(packetWithoutChecksum.at(PacketTypeIndex));
    packet.payload = packetWithoutChecksum.mid(PacketPayloadIndex);
    flood.expectedLines.append(packetTraceLine(packet));
}

// Key reports with flags 3 over the profile's keys; the unused payload byte counts, so a lost or
// reordered report shows in the trace.
Flood keyFlood(int seconds)
{
    Flood flood;
    flood.keyReports = true;
    flood.callsPerFrame = 2;
    for (int i = 0; flood.stream.bytes.size() < seconds * LineBytesPerSecond; ++i) {
        const char payload[] = {3, char(i & 0xFF), 0, char(1 + i % 23)};
        addFrame(flood, TargetProtocol::packet(KeyEventPacket, QByteArray(payload, 4)), true);
    }
    flood.name = QStringLiteral("key reports");
    return flood;
}

// Target and controller heartbeats in turn; the controller's carries a counter.
Flood heartbeatFlood(int seconds, bool shown)
{
    Flood flood;
    for (int i = 0; flood.stream.bytes.size() < seconds * LineBytesPerSecond; ++i) {
        if (i % 2 == 0)
            addFrame(flood, TargetProtocol::packet(TargetHeartbeatPacket, QByteArray()), shown);
        else
            addFrame(flood, TargetProtocol::packet(ControllerHeartbeatPacket, QByteArray(1, char((i / 2) & 0x7F))),
                     shown);
    }
    flood.name = shown ? QStringLiteral("heartbeats, traces shown") : QStringLiteral("heartbeats, traces hidden");
    return flood;
}

class WindowBench
{
public:
    WindowBench(Dialog &dialog, PtyPair &pty, int portEntry, QTextStream &out, int catchUpSeconds)
        : dialog(dialog), ui(dialog), pty(pty), portEntry(portEntry), out(out), catchUpMs(qint64(catchUpSeconds) * 1000)
    {
    }

    bool connectPort()
    {
        ui.comPortComboBox->setCurrentIndex(portEntry);
        return windowLink(dialog)->isOpen();
    }

    void runFlood(const Flood &flood, const QString &traceState)
    {
        const int frames = flood.stream.frameCount();
        out << flood.name << ", " << frames << " frames at the line's rate ("
            << QString::number(flood.stream.seconds(), 'f', 1) << " s), " << traceState << ":\n";
        out.flush();
        ui.showHeartbeatCheckBox->setChecked(!flood.keyReports && !flood.expectedLines.isEmpty());
        const int linesBefore = ui.traceDataTextEdit->document()->blockCount();
        const bool traceWasEmpty = ui.traceDataTextEdit->document()->isEmpty();

        EventLoopProbe probe;
        CallWatch calls;
        // The workers' calls go to the window's link, which hands them on to the window as they run.
        TargetLink *link = windowLink(dialog);
        link->installEventFilter(&calls);
        probe.start();
        const QMap<QString, double> threadsBefore = threadCpuSeconds();
        const double processCpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double windowCpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        LinePacer pacer(pty, flood.stream);

        const int expectedCalls = frames * flood.callsPerFrame;
        runEventLoopUntil(
            [&] {
                if (pacer.finished() && calls.deadlineNs == 0)
                    calls.deadlineNs = pacer.lastWrittenNs() + catchUpMs * 1000000;
                return int(calls.startNs.size()) + calls.dropped >= expectedCalls ||
                       (calls.deadlineNs != 0 && benchNowNs() > calls.deadlineNs + 10000 * qint64(1000000));
            },
            3600 * 1000, 5);
        pacer.join();
        const bool allCalls = int(calls.startNs.size()) >= expectedCalls;
        // The last call has returned by now: the clocks include it.
        const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processCpuStart;
        const double windowCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - windowCpuStart;
        const QMap<QString, double> threadsAfter = threadCpuSeconds();
        probe.stop();
        link->removeEventFilter(&calls);
        if (!allCalls) {
            // Abandoned: whatever is still on its way is dropped, and the next flood starts on a fresh
            // connection.
            ui.comPortComboBox->setCurrentIndex(0);
            QCoreApplication::removePostedEvents(link, QEvent::MetaCall);
        }

        out << "  event loop round trip: " << percentileLine(probe.roundTripsMs()) << " ("
            << probe.roundTripsMs().size() << " probes)\n";
        out << "  CPU per frame: process " << QString::number(processCpu * 1e6 / frames, 'f', 1)
            << " us, window thread " << QString::number(windowCpu * 1e6 / frames, 'f', 1) << " us\n";
        out << "  by thread: " << threadCostPerFrame(threadsBefore, threadsAfter, frames) << "\n";
        if (allCalls) {
            out << "  last queued call ran " << ms(double(calls.startNs.back() - pacer.lastWrittenNs()) / 1e6)
                << " ms after its frame was written\n";
        } else {
            out << "  LEFT BEHIND: " << expectedCalls - int(calls.startNs.size()) << " of " << expectedCalls
                << " queued calls had not run " << catchUpMs / 1000
                << " s after the last frame was written (abandoned)\n";
        }
        if (flood.keyReports && calls.startNs.size() >= 2) {
            std::vector<double> stampLagMs;
            for (size_t i = 0; i + 1 < calls.startNs.size(); i += 2)
                stampLagMs.push_back(double(calls.startNs[i + 1] - calls.startNs[i]) / 1e6);
            out << "  key reaches the window -> its trace line stamped: " << percentileLine(stampLagMs) << "\n";
        }
        if (allCalls)
            checkLines(flood, linesBefore, traceWasEmpty);
        if (pacer.failed())
            out << "  WARNING: a write to the line failed\n";
        out.flush();
        if (!allCalls && !connectPort())
            out << "  could not connect again\n";
    }

    // Blinks one read-out with the traces hidden, each time until the window is idle again.
    void blinkCost(int blinks)
    {
        ui.showHeartbeatCheckBox->setChecked(false);
        QCoreApplication::processEvents();
        std::vector<double> cpuMs;
        std::vector<double> wallMs;
        for (int i = 0; i < blinks; ++i) {
            const double cpuStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const qint64 wallStart = benchNowNs();
            dialog.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x5, END"));
            QCoreApplication::processEvents();
            cpuMs.push_back((cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuStart) * 1e3);
            wallMs.push_back(double(benchNowNs() - wallStart) / 1e6);
        }
        out << "one heartbeat blink with " << ui.traceDataTextEdit->document()->blockCount()
            << " lines in the trace, window thread CPU until idle (" << blinks << " blinks): " << percentileLine(cpuMs)
            << "; wall " << percentileLine(wallMs) << "\n";
        out.flush();
    }

    void fillTrace(int lines)
    {
        const QString text = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END");
        QElapsedTimer timer;
        timer.start();
        QTextDocument *document = ui.traceDataTextEdit->document();
        for (int i = document->isEmpty() ? 0 : document->blockCount(); i < lines; ++i) {
            dialog.postTrace(text);
            if (i % 1000 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
        out << "trace filled to " << document->blockCount() << " lines in "
            << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s\n";
        out.flush();
    }

    void clearTrace() { ui.clearTraceButton->click(); }

private:
    void checkLines(const Flood &flood, int linesBefore, bool traceWasEmpty)
    {
        if (flood.expectedLines.isEmpty())
            return;
        QTextDocument *document = ui.traceDataTextEdit->document();
        QStringList added;
        QTextBlock block = document->findBlockByNumber(traceWasEmpty ? 0 : linesBefore);
        for (; block.isValid(); block = block.next()) {
            const QString line = block.text();
            added.append(line.mid(line.indexOf(QLatin1String(" | ")) + 3));
        }
        if (added == flood.expectedLines) {
            out << "  all " << added.size() << " trace lines arrived, in order\n";
            return;
        }
        int firstDifference = 0;
        while (firstDifference < added.size() && firstDifference < flood.expectedLines.size() &&
               added.at(firstDifference) == flood.expectedLines.at(firstDifference))
            ++firstDifference;
        out << "  WRONG TRACE: " << added.size() << " lines added, " << flood.expectedLines.size()
            << " expected; first difference at line " << firstDifference << "\n";
    }

    Dialog &dialog;
    const DialogWidgets ui;
    PtyPair &pty;
    int portEntry;
    QTextStream &out;
    qint64 catchUpMs;
};

} // namespace

int main(int argc, char *argv[])
{
    // The pseudo-terminal must be mounted over a listed port before the application starts any thread.
    PtyPair pty;
    QString portName;
    QString reason;
    if (!pty.isOpen()) {
        fprintf(stderr, "cannot open a pseudo-terminal\n");
        return 1;
    }
    if (!PtyPortMount::coverSerialPorts(pty.slavePath(), &portName, &reason)) {
        fprintf(stderr, "cannot reach a pseudo-terminal through a serial port: %s\n", qPrintable(reason));
        return 1;
    }

    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("The window under a full line, through its own port list.");
    parser.addHelpOption();
    QCommandLineOption secondsOption("seconds", "Seconds of line traffic per flood (default 3).", "seconds", "3");
    QCommandLineOption linesOption("lines", "Trace lines before the second round (default 100000).", "count", "100000");
    QCommandLineOption catchUpOption("catch-up", "Seconds a flood may lag before it is abandoned (default 30).",
                                     "seconds", "30");
    QCommandLineOption blinksOption("blinks", "Blinks timed with the full trace (default 20).", "count", "20");
    parser.addOptions({secondsOption, linesOption, catchUpOption, blinksOption});
    parser.process(app);
    const int seconds = qMax(1, parser.value(secondsOption).toInt());
    const int fullTrace = qMax(0, parser.value(linesOption).toInt());
    const int catchUpSeconds = qMax(1, parser.value(catchUpOption).toInt());
    const int blinks = qMax(1, parser.value(blinksOption).toInt());

    // Trace lines also go to the debug output; keep them out of the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    MessageBoxAnswerer answerer;
    QTemporaryDir workDir;
    if (!workDir.isValid() || !QDir::setCurrent(workDir.path()))
        return 1;

    QTextStream out(stdout);
    Dialog dialog;
    const DialogWidgets ui(dialog);
    const int korvath = ui.profileComboBox->findText(QStringLiteral("Korvath"));
    if (korvath >= 0)
        ui.profileComboBox->setCurrentIndex(korvath);
    dialog.show();
    runEventLoopUntil([] { return false; }, 300, 5);
    out << "window " << dialog.width() << " x " << dialog.height() << ", profile "
        << (korvath >= 0 ? ui.profileComboBox->currentText() : QStringLiteral("none")) << ", remote view "
        << ui.remoteViewWidget->width() << " x " << ui.remoteViewWidget->height() << "\n";

    WindowBench bench(dialog, pty, ui.comPortComboBox->findText(portName), out, catchUpSeconds);
    if (!bench.connectPort()) {
        out << "the window did not connect to " << portName << "\n";
        return 1;
    }
    const QVector<Flood> floods = {keyFlood(seconds), heartbeatFlood(seconds, true), heartbeatFlood(seconds, false)};
    for (const Flood &flood : floods) {
        bench.clearTrace();
        bench.runFlood(flood, QStringLiteral("trace cleared first"));
    }
    bench.fillTrace(fullTrace);
    bench.blinkCost(blinks);
    for (const Flood &flood : floods)
        bench.runFlood(flood, QStringLiteral("%1 lines in the trace before").arg(fullTrace));
    ui.comPortComboBox->setCurrentIndex(0);
    return 0;
}
