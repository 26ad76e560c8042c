/*
 * Connects a unit's run to the process's streams: control calls pass to the UnitRun, which calls
 * back with events, warnings and guide lines. An event becomes one line of JSON or text, for
 * standard output or for the events file if the run's setup names one; the rest goes to standard
 * error. In guided mode typed lines travel the other way, into the run. A false return from
 * runEvent() means the event was not delivered.
 */
#include "capturerun.h"

#include "standardinputreader.h"

#include <QDir>

#include <cstdio>

namespace {

// False when standard output no longer takes the line (a closed pipe).
bool printLine(const QByteArray &line)
{
    const bool written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout) ==
                             static_cast<size_t>(line.size()) &&
                         std::fputc('\n', stdout) != EOF;
    // fwrite may only have filled the buffer, so a closed pipe can first show in the flush, which
    // stands first so that it happens even after a failed write.
    return std::fflush(stdout) == 0 && written;
}

} // namespace

// `run` is given this object while it is still being built: `json` and `guided` are declared
// before it and already set, `eventsFile` and `eventsFailed` come after it and do not exist yet.
CaptureRun::CaptureRun(const CaptureOptions &options, QObject *parent)
    : QObject(parent), json(options.json), guided(options.guide), run(options, *this)
{
    connect(&run, &UnitRun::finished, this, &CaptureRun::finished);
}

CaptureRun::~CaptureRun() = default;

bool CaptureRun::prepare(QString *error)
{
    return run.prepare(error);
}

bool CaptureRun::start(QString *error, int *exitCode)
{
    if (!run.start(error, exitCode))
        return false;
    // The operator's answers reach the run through the event loop, after the first question was asked.
    if (guided) {
        operatorInput = new StandardInputReader(this);
        connect(operatorInput, &StandardInputReader::lineRead, &run, &UnitRun::answer);
        connect(operatorInput, &StandardInputReader::ended, &run, &UnitRun::answersEnded);
        operatorInput->start();
    }
    return true;
}

void CaptureRun::requestStop(const QString &reason)
{
    run.requestStop(reason);
}

bool CaptureRun::runEvent(const CaptureEvent &event)
{
    const QByteArray line = json ? eventJsonLine(event) : eventTextLine(event).toLocal8Bit();
    const QString path = run.runSetup().eventsPath;
    if (path.isEmpty())
        return printLine(line);
    // A failed write closes the file, so without this the next event would reopen it with Truncate
    // and erase the events already there. It also keeps the warning to one.
    if (eventsFailed)
        return false;
    if (!eventsFile.isOpen()) {
        eventsFile.setFileName(path);
        // Unbuffered, as the trace: what is on disk is what was written, and a full disk shows at once.
        if (!eventsFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            eventsFailed = true;
            warning(QStringLiteral("cannot write the events to %1: %2")
                        .arg(QDir::toNativeSeparators(path), eventsFile.errorString()));
            return false;
        }
        if (guided)
            guideLine(QStringLiteral("The run's events go to %1").arg(QDir::toNativeSeparators(path)));
    }
    const QByteArray bytes = line + '\n';
    if (eventsFile.write(bytes) == bytes.size())
        return true;
    eventsFailed = true;
    warning(QStringLiteral("cannot write the events to %1: %2")
                .arg(QDir::toNativeSeparators(path), eventsFile.errorString()));
    eventsFile.close();
    return false;
}

void CaptureRun::warning(const QString &text)
{
    std::fprintf(stderr, "rf4ce-capture: %s\n", qPrintable(text));
}

void CaptureRun::guideLine(const QString &line)
{
    std::fprintf(stderr, "%s\n", visibleText(line).toLocal8Bit().constData());
    std::fflush(stderr);
}
