#ifndef RECEIVERSLOTS_H
#define RECEIVERSLOTS_H

#include <QMetaObject>
#include <QObject>

// The workers reach their receiver (the window, or a program that runs them without one) only through slots
// invoked by name with a queued connection. Some reports only some receivers want: they are sent only to a
// receiver that has a slot of that signature, e.g. "recordingFinished(RecordingReport)".
inline bool receiverHasSlot(const QObject *receiver, const char *signature)
{
    return receiver != nullptr &&
           receiver->metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature).constData()) >= 0;
}

#endif // RECEIVERSLOTS_H
