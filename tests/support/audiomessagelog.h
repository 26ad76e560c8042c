#ifndef AUDIOMESSAGELOG_H
#define AUDIOMESSAGELOG_H

#include "support/messagelog.h"

// The audio tests' older name for the message log; by default it keeps every message quiet.
using AudioMessageLog = MessageLog;

#endif // AUDIOMESSAGELOG_H
