#include "common/receivercalls.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <atomic>

namespace {

// Told once per call for the life of the process: a receiver without the slot would otherwise repeat it for
// every packet.
void warnCallFailed(const ReceiverCall &call, const QObject *receiver, std::atomic<bool> &told)
{
    if (told.exchange(true))
        return;
    qWarning("A worker's call %s could not be posted to its receiver (%s): it has no public slot of that "
             "signature, so what the worker reports there is lost",
             call.signature, receiver->metaObject()->className());
}

} // namespace

bool callPostTrace(QObject *receiver, const QString &traceString)
{
    static std::atomic<bool> told{false};
    if (receiver == nullptr)
        return false;
    const bool posted =
        QMetaObject::invokeMethod(receiver, PostTraceCall.name, Qt::QueuedConnection, Q_ARG(QString, traceString));
    if (!posted)
        warnCallFailed(PostTraceCall, receiver, told);
    return posted;
}

bool callKeyCodePressed(QObject *receiver, int keyCode, unsigned char keyFlags)
{
    static std::atomic<bool> told{false};
    if (receiver == nullptr)
        return false;
    const bool posted = QMetaObject::invokeMethod(receiver, KeyCodePressedCall.name, Qt::QueuedConnection,
                                                  Q_ARG(int, keyCode), Q_ARG(unsigned char, keyFlags));
    if (!posted)
        warnCallFailed(KeyCodePressedCall, receiver, told);
    return posted;
}

bool callAddWaveFile(QObject *receiver, const QString &waveFileName)
{
    static std::atomic<bool> told{false};
    if (receiver == nullptr)
        return false;
    const bool posted =
        QMetaObject::invokeMethod(receiver, AddWaveFileCall.name, Qt::QueuedConnection, Q_ARG(QString, waveFileName));
    if (!posted)
        warnCallFailed(AddWaveFileCall, receiver, told);
    return posted;
}

bool receiverTakesCall(const QMetaObject &receiverClass, const ReceiverCall &call)
{
    const int index = receiverClass.indexOfSlot(QMetaObject::normalizedSignature(call.signature).constData());
    return index >= 0 && receiverClass.method(index).access() == QMetaMethod::Public;
}
