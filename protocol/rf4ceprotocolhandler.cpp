// PLACEHOLDER: replaced by the protocol work.
#include "protocol/rf4ceprotocolhandler.h"

RF4CEProtocolHandler::RF4CEProtocolHandler(QObject *parent, RF4CEAudioHandler *audioHandler)
    : QThread(parent), audioHandler(audioHandler), running(false), txPacket(), txFrame()
{
}
RF4CEProtocolHandler::~RF4CEProtocolHandler() = default;
void RF4CEProtocolHandler::enqueuePacket(QList<char> *packet) { delete packet; }
void RF4CEProtocolHandler::startWorker() {}
void RF4CEProtocolHandler::stopWorker() {}
int RF4CEProtocolHandler::buildFrame(int) { return 0; }
int RF4CEProtocolHandler::sendIdentifyRequest(SerialHandler *) { return 0; }
int RF4CEProtocolHandler::sendPairRequest(SerialHandler *) { return 0; }
void RF4CEProtocolHandler::run() {}
