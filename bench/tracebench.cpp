// Posts trace lines to the window the way the workers do (queued invocations of postTrace, drained by the
// event loop in bursts) and prints the cost per line as the trace grows, and the memory the trace takes.
#include "app/dialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <ctime>

namespace {

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Resident memory of this process in kB, from the kernel's own accounting.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Cost per trace line and memory while the trace grows.");
    parser.addHelpOption();
    QCommandLineOption linesOption("lines", "Trace lines to post (default 100000).", "count", "100000");
    QCommandLineOption burstOption("burst", "Lines queued before the event loop runs (default 1000).", "count", "1000");
    parser.addOption(linesOption);
    parser.addOption(burstOption);
    parser.process(app);
    const int totalLines = qMax(1, parser.value(linesOption).toInt());
    const int burst = qMax(1, parser.value(burstOption).toInt());

    Dialog dialog;
    dialog.show();
    app.processEvents();

    QTextStream out(stdout);
    const long startKb = residentKb();
    out << "posting " << totalLines << " trace lines in bursts of " << burst << "\n";
    out << "lines so far | wall us/line | cpu us/line | resident MB\n";

    // A key event line, the kind that fills a trace during a session.
    const QString text = QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END");
    const int reportEvery = qMax(burst, totalLines / 20);
    QElapsedTimer wall;
    double firstBurstUs = 0.0;
    double lastBurstUs = 0.0;
    double totalWallUs = 0.0;
    double intervalWallUs = 0.0;
    double intervalCpuS = 0.0;
    int intervalLines = 0;
    for (int posted = 0; posted < totalLines;) {
        const int count = qMin(burst, totalLines - posted);
        const double cpuStart = processCpuSeconds();
        wall.start();
        for (int i = 0; i < count; ++i)
            QMetaObject::invokeMethod(&dialog, "postTrace", Qt::QueuedConnection, Q_ARG(QString, text));
        app.processEvents();
        const double burstUs = double(wall.nsecsElapsed()) / 1e3;
        intervalCpuS += processCpuSeconds() - cpuStart;
        intervalWallUs += burstUs;
        totalWallUs += burstUs;
        intervalLines += count;
        if (posted == 0)
            firstBurstUs = burstUs / count;
        lastBurstUs = burstUs / count;
        posted += count;
        if (posted % reportEvery == 0 || posted == totalLines) {
            out << qSetFieldWidth(12) << posted << qSetFieldWidth(0) << " | " << qSetFieldWidth(12)
                << QString::number(intervalWallUs / intervalLines, 'f', 1) << qSetFieldWidth(0) << " | "
                << qSetFieldWidth(11) << QString::number(intervalCpuS * 1e6 / intervalLines, 'f', 1)
                << qSetFieldWidth(0) << " | " << QString::number(residentKb() / 1024.0, 'f', 1) << "\n";
            out.flush();
            intervalWallUs = 0.0;
            intervalCpuS = 0.0;
            intervalLines = 0;
        }
    }
    const long endKb = residentKb();
    out << "first burst: " << QString::number(firstBurstUs, 'f', 1)
        << " us/line; last burst: " << QString::number(lastBurstUs, 'f', 1) << " us/line; mean "
        << QString::number(totalWallUs / totalLines, 'f', 1) << " us/line\n";
    out << "resident memory grew by " << QString::number((endKb - startKb) / 1024.0, 'f', 1) << " MB ("
        << QString::number(double(endKb - startKb) * 1024.0 / totalLines, 'f', 0) << " bytes per line of "
        << (text.size() + 15) << " characters)\n";
    return 0;
}
