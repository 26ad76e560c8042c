// rf4ce-capture: the remote tool's serial, protocol and audio workers without the window, for test rigs,
// scripts and bug reports.
#include "captureevents.h"
#include "captureoptions.h"
#include "capturerun.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <cstdio>

namespace {

void printError(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
}

// Whether a port can be opened now. Opening is the only way every platform can tell: another program's
// hold shows as a refused permission (a lock file or an exclusive open on Unix, a sharing violation on
// Windows).
PortState portState(const QSerialPortInfo &info)
{
    QSerialPort port(info);
    if (port.open(QIODevice::ReadWrite)) {
        port.close();
        return PortState{PortState::Free, QString()};
    }
    if (port.error() == QSerialPort::PermissionError) {
#ifdef Q_OS_UNIX
        // On Unix a refused permission may also be the device's own permissions.
        const QFileInfo node(info.systemLocation());
        if (!node.isReadable() || !node.isWritable())
            return PortState{PortState::Unavailable, port.errorString()};
#endif
        return PortState{PortState::Held, QString()};
    }
    return PortState{PortState::Unavailable, port.errorString()};
}

int listPorts(bool json)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty() && !json)
        printError(QStringLiteral("this machine lists no serial ports"));
    for (const QSerialPortInfo &port : ports) {
        const PortState state = portState(port);
        const QByteArray line = json ? portListingJson(port, state) : portListingText(port, state).toLocal8Bit();
        std::printf("%s\n", line.constData());
    }
    std::fflush(stdout);
    return ExitDone;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rf4ce-capture"));
    // The workers' debug lines are for developers; QT_LOGGING_RULES still turns them back on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    CaptureOptions options;
    QString error;
    switch (parseCaptureCommandLine(QCoreApplication::arguments(), options, error)) {
    case CaptureCommandLine::ShowHelp:
        std::printf("%s", qPrintable(captureHelpText()));
        return ExitDone;
    case CaptureCommandLine::Refused:
        printError(error + QStringLiteral(" (see --help)"));
        return ExitBadUsage;
    case CaptureCommandLine::Run:
        break;
    }
    if (options.listPorts)
        return listPorts(options.json);

    CaptureRun run(options);
    if (!run.prepare(&error)) {
        printError(error);
        return ExitBadUsage;
    }
    QObject::connect(&run, &CaptureRun::finished, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!run.start(&error)) {
        printError(error);
        return ExitPortFailed;
    }
    return application.exec();
}
