// PLACEHOLDER: replaced by the remote profile work.
#include "app/dialog.h"

void Dialog::loadProfiles() {}
bool Dialog::parseRemoteIni(RemoteProfile *, QString) { return false; }
