// rf4ce-capture's command line: arbitrary arguments (the input split at NUL bytes) are either refused with
// one line that says why, or give options that hold together.
#include "captureoptions.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments{QStringLiteral("rf4ce-capture")};
    const QByteArray input(reinterpret_cast<const char *>(data), int(size));
    for (const QByteArray &argument : input.split('\0'))
        arguments.append(QString::fromUtf8(argument));

    CaptureOptions options;
    QString error;
    switch (parseCaptureCommandLine(arguments, options, error)) {
    case CaptureCommandLine::Refused:
        if (error.isEmpty() || error.contains(QLatin1Char('\n')))
            std::abort();
        break;
    case CaptureCommandLine::ShowHelp:
    case CaptureCommandLine::ShowVersion:
        break;
    case CaptureCommandLine::Run:
        if (!error.isEmpty())
            std::abort();
        if (options.listPorts)
            break;
        if (options.port.isEmpty() || options.timeoutMs < 0 || options.durationMs < 0)
            std::abort();
        if ((options.codec == CaptureCodec::Custom || options.keyTest) && options.profile.isEmpty())
            std::abort();
        if (options.timeoutMs > 0 && !options.keyTest)
            std::abort();
        // A stored record needs one to store.
        if (!options.resultsTarget.isEmpty() &&
            (options.noRecord || (options.identity.unit.isEmpty() && options.recordFile.isEmpty())))
            std::abort();
        break;
    }
    return 0;
}
