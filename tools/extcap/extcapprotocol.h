#ifndef EXTCAPPROTOCOL_H
#define EXTCAPPROTOCOL_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// What rf4ce-extcap says to Wireshark and reads from it, as Wireshark's extcap interface documents it: the
// lines that list interfaces, link types and capture options, and the messages of the toolbar's control
// pipes. Text and bytes only: the program moves them.

// The interfaces: one per serial port the machine lists, and one for any serial device named in the
// capture options (a pseudo-terminal, a port the machine does not list).
constexpr char ExtcapInterfacePrefix[] = "rf4ce-";
constexpr char ExtcapDeviceInterface[] = "rf4ce-device";

// The toolbar's buttons, by their control numbers.
enum ExtcapControl : unsigned char { PairButton = 0, IdentifyButton = 1, StatusLog = 2 };

// The commands of a control message.
enum ExtcapCommand : unsigned char {
    ControlInitialized = 0,
    ControlSet = 1,
    ControlAdd = 2,
    ControlStatusbar = 6,
};

// The baud rates the line settings offer; the target's own first.
const QVector<int> &extcapBaudRates();

struct ExtcapPort
{
    QString name;
    QString description;
};

// --extcap-interfaces: the program, its interfaces and the toolbar's controls.
QString extcapInterfacesText(const QString &version, const QVector<ExtcapPort> &ports);
// The port a listed interface stands for; empty for the device interface or another name.
QString extcapPortOf(const QString &interface);
// --extcap-dlts: the one link type of every interface.
QString extcapDltsText();
// --extcap-config: the capture options of an interface (the device only for the device interface).
QString extcapConfigText(const QString &interface, const QStringList &profiles);

// One control message: 'T', the length of what follows in three bytes (big-endian), the control number,
// the command, the payload.
struct ExtcapMessage
{
    unsigned char control = 0;
    unsigned char command = 0;
    QByteArray payload;
};

QByteArray extcapMessageBytes(const ExtcapMessage &message);

// A message's bytes before its payload.
constexpr int ExtcapMessageHeaderLength = 6;
// The whole length of the message that `header` (at least its first 4 bytes) begins.
int extcapMessageLength(const QByteArray &header);

// Takes the whole messages from the front of `buffer` (bytes read from the control pipe so far); a
// message not yet whole stays. False when the bytes are not messages at all.
bool takeExtcapMessages(QByteArray &buffer, QVector<ExtcapMessage> &messages);

#endif // EXTCAPPROTOCOL_H
