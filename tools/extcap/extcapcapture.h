#ifndef EXTCAPCAPTURE_H
#define EXTCAPCAPTURE_H

#include "audio/codecsettings.h"
#include "extcapprotocol.h"
#include "pcapngline.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

class TargetLink;
struct LineTraffic;

// One live capture for Wireshark: the link to the target on a port, its line written to Wireshark's FIFO as
// pcapng packets as they come, and the toolbar's buttons turned into the link's two commands.
class ExtcapCapture : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString port;
        int baudRate = 115200;
        QString profile;
        QString codecPreset;
        CodecSettings codec;
        LinePacketFilter filter;
        QString fifo;
        QString controlIn;
        QString controlOut;
    };

    explicit ExtcapCapture(const Settings &settings, QObject *parent = nullptr);
    ~ExtcapCapture() override;

    // Opens the FIFO and the port and starts. False with why in `error`.
    bool start(QString &error);
    // Ends the capture: the line is closed, a frame still open written as cut off, the FIFO closed.
    void stop();

signals:
    // The capture has ended by itself (the port was lost, Wireshark stopped reading).
    void ended(int exitCode);

private:
    void writeTraffic(const LineTraffic &traffic);
    void writeBlocks(const QByteArray &blocks);
    void handleControl(const ExtcapMessage &message);
    // A line in the toolbar's log and the status bar.
    void tell(const QString &text);
    void readControlPipe();

    Settings settings;
    TargetLink *link = nullptr;
    PcapngLineWriter writer;
    QFile fifo;
    QFile controlOut;
    QTemporaryDir recordings;
    // Reads the control pipe, blocking, on a thread of its own: a pipe gives no portable notifier. It is
    // left to end with the program, as it may be waiting in a read that only Wireshark can end.
    std::unique_ptr<std::thread> controlReader;
    bool stopped = false;
};

#endif // EXTCAPCAPTURE_H
