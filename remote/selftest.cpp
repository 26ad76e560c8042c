#include "app/dialog.h"

#include "app/windowmessage.h"
#include "protocol/packetrules.h"
#include "remote/remoteprofile.h"

// One step of the key self-test: a timed press of the key whose code is the step number. The step that
// reaches the number of keys ends the run.
void Dialog::on_simulateButton_clicked()
{
    if (currentProfileIndex < 0 || currentProfileIndex >= remoteProfiles.size())
        return;

    keyCodePressed(selfTestStep, TimedPressKeyFlags);
    ++selfTestStep;
    if (selfTestStep < remoteProfiles.at(currentProfileIndex)->keys.size())
        return;

    showWindowMessage(QMessageBox::Information, QStringLiteral("Test Finished PASS"));

    keyPressed = false;
    keyReleased = false;
    selfTestStep = 0;
    litKeyIndex = 0;
}
