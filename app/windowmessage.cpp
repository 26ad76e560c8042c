#include "app/windowmessage.h"

QMessageBox::StandardButton showWindowMessage(QMessageBox::Icon icon, const QString &text,
                                              QMessageBox::StandardButtons buttons, const QString &detailedText)
{
    QMessageBox box(icon, QString::fromLatin1(WindowTitle), text, buttons);
    if (!detailedText.isEmpty())
        box.setDetailedText(detailedText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
