#ifndef LINKEVENTS_H
#define LINKEVENTS_H

#include "audio/recordingreport.h"
#include "protocol/packetrules.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

// A packet that failed a check: the one line that says why, and when the read that brought its last byte
// returned.
struct RejectedPacket
{
    QString reason;
    QDateTime readTime;
};

// Bytes of the line, as the serial worker read them from the target or wrote them to it. `when` is the same
// moment as `microseconds` (since 1970-01-01 UTC), cut to the millisecond.
struct LineTraffic
{
    QByteArray bytes;
    bool fromTarget = false;
    QDateTime when;
    qint64 microseconds = 0;
};

// The port went away under a running connection, after every packet queued before the loss.
struct PortLoss
{
    QString reason;
    QDateTime when;
};

Q_DECLARE_METATYPE(RejectedPacket)
Q_DECLARE_METATYPE(LineTraffic)
Q_DECLARE_METATYPE(PortLoss)

// What the workers report beyond their three calls on the window: typed values through connections the
// compiler checks. The link makes one, hands it to each worker and connects what it needs itself (the port
// loss); a face connects the kinds it wants before the link opens. The workers emit from their own threads,
// so a receiver on the window's thread gets every value queued, in the order it was emitted relative to the
// workers' calls on the link. A kind nobody connected costs nothing: the workers do not even build its
// values.
class LinkEvents : public QObject
{
    Q_OBJECT

public:
    enum Kind { ValidPackets, RejectedPackets, Traffic, PortLosses, Recordings };

    explicit LinkEvents(QObject *parent = nullptr);
    // Whether anything is connected to that kind's signal. Workers ask when they start.
    bool wants(Kind kind) const;

signals:
    // Every packet that passed its checks (its trace line is not posted to the link as well).
    void packetReceived(const ReceivedPacket &packet);
    void packetRejected(const RejectedPacket &packet);
    void lineTraffic(const LineTraffic &traffic);
    void portLost(const PortLoss &loss);
    // After the recording's trace line and its call to add the WAV file.
    void recordingFinished(const RecordingReport &report);
};

#endif // LINKEVENTS_H
