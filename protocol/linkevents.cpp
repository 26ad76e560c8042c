#include "protocol/linkevents.h"

#include <QMetaMethod>

LinkEvents::LinkEvents(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<ReceivedPacket>();
    qRegisterMetaType<RejectedPacket>();
    qRegisterMetaType<LineTraffic>();
    qRegisterMetaType<PortLoss>();
    qRegisterMetaType<RecordingReport>();
}

bool LinkEvents::wants(Kind kind) const
{
    switch (kind) {
    case ValidPackets:
        return isSignalConnected(QMetaMethod::fromSignal(&LinkEvents::packetReceived));
    case RejectedPackets:
        return isSignalConnected(QMetaMethod::fromSignal(&LinkEvents::packetRejected));
    case Traffic:
        return isSignalConnected(QMetaMethod::fromSignal(&LinkEvents::lineTraffic));
    case PortLosses:
        return isSignalConnected(QMetaMethod::fromSignal(&LinkEvents::portLost));
    case Recordings:
        return isSignalConnected(QMetaMethod::fromSignal(&LinkEvents::recordingFinished));
    }
    return false;
}
