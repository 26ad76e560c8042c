// PLACEHOLDER: replaced by the remote view and key self-test work.
#include "app/dialog.h"

#include <QPaintEvent>

void Dialog::keyCodePressed(int, unsigned char) {}
void Dialog::on_timeout() {}
void Dialog::on_profileComboBox_currentIndexChanged(int index) { currentProfileIndex = index; }
void Dialog::paintEvent(QPaintEvent *event) { QDialog::paintEvent(event); }
void Dialog::on_simulateButton_clicked() {}
