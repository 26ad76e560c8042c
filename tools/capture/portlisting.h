#ifndef PORTLISTING_H
#define PORTLISTING_H

#include <QByteArray>
#include <QSerialPortInfo>
#include <QString>

// The lines of --list-ports: the only output of rf4ce-capture that needs the serial port module, kept out of
// its events so that the bench report and its writers build without that module.

// Whether a port can be opened now.
struct PortState
{
    enum Kind { Free, Held, Unavailable };
    Kind kind = Free;
    // Why an unavailable port cannot be opened.
    QString reason;
};

// One port of --list-ports.
QString portListingText(const QSerialPortInfo &port, const PortState &state);
QByteArray portListingJson(const QSerialPortInfo &port, const PortState &state);

#endif // PORTLISTING_H
