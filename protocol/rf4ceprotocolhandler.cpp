#include "protocol/rf4ceprotocolhandler.h"

#include "audio/rf4ceaudiohandler.h"
#include "common/receivercalls.h"
#include "common/threadhandoff.h"
#include "protocol/linkevents.h"
#include "protocol/packetrules.h"
#include "serial/framing.h"
#include "serial/serialhandler.h"

#include <QDebug>

#include <algorithm>

RF4CEProtocolHandler::RF4CEProtocolHandler(QObject *parent, RF4CEAudioHandler *audioHandler)
    : WorkerThread(parent), audioHandler(audioHandler), txPacket(), txFrame()
{
}

RF4CEProtocolHandler::~RF4CEProtocolHandler()
{
    // The window stops the worker before it is destroyed; stopping here as well keeps a destroyed
    // window from taking a running thread with it.
    if (isRunning())
        stopWorker();
    HandOffLocker locker(&queueMutex);
    for (const QueuedPacket &entry : qAsConst(packetQueue))
        delete entry.packet;
    packetQueue.clear();
}

void RF4CEProtocolHandler::enqueuePacket(QList<char> *packet, qint64 readTimeMs)
{
    HandOffLocker locker(&queueMutex);
    packetQueue.append(QueuedPacket{packet, readTimeMs});
    queueChanged.wakeAll();
}

void RF4CEProtocolHandler::setEvents(LinkEvents *linkEvents)
{
    events = linkEvents;
}

void RF4CEProtocolHandler::startWorker()
{
    {
        HandOffLocker locker(&queueMutex);
        handleQueueBeforeStop = false;
    }
    startRunning();
}

void RF4CEProtocolHandler::stopWorker()
{
    stopRunning();
}

void RF4CEProtocolHandler::stopWorkerAfterQueue()
{
    {
        HandOffLocker locker(&queueMutex);
        handleQueueBeforeStop = true;
    }
    stopRunning();
}

void RF4CEProtocolHandler::wakeWorker()
{
    // Under the lock, so the worker is either before its test of `running` or already waiting.
    HandOffLocker locker(&queueMutex);
    queueChanged.wakeAll();
}

void RF4CEProtocolHandler::enqueuePortLoss(const QString &reason)
{
    HandOffLocker locker(&queueMutex);
    packetQueue.append(QueuedPacket{nullptr, QDateTime::currentMSecsSinceEpoch()});
    portLosses.append(reason);
    queueChanged.wakeAll();
}

bool RF4CEProtocolHandler::waitForPacket(QueuedPacket &entry, QString &portLossReason)
{
    HandOffLocker locker(&queueMutex);
    while (running && packetQueue.isEmpty()) {
        markHandOff(&queueMutex);
        queueChanged.wait(&queueMutex);
        markTakeOver(&queueMutex);
    }
    // Packets still queued at a stop are handled after the next start, unless the stop asked for them now.
    if (!running && (!handleQueueBeforeStop || packetQueue.isEmpty()))
        return false;
    entry = packetQueue.takeFirst();
    if (entry.packet == nullptr)
        portLossReason = portLosses.takeFirst();
    return true;
}

int RF4CEProtocolHandler::buildFrame(int length)
{
    static_assert(sizeof txFrame >= std::size_t(maxFrameLength(sizeof txPacket)),
                  "txFrame must hold the longest frame of a full txPacket");
    return ::buildFrame(txPacket, std::min<int>(length, sizeof txPacket), txFrame);
}

int RF4CEProtocolHandler::sendIdentifyRequest(SerialHandler *serialHandler)
{
    const int frameLength = buildFrame(writeIdentifyRequest(txPacket));
    return serialHandler->writeFrame(reinterpret_cast<const char *>(txFrame), static_cast<unsigned char>(frameLength));
}

int RF4CEProtocolHandler::sendPairRequest(SerialHandler *serialHandler)
{
    const int frameLength = buildFrame(writePairRequest(txPacket));
    return serialHandler->writeFrame(reinterpret_cast<const char *>(txFrame), static_cast<unsigned char>(frameLength));
}

void RF4CEProtocolHandler::run()
{
    const ThreadEndMark endMark(this);
    reportPackets = events != nullptr && events->wants(LinkEvents::ValidPackets);
    reportRejections = events != nullptr && events->wants(LinkEvents::RejectedPackets);
    QueuedPacket entry{nullptr, 0};
    QString portLossReason;
    while (waitForPacket(entry, portLossReason)) {
        if (entry.packet == nullptr) {
            if (events != nullptr)
                emit events->portLost(PortLoss{portLossReason, QDateTime::fromMSecsSinceEpoch(entry.readTimeMs)});
            continue;
        }
        handlePacket(*entry.packet, entry.readTimeMs);
        delete entry.packet;
    }
}

void RF4CEProtocolHandler::handlePacket(QList<char> &packet, qint64 readTimeMs)
{
    PacketOutcome outcome = processPacket(packet);
    if (!outcome.rejection.isEmpty()) {
        qDebug().noquote() << outcome.rejection;
        if (reportRejections)
            emit events->packetRejected(RejectedPacket{outcome.rejection, QDateTime::fromMSecsSinceEpoch(readTimeMs)});
        // The voice bytes it carried keep their place in the recording, as silence.
        if (outcome.lostVoiceBytes > 0)
            audioHandler->appendLostAudioBytes(outcome.lostVoiceBytes);
        return;
    }
    // Ahead of everything else the packet causes, so a program recording the line sees the packet before
    // the recording it ends. Such a program makes the packet's trace line from the report and is not sent
    // the line as well.
    if (reportPackets) {
        outcome.packet.readTime = QDateTime::fromMSecsSinceEpoch(readTimeMs);
        emit events->packetReceived(outcome.packet);
    }
    if (outcome.voiceData) {
        const QByteArray &payload = outcome.packet.payload;
        audioHandler->appendAudioBytes(payload.constData(), payload.size());
        return;
    }
    const bool voiceEnd = outcome.hasKeyReport && outcome.keyReport.keyCode == VoiceEndKeyCode;
    // The window's call for this report must not end the recording a second time.
    if (voiceEnd)
        audioHandler->expectEndReport();
    // The key report goes out first so that the window lights the key before the line shows.
    if (outcome.hasKeyReport)
        callKeyCodePressed(parent(), outcome.keyReport.keyCode, outcome.keyReport.keyFlags);
    qDebug().noquote() << outcome.traceLine;
    if (!reportPackets)
        callPostTrace(parent(), outcome.traceLine);
    // The recording ends here in the byte stream, and only after the report's own trace line is posted, so
    // the recording's "AUDIO -- " line always follows it in the trace.
    if (voiceEnd)
        audioHandler->appendEndOfStream();
}
