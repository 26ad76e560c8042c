/*
 * Opens one pseudo-terminal per process and puts it over a listed serial port; function statics
 * keep the outcome, good or bad, so later calls repeat nothing.
 */
#include "support/listedportpty.h"

#include "support/ptyportmount.h"

const ListedPortPty &ListedPortPty::setUp()
{
    static PtyPair pty;
    static const ListedPortPty listed = [] {
        ListedPortPty result;
        result.pty = &pty;
        if (!pty.isOpen()) {
            result.skipReason = QStringLiteral("no pseudo-terminal");
        } else if (!PtyPortMount::coverSerialPorts(pty.slavePath(), &result.portName, &result.skipReason)) {
            // An empty name marks failure, whatever the call left in it.
            result.portName.clear();
            result.skipReason = QStringLiteral("no pseudo-terminal in place of a listed port: ") + result.skipReason;
        }
        return result;
    }();
    return listed;
}
