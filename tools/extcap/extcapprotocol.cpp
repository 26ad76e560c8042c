/*
 * Writes the text lines in which an extcap program describes its interfaces, link type, options
 * and toolbar, and converts toolbar control messages to and from bytes. The text functions build
 * their whole answer as one string and leave printing to the caller. Names that come from outside,
 * of ports and profiles, pass through braceFree() before they enter a line. For messages,
 * extcapMessageBytes() encodes, while takeExtcapMessages() decodes from a buffer that the caller
 * keeps between reads, with extcapMessageLength() telling how long the message at its start will
 * be.
 */
#include "extcapprotocol.h"

#include "pcapng.h"

namespace {

constexpr char SyncByte = 'T';

// Braces end a value in these lines: none may stand in a name.
QString braceFree(QString text)
{
    return text.replace(QLatin1Char('{'), QLatin1Char('(')).replace(QLatin1Char('}'), QLatin1Char(')'));
}

} // namespace

const QVector<int> &extcapBaudRates()
{
    // The first rate is the one extcapConfigText() marks as the default, which is why 115200
    // stands before the slower ones.
    static const QVector<int> rates{115200, 9600, 19200, 38400, 57600, 230400, 460800, 921600};
    return rates;
}

QString extcapInterfacesText(const QString &version, const QVector<ExtcapPort> &ports)
{
    QString text = QStringLiteral("extcap {version=%1}{display=RF4CE Remote Tool}\n").arg(version);
    for (const ExtcapPort &port : ports) {
        // All four values go into one arg() call, which replaces them in a single pass: a "%1"
        // inside a port's name stays as it is. Port ttyUSB0 with the description "USB serial" is
        // displayed as "RF4CE target on ttyUSB0 (USB serial)"; without a description the brackets
        // are left out too.
        text +=
            QStringLiteral("interface {value=%1%2}{display=RF4CE target on %3%4}\n")
                .arg(QLatin1String(ExtcapInterfacePrefix), braceFree(port.name), braceFree(port.name),
                     port.description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(braceFree(port.description)));
    }
    text += QStringLiteral("interface {value=%1}{display=RF4CE target on a serial device named in the options}\n")
                .arg(QLatin1String(ExtcapDeviceInterface));
    text += QStringLiteral("control {number=%1}{type=button}{display=Pair}{tooltip=Send a pair request to the "
                           "target}\n")
                .arg(PairButton);
    text += QStringLiteral("control {number=%1}{type=button}{display=Identify}{tooltip=Send an identify (Find Me) "
                           "request to the target}\n")
                .arg(IdentifyButton);
    text += QStringLiteral("control {number=%1}{type=button}{role=logger}{display=Log}{tooltip=What the capture "
                           "did}\n")
                .arg(StatusLog);
    return text;
}

QString extcapPortOf(const QString &interface)
{
    // The interface for a device named in the options stands for no particular port, so it gives
    // an empty name even if it begins with the prefix.
    if (!interface.startsWith(QLatin1String(ExtcapInterfacePrefix)) ||
        interface == QLatin1String(ExtcapDeviceInterface))
        return QString();
    return interface.mid(int(qstrlen(ExtcapInterfacePrefix)));
}

QString extcapDltsText()
{
    return QStringLiteral("dlt {number=%1}{name=USER0}{display=RF4CE Remote Tool serial line}\n")
        .arg(PcapngUserLinkType);
}

QString extcapConfigText(const QString &interface, const QStringList &profiles)
{
    QString text;
    // Only this interface needs the device path; the others carry their port in their name.
    if (interface == QLatin1String(ExtcapDeviceInterface))
        text += QStringLiteral("arg {number=0}{call=--device}{display=Serial device}{type=string}{required=true}"
                               "{tooltip=The path of the serial device, e.g. /dev/ttyUSB0 or a pseudo-terminal}"
                               "{group=Line}\n");
    text += QStringLiteral("arg {number=1}{call=--baud}{display=Baud rate}{type=selector}{tooltip=The line speed; "
                           "8 data bits, no parity, 1 stop bit}{group=Line}\n");
    // Each value line belongs to the option whose number it repeats, here 1. The rate fills both
    // places marked %1: 9600 gives {value=9600}{display=9600}{default=false}.
    for (const int rate : extcapBaudRates())
        text += QStringLiteral("value {arg=1}{value=%1}{display=%1}{default=%2}\n")
                    .arg(rate)
                    .arg(rate == extcapBaudRates().first() ? QStringLiteral("true") : QStringLiteral("false"));
    // Wireshark 4.0 offers no editable list: a profile folder of one's own is given on the command line.
    text += QStringLiteral("arg {number=2}{call=--profile}{display=Remote profile}{type=selector}{tooltip=A "
                           "profile shipped with the tool: the capture's interface names it}{group=Remote}\n");
    text += QStringLiteral("value {arg=2}{value=none}{display=None}{default=true}\n");
    for (const QString &profile : profiles)
        text += QStringLiteral("value {arg=2}{value=%1}{display=%1}{default=false}\n").arg(braceFree(profile));
    text += QStringLiteral("arg {number=3}{call=--codec}{display=Codec preset}{type=selector}{tooltip=How the "
                           "remote's voice blocks are read}{group=Remote}\n");
    text += QStringLiteral("value {arg=3}{value=hardware}{display=Hardware Codec Settings (Microsoft ADPCM, "
                           "103-byte blocks)}{default=true}\n");
    text += QStringLiteral("value {arg=3}{value=software}{display=Software Codec Settings (IMA ADPCM, 104-byte "
                           "blocks)}{default=false}\n");
    text += QStringLiteral("value {arg=3}{value=custom}{display=The profile's own codec settings}{default=false}\n");
    return text;
}

QByteArray extcapMessageBytes(const ExtcapMessage &message)
{
    // The length counts the control and command bytes as well as the payload, but not the sync
    // byte or itself. It goes out in three bytes, highest first: a payload of 300 bytes gives 302,
    // sent as 00 01 2E.
    const int length = 2 + message.payload.size();
    QByteArray bytes;
    bytes.append(SyncByte);
    bytes.append(char((length >> 16) & 0xFF));
    bytes.append(char((length >> 8) & 0xFF));
    bytes.append(char(length & 0xFF));
    bytes.append(char(message.control));
    bytes.append(char(message.command));
    bytes.append(message.payload);
    return bytes;
}

int extcapMessageLength(const QByteArray &header)
{
    // Through unsigned char, because a plain char may be signed and a byte from 80 up would then
    // turn negative and spoil the sum.
    const auto byte = [&header](int i) { return int(static_cast<unsigned char>(header.at(i))); };
    // The 4 are the sync byte and the three length bytes, so 00 01 2E gives 302 + 4 = 306 for the
    // whole message. The header passed in must hold at least those four bytes.
    return 4 + ((byte(1) << 16) | (byte(2) << 8) | byte(3));
}

// Moves every complete message from the front of the buffer to `messages`. False means that the
// bytes do not follow the format; messages taken before that point remain in `messages`.
bool takeExtcapMessages(QByteArray &buffer, QVector<ExtcapMessage> &messages)
{
    while (buffer.size() >= ExtcapMessageHeaderLength) {
        if (buffer.at(0) != SyncByte)
            return false;
        const auto byte = [&buffer](int i) { return int(static_cast<unsigned char>(buffer.at(i))); };
        const int length = extcapMessageLength(buffer) - 4;
        // Control and command are part of the length, so a smaller one cannot be a message, and
        // the payload length below would be negative.
        if (length < 2)
            return false;
        // The rest has yet to arrive: the bytes stay in the buffer for the next call, and this is
        // no error.
        if (buffer.size() < 4 + length)
            return true;
        messages.append(ExtcapMessage{static_cast<unsigned char>(byte(4)), static_cast<unsigned char>(byte(5)),
                                      buffer.mid(ExtcapMessageHeaderLength, length - 2)});
        // Removes exactly this message, so that the next one, if there is one, starts at index 0
        // with its sync byte.
        buffer.remove(0, 4 + length);
    }
    return true;
}
