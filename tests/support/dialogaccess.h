#ifndef DIALOGACCESS_H
#define DIALOGACCESS_H

#include "app/dialog.h"
#include "protocol/targetlink.h"

class RemoteProfile;

// Reaches the window's private state for tests; the window names this class as its friend. A test reads
// the window through its widgets first (support/dialogwidgets.h) and comes here only for what no widget,
// file or line shows.
class DialogInspector
{
public:
    // A loaded profile as the window keeps it. Its key names and "SumKey=" show nowhere in the window, nor
    // how many keys a hostile key map left it with, and its test time shows only as how long a timed press
    // stays lit, which a test cannot read without the clock.
    static const RemoteProfile *loadedProfile(Dialog &d, int index) { return d.remoteProfiles.at(index); }
    // Set by tests that run the audio worker alone as if a port were open: the link opens only on a port,
    // and those tests feed the worker with no port behind it.
    static bool &connected(Dialog &d) { return d.link->connected; }
    // The custom preset's values go from the key maps to the audio worker's decoder only; the window shows
    // the preset's name, never its values.
    static CodecSettings &customCodec(Dialog &d) { return d.customCodec; }

    // What the silence timer does when it runs out, and the target read-out's deadline. A read-out falls
    // back to its caption seconds after its last heartbeat, and the window shows no deadline: only setting
    // one read-out's deadline behind the other's tells the two apart without waiting on the clock.
    static void checkHeartbeatSilence(Dialog &d) { d.checkHeartbeatSilence(); }
    static QDeadlineTimer &targetHeartbeatSilence(Dialog &d) { return d.targetHeartbeatSilence; }
};

#endif // DIALOGACCESS_H
