#ifndef SIMULATORLINE_H
#define SIMULATORLINE_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// The serial line the simulator serves a tool on: a pseudo-terminal it creates, or a serial port that
// exists (one end of a null-modem pair). The simulator's commands, pacing and replay see only this: bytes
// in, bytes out as fast as the line takes them, and whether a tool has the line.
class SimulatorLine : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // What a tool opens: the pseudo-terminal's device path, or the port's name.
    virtual QString name() const = 0;
    // Whether the line shows a tool opening and closing it. Where it does not (a serial port: nothing tells
    // whether anything listens at the other end) a tool counts as having the line all the time.
    virtual bool seesToolOpen() const = 0;
    // Whether a tool has the line now. It looks at the line: a change it finds is announced by toolOpened()
    // or toolClosed() before it returns.
    virtual bool toolHasLine() = 0;
    // Writes what the line takes of `size` bytes now, without waiting. Returns how many it took; 0 when it
    // has no room now (roomForBytes() follows once it has, while output waits) and -1 when the tool has
    // gone (toolClosed() has been announced).
    virtual qint64 write(const char *data, qint64 size) = 0;
    // Output waits for the line: tell when it takes bytes again.
    virtual void setOutputWaiting(bool waiting) = 0;
    // At quit: hands the line everything still to go, in order, and waits up to `waitMs` for it to leave.
    // Returns false when the line cannot take it all at once: the simulator then goes on writing it as the
    // line takes it.
    virtual bool writeAllAtQuit(const QList<QByteArray> &rest, int waitMs) = 0;
    // Whether the tool has read everything the line took. Bytes it has not read when the simulator ends
    // may be lost with the line (a pseudo-terminal drops them when its simulator's end closes).
    virtual bool toolHasReadAll() = 0;

signals:
    void bytesRead(const QByteArray &bytes);
    // The line took bytes: there may be room for more.
    void roomForBytes();
    void toolOpened();
    // The tool closed the line: what it had not read is gone with it, as with a serial adapter.
    void toolClosed();
};

// A new pseudo-terminal, in raw mode at 115200 baud. Only where the system has them (not on Windows).
std::unique_ptr<SimulatorLine> openPseudoTerminalLine(QString &error);
// An existing serial port at 115200 8N1.
std::unique_ptr<SimulatorLine> openSerialPortLine(const QString &portName, QString &error);

#endif // SIMULATORLINE_H
