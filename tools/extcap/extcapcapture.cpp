/*
 * Carries serial line traffic from the link to a FIFO as pcapng blocks, and control messages from
 * a pipe back to the link. Traffic signals and toolbar messages are both queued to this object's
 * thread, where the pcapng writer and the FIFO are used. The header goes out before the port
 * opens, and stop() writes the closing blocks last. A write that fails and a port that is lost
 * both end the capture through stop() and then emit ended().
 */
#include "extcapcapture.h"

#include "audio/rf4ceaudiohandler.h"
#include "programversion.h"
#include "protocol/linkevents.h"
#include "protocol/targetlink.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

qint64 nowMicroseconds()
{
    // The clock counts milliseconds, so the last three digits are zero.
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

} // namespace

ExtcapCapture::ExtcapCapture(const Settings &settings, QObject *parent)
    : QObject(parent), settings(settings),
      writer(LineInterface{settings.port, settings.profile, settings.codecPreset, settings.codec}, settings.filter)
{
}

ExtcapCapture::~ExtcapCapture()
{
    // The link must still exist here: stop() closes it and writes what it read last.
    stop();
    delete link;
    // Destroying a std::thread that is still joinable terminates the program, and joining could
    // wait forever on a blocked read.
    if (controlReader)
        controlReader->detach();
}

bool ExtcapCapture::start(QString &error)
{
    fifo.setFileName(settings.fifo);
    // Opening a FIFO for writing waits on Unix until its reader opens it. Unbuffered, so that each
    // packet reaches the reader at once.
    if (!fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = QStringLiteral("cannot write to %1: %2").arg(settings.fifo, fifo.errorString());
        return false;
    }
    // From here on a failed start leaves the link to the destructor.
    link = new TargetLink;
    link->setBaudRate(settings.baudRate);
    if (settings.codecPreset == QLatin1String(CustomCodecPresetName))
        link->setCustomCodecSettings(settings.codec);
    link->selectCodecPreset(settings.codecPreset);
    // The voice is in the capture: the recordings the audio worker makes on the way go with the program.
    if (!recordings.isValid()) {
        error = QStringLiteral("cannot make a temporary folder: %1").arg(recordings.errorString());
        return false;
    }
    link->audioHandler()->setRecordingFolder(recordings.path());
    // Queued, so that the blocks are written on this object's thread; stop() relies on these calls
    // waiting in its event queue.
    connect(link->events(), &LinkEvents::lineTraffic, this, &ExtcapCapture::writeTraffic, Qt::QueuedConnection);
    connect(link, &TargetLink::portLost, this, [this](const QString &reason) {
        tell(QStringLiteral("port %1 lost: %2").arg(settings.port, reason));
        stop();
        emit ended(1);
    });
    writeBlocks(writer.header(QStringLiteral("rf4ce-extcap ") + QString::fromStdString(programVersion())));
    PortOpenFailure failure;
    if (!link->open(settings.port, &failure)) {
        error = QStringLiteral("cannot open %1: %2").arg(settings.port, failure.systemReason);
        return false;
    }
    // The control pipes are optional: without an output pipe tell() does nothing, and the capture
    // runs all the same.
    if (!settings.controlOut.isEmpty()) {
        controlOut.setFileName(settings.controlOut);
        if (!controlOut.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            std::fprintf(stderr, "rf4ce-extcap: cannot write to %s\n", qPrintable(settings.controlOut));
    }
    if (!settings.controlIn.isEmpty())
        controlReader = std::make_unique<std::thread>([this] { readControlPipe(); });
    tell(QStringLiteral("capturing %1").arg(settings.port));
    return true;
}

void ExtcapCapture::stop()
{
    if (stopped)
        return;
    // Set before anything is written: a failing write calls stop() again, which must return at
    // once. It also makes handleControl() drop button presses that are still queued.
    stopped = true;
    if (link != nullptr && link->isOpen()) {
        link->closeAfterLastRead();
        // What the worker read before the close is still queued for this thread.
        QCoreApplication::sendPostedEvents(this);
    }
    // Only after the queued traffic is written, since these blocks close the capture.
    writeBlocks(writer.finish(nowMicroseconds()));
    fifo.close();
}

void ExtcapCapture::writeTraffic(const LineTraffic &traffic)
{
    writeBlocks(writer.traffic(traffic.bytes, traffic.fromTarget, traffic.microseconds));
}

void ExtcapCapture::writeBlocks(const QByteArray &blocks)
{
    if (blocks.isEmpty() || !fifo.isOpen())
        return;
    if (fifo.write(blocks) == blocks.size())
        return;
    // Wireshark stopped reading: the capture is over.
    fifo.close();
    // With the FIFO already closed, the blocks that stop() writes return at the check above
    // instead of failing again. The exit code is 0 because a reader that leaves is an ordinary
    // end.
    stop();
    emit ended(0);
}

void ExtcapCapture::tell(const QString &text)
{
    if (controlOut.isOpen()) {
        // The log is added to, so its text brings its own line end; the status bar shows one text
        // and belongs to no numbered control, hence the 0.
        controlOut.write(extcapMessageBytes(ExtcapMessage{StatusLog, ControlAdd, text.toUtf8() + '\n'}));
        controlOut.write(extcapMessageBytes(ExtcapMessage{0, ControlStatusbar, text.toUtf8()}));
    }
}

void ExtcapCapture::handleControl(const ExtcapMessage &message)
{
    if (message.command != ControlSet || stopped)
        return;
    QString text;
    if (message.control == PairButton)
        text = QStringLiteral("pair request sent (%1 bytes)").arg(link->sendPairRequest());
    else if (message.control == IdentifyButton)
        text = QStringLiteral("identify request sent (%1 bytes)").arg(link->sendIdentifyRequest());
    else
        return;
    // The request is also noted in the capture itself, so it can be seen among the packets that
    // follow it.
    writeBlocks(writer.note(text, nowMicroseconds()));
    tell(text);
}

void ExtcapCapture::readControlPipe()
{
    QFile pipe(settings.controlIn);
    if (!pipe.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    // A read of a file waits for all the bytes it asks for: each message is read as its header says, so that
    // none waits for the next.
    QByteArray buffer;
    for (int wanted = ExtcapMessageHeaderLength;;) {
        const QByteArray bytes = pipe.read(wanted);
        // The pipe has ended or failed. This ends the thread and with it the buttons, not the
        // capture.
        if (bytes.size() != wanted)
            return;
        buffer += bytes;
        QVector<ExtcapMessage> messages;
        if (!takeExtcapMessages(buffer, messages))
            return;
        for (const ExtcapMessage &message : qAsConst(messages))
            QMetaObject::invokeMethod(
                this, [this, message] { handleControl(message); }, Qt::QueuedConnection);
        // A message with a 3-byte payload is 9 bytes long: the first read takes the 6 before the
        // payload, which stay in the buffer, and the next asks for 9 - 6 = 3. A message without
        // payload is taken at once, and the next read is for a header again.
        wanted = buffer.isEmpty() ? ExtcapMessageHeaderLength : extcapMessageLength(buffer) - buffer.size();
    }
}
