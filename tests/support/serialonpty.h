#ifndef SERIALONPTY_H
#define SERIALONPTY_H

#include "protocol/rf4ceprotocolhandler.h"
#include "serial/serialhandler.h"
#include "support/ptypair.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QObject;
class RF4CEAudioHandler;

// The line every target speaks, as PtyPair::lineSettings() reads it back; a tool that opened the port
// otherwise would hear only noise.
extern const char TargetLineSettings[];

// A received packet as the serial worker hands it to the protocol worker: the bytes of the target's frame
// between its start and end bytes, still escaped.
QList<char> *receivedPacket(const QByteArray &packetWithoutChecksum, bool corruptChecksum = false);

// The serial worker and the protocol worker it hands its packets to, on a pseudo-terminal whose master side
// the test plays as the target. Both workers have `receiver` as their parent, which they report to, and the
// protocol worker hands voice to `audioHandler`; it does not run until the test starts it. Members end in
// reverse order: the serial worker stops first. The receiver must outlive the fixture.
struct SerialOnPty
{
    explicit SerialOnPty(QObject *receiver = nullptr, RF4CEAudioHandler *audioHandler = nullptr);

    // Opens the serial worker on the pseudo-terminal, as a path the machine's port list never offers, and
    // reads the line's settings back through the terminal. False, with what went wrong, unless the worker
    // then runs on the target's line settings.
    bool open(QString *problem);

    PtyPair pty;
    RF4CEProtocolHandler protocol;
    SerialHandler serial;
};

#endif // SERIALONPTY_H
