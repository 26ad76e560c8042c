#ifndef RECEIVERCALLS_H
#define RECEIVERCALLS_H

#include <QMetaObject>
#include <QObject>
#include <QString>

// The three calls every worker makes on its Qt parent: public slots of the receiver (the window, or the link
// that stands between the workers and a face), invoked by name with a queued connection. Their names and
// argument types are declared here once; a receiver that lacks one of them is told about with a warning the
// first time a call to it fails, instead of the call being lost without a word.
struct ReceiverCall
{
    // The slot's name, as invoked.
    const char *name;
    // Its signature, with the argument types the call passes.
    const char *signature;
};

constexpr ReceiverCall PostTraceCall{"postTrace", "postTrace(QString)"};
constexpr ReceiverCall KeyCodePressedCall{"keyCodePressed", "keyCodePressed(int,unsigned char)"};
constexpr ReceiverCall AddWaveFileCall{"addWaveFile", "addWaveFile(QString)"};
constexpr ReceiverCall ReceiverCalls[] = {PostTraceCall, KeyCodePressedCall, AddWaveFileCall};

// Each posts the call to `receiver` (nothing without one) and returns whether it could be posted.
bool callPostTrace(QObject *receiver, const QString &traceString);
bool callKeyCodePressed(QObject *receiver, int keyCode, unsigned char keyFlags);
bool callAddWaveFile(QObject *receiver, const QString &waveFileName);

// Whether a receiver of that class has `call` as a public slot of exactly that signature.
bool receiverTakesCall(const QMetaObject &receiverClass, const ReceiverCall &call);

#endif // RECEIVERCALLS_H
