#ifndef WINDOWMESSAGE_H
#define WINDOWMESSAGE_H

#include <QMessageBox>
#include <QString>

// The window's title, which every message box of the tool carries too. (The form sets the window's own
// title through the translation call, which needs the text written out.)
constexpr char WindowTitle[] = "DI4RI Zidede Reze";

// Shows a modal message box with the window's title and no parent window, and waits until the user closes
// it. Returns the button that closed it.
QMessageBox::StandardButton showWindowMessage(QMessageBox::Icon icon, const QString &text,
                                              QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                              const QString &detailedText = QString());

#endif // WINDOWMESSAGE_H
