#include "portlisting.h"

#include "captureevents.h"

#include <QStringList>

namespace {

QString portStateName(const PortState &state)
{
    switch (state.kind) {
    case PortState::Free:
        return QStringLiteral("free");
    case PortState::Held:
        return QStringLiteral("held");
    case PortState::Unavailable:
        break;
    }
    return QStringLiteral("unavailable");
}

QString portStateText(const PortState &state)
{
    switch (state.kind) {
    case PortState::Free:
        return QStringLiteral("free");
    case PortState::Held:
        return QStringLiteral("held by another program");
    case PortState::Unavailable:
        break;
    }
    return QStringLiteral("cannot be opened: %1").arg(state.reason);
}

} // namespace

QString portListingText(const QSerialPortInfo &port, const PortState &state)
{
    QStringList details;
    if (!port.description().isEmpty())
        details << port.description();
    if (!port.manufacturer().isEmpty())
        details << port.manufacturer();
    if (port.hasVendorIdentifier() && port.hasProductIdentifier())
        details << QStringLiteral("USB %1:%2")
                       .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                       .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'));
    if (!port.serialNumber().isEmpty())
        details << QStringLiteral("serial number %1").arg(port.serialNumber());
    return QStringLiteral("%1 (%2)%3: %4")
        .arg(port.portName(), port.systemLocation(),
             details.isEmpty() ? QString() : QStringLiteral(" ") + details.join(QStringLiteral(", ")),
             portStateText(state));
}

QByteArray portListingJson(const QSerialPortInfo &port, const PortState &state)
{
    const auto hexId = [](bool known, quint16 id) {
        return known ? QJsonValue(QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'))) : QJsonValue(QJsonValue::Null);
    };
    return orderedJsonObject({
        {QStringLiteral("name"), port.portName()},
        {QStringLiteral("path"), port.systemLocation()},
        {QStringLiteral("description"), textOrNull(port.description())},
        {QStringLiteral("manufacturer"), textOrNull(port.manufacturer())},
        {QStringLiteral("vendor_id"), hexId(port.hasVendorIdentifier(), port.vendorIdentifier())},
        {QStringLiteral("product_id"), hexId(port.hasProductIdentifier(), port.productIdentifier())},
        {QStringLiteral("serial_number"), textOrNull(port.serialNumber())},
        {QStringLiteral("state"), portStateName(state)},
        {QStringLiteral("reason"), textOrNull(state.reason)},
    });
}
