// PLACEHOLDER: replaced by the serial link work.
#include "serial/serialhandler.h"

SerialHandler::SerialHandler(QObject *parent, RF4CEProtocolHandler *protocolHandler)
    : QThread(parent), running(false), waitingForStart(true), currentPacket(nullptr), protocolHandler(protocolHandler)
{
}
SerialHandler::~SerialHandler() = default;
bool SerialHandler::openPort(const QSerialPortInfo &) { return false; }
void SerialHandler::closePort() {}
int SerialHandler::writeFrame(const char *, unsigned char) { return 0; }
void SerialHandler::run() {}
