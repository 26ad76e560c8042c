#include "support/quietdebugoutput.h"

#include <QString>
#include <QtGlobal>

namespace {

QtMessageHandler previousHandler = nullptr;

void dropTraceLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && message.startsWith(QLatin1String("PACKET -- ")))
        return;
    previousHandler(type, context, message);
}

} // namespace

void dropTraceLinesFromDebugOutput()
{
    if (previousHandler == nullptr)
        previousHandler = qInstallMessageHandler(dropTraceLines);
}
