#include "app/windowmessage.h"

#include "app/messageboxicons.h"

QMessageBox::StandardButton showWindowMessage(QMessageBox::Icon icon, const QString &text,
                                              QMessageBox::StandardButtons buttons, const QString &detailedText)
{
    // Outlives the box, which uses it to its end. The box takes its icon from its style when the icon is
    // set, so it is set once the style is in place.
    MessageBoxIconStyle iconStyle;
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(WindowTitle), text, buttons);
    box.setStyle(&iconStyle);
    box.setIcon(icon);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
