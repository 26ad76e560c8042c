/*
 * Polls the top-level widgets every 5 ms and closes a visible message box. This works while the
 * box blocks in exec(), since its nested event loop still runs timers.
 */
#include "support/messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

MessageBoxAnswerer::MessageBoxAnswerer(QMessageBox::StandardButton answer, QObject *parent)
    : QObject(parent), answer(answer)
{
    connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    timer.start(5);
}

void MessageBoxAnswerer::poll()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        QMessageBox *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible())
            continue;
        SeenMessageBox record;
        record.icon = box->icon();
        record.title = box->windowTitle();
        record.text = box->text();
        record.detailedText = box->detailedText();
        record.buttons = box->standardButtons();
        record.hadParent = box->parentWidget() != nullptr;
        // Recorded before onShown runs, so the callback already finds this box in seen().
        boxes.append(record);
        if (onShown)
            onShown(box);
        QAbstractButton *button = box->button(answer);
        if (button)
            button->click();
        else
            box->reject();
        // One box per tick: closing it may delete other widgets in the copied list.
        return;
    }
}
