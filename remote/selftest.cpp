#include "app/dialog.h"

#include "remote/remoteprofile.h"

#include <QMessageBox>

namespace {

constexpr unsigned char selfTestKeyFlags = 3;

} // namespace

// One step of the key self-test: a timed press of the key whose code is the step number. The step that
// reaches the number of keys ends the run.
void Dialog::on_simulateButton_clicked()
{
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return;

    keyCodePressed(selfTestStep, selfTestKeyFlags);
    ++selfTestStep;
    if (selfTestStep < remoteProfiles.at(currentProfileIndex)->keys.size())
        return;

    QMessageBox box(QMessageBox::Information, QStringLiteral("DI4RI Zidede Reze"), QStringLiteral("Test Finished PASS"),
                    QMessageBox::Ok);
    box.exec();

    keyPressed = false;
    keyReleased = false;
    selfTestStep = 0;
    litKeyIndex = 0;
}
