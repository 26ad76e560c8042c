// rf4ce-extcap: the remote tool's link engine as a capture interface of Wireshark (its extcap interface):
// Wireshark and tshark -i list the serial ports, capture the line live as pcapng, and press pair and
// identify from the toolbar.
#include "captureoptions.h"
#include "common/stoprequests.h"
#include "extcapcapture.h"
#include "extcapprotocol.h"
#include "headlessapplication.h"
#include "programversion.h"
#include "remote/profilefolder.h"
#include "remote/remoteinireader.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSerialPortInfo>

#include <csignal>
#include <cstdio>

namespace {

int refuse(const QString &text)
{
    std::fprintf(stderr, "rf4ce-extcap: %s\n", qPrintable(text));
    return 1;
}

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// The codec choice and its settings, as rf4ce-capture reads them.
bool codecOf(const QString &name, const QString &profile, ExtcapCapture::Settings &settings, QString &error)
{
    CaptureCodec codec = CaptureCodec::Hardware;
    if (name == QLatin1String("software"))
        codec = CaptureCodec::Software;
    else if (name == QLatin1String("custom"))
        codec = CaptureCodec::Custom;
    else if (!name.isEmpty() && name != QLatin1String("hardware")) {
        error = QStringLiteral("--codec takes hardware, software or custom, not '%1'").arg(name);
        return false;
    }
    CodecSettings custom;
    if (!profile.isEmpty()) {
        ProfileKeyMap keyMap;
        if (!loadProfileKeyMap(profile, shippedProfilesFolder(), keyMap, error))
            return false;
        settings.profile = keyMap.name;
        custom = keyMap.codec.settings;
        if (codec == CaptureCodec::Custom && !keyMap.codec.available) {
            error = QStringLiteral("profile %1 has no codec settings for --codec custom").arg(keyMap.name);
            return false;
        }
    } else if (codec == CaptureCodec::Custom) {
        error = QStringLiteral("--codec custom takes its settings from a --profile");
        return false;
    }
    settings.codecPreset = codecPresetName(codec);
    settings.codec = codecSettingsOf(codec, custom);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rf4ce-extcap"));
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Wireshark's capture interface to an RF4CE target: Wireshark and tshark run it from their extcap folder to "
        "list the serial ports and capture the line live as pcapng (link type 147, USER0), read by the "
        "rf4ce_serial dissector."));
    parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Print the version and exit."));
    const QCommandLineOption interfaces(QStringLiteral("extcap-interfaces"), QStringLiteral("List the interfaces."));
    const QCommandLineOption extcapVersion(QStringLiteral("extcap-version"), QStringLiteral("Wireshark's version."),
                                           QStringLiteral("version"));
    const QCommandLineOption interface(QStringLiteral("extcap-interface"), QStringLiteral("The interface."),
                                       QStringLiteral("name"));
    const QCommandLineOption dlts(QStringLiteral("extcap-dlts"), QStringLiteral("List the interface's link types."));
    const QCommandLineOption config(QStringLiteral("extcap-config"), QStringLiteral("List the capture options."));
    const QCommandLineOption reloadOption(QStringLiteral("extcap-reload-option"),
                                          QStringLiteral("An option whose values to list again."),
                                          QStringLiteral("option"));
    const QCommandLineOption capture(QStringLiteral("capture"), QStringLiteral("Capture."));
    const QCommandLineOption fifo(QStringLiteral("fifo"), QStringLiteral("Where the capture goes."),
                                  QStringLiteral("path"));
    const QCommandLineOption filter(QStringLiteral("extcap-capture-filter"),
                                    QStringLiteral("Which packets to keep: any of heartbeat, key, voice, command, "
                                                   "other, noise (default: all)."),
                                    QStringLiteral("words"));
    const QCommandLineOption controlIn(QStringLiteral("extcap-control-in"),
                                       QStringLiteral("The toolbar's pipe to this program."), QStringLiteral("path"));
    const QCommandLineOption controlOut(QStringLiteral("extcap-control-out"),
                                        QStringLiteral("This program's pipe to the toolbar."), QStringLiteral("path"));
    const QCommandLineOption device(QStringLiteral("device"), QStringLiteral("The serial device (rf4ce-device)."),
                                    QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"), QStringLiteral("The line speed (default 115200)."),
                                  QStringLiteral("rate"));
    const QCommandLineOption profile(QStringLiteral("profile"), QStringLiteral("The remote profile."),
                                     QStringLiteral("name|dir"));
    const QCommandLineOption codec(QStringLiteral("codec"), QStringLiteral("hardware, software or custom."),
                                   QStringLiteral("preset"));
    const QCommandLineOption debug(QStringLiteral("debug"), QStringLiteral("Wireshark's debug flag (ignored)."));
    const QCommandLineOption debugFile(QStringLiteral("debug-file"), QStringLiteral("Ignored."),
                                       QStringLiteral("file"));
    parser.addOptions({version, interfaces, extcapVersion, interface, dlts, config, reloadOption, capture, fifo, filter,
                       controlIn, controlOut, device, baud, profile, codec, debug, debugFile});
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (helpRequested(parser))
        return printHelp(parser);

    if (parser.isSet(version))
        return printVersionLine("rf4ce-extcap") == 0 ? 0 : 1;
    if (parser.isSet(interfaces)) {
        QVector<ExtcapPort> ports;
        for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts())
            ports.append(ExtcapPort{port.portName(), port.description()});
        print(extcapInterfacesText(QString::fromStdString(programVersion()), ports));
        return 0;
    }
    const QString interfaceName = parser.value(interface);
    if (interfaceName != QLatin1String(ExtcapDeviceInterface) && extcapPortOf(interfaceName).isEmpty())
        return refuse(QStringLiteral("no RF4CE interface given (--extcap-interface; --extcap-interfaces lists them)"));
    if (parser.isSet(dlts)) {
        print(extcapDltsText());
        return 0;
    }
    if (parser.isSet(config)) {
        print(extcapConfigText(interfaceName, profileNamesIn(shippedProfilesFolder())));
        return 0;
    }
    if (!parser.isSet(capture))
        return refuse(QStringLiteral("nothing to do: give --extcap-interfaces, --extcap-dlts, --extcap-config or "
                                     "--capture"));

    ExtcapCapture::Settings settings;
    settings.port =
        interfaceName == QLatin1String(ExtcapDeviceInterface) ? parser.value(device) : extcapPortOf(interfaceName);
    if (settings.port.isEmpty())
        return refuse(QStringLiteral("the interface %1 needs the serial device (--device)").arg(interfaceName));
    if (!parser.isSet(fifo))
        return refuse(QStringLiteral("--capture needs --fifo"));
    settings.fifo = parser.value(fifo);
    settings.controlIn = parser.value(controlIn);
    settings.controlOut = parser.value(controlOut);
    if (parser.isSet(baud)) {
        settings.baudRate = parser.value(baud).toInt();
        if (!extcapBaudRates().contains(settings.baudRate))
            return refuse(
                QStringLiteral("--baud takes a rate the line settings offer, not '%1'").arg(parser.value(baud)));
    }
    QString error;
    const QString profileName = parser.value(profile) == QLatin1String("none") ? QString() : parser.value(profile);
    if (!codecOf(parser.value(codec), profileName, settings, error) ||
        !settings.filter.parse(parser.value(filter), error))
        return refuse(error);

#ifdef SIGPIPE
    // Wireshark closing its end of the FIFO is a failed write the capture handles.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    ExtcapCapture run(settings);
    StopRequests stopRequests;
    QObject::connect(&stopRequests, &StopRequests::stopRequested, &application, [&run] {
        run.stop();
        QCoreApplication::exit(0);
    });
    QObject::connect(&run, &ExtcapCapture::ended, &application, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!run.start(error))
        return refuse(error);
    return application.exec();
}
