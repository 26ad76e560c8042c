#ifndef PTYPORTMOUNT_H
#define PTYPORTMOUNT_H

#include <QString>

// Lets the window's own port list and connection code reach a pseudo-terminal: inside a private mount
// namespace of this process alone, the pseudo-terminal is bind-mounted over the device node of a serial
// port that the machine lists, so that opening that port opens the pseudo-terminal. Every other serial
// device node is covered by an empty file, so nothing in the process can reach real hardware.
// The namespace also gets its own lock folder, so the port's lock file never meets another process's.
//
// Needs root (or CAP_SYS_ADMIN) on Linux, and must run before the process starts any thread.
class PtyPortMount
{
public:
    // Returns false with the reason when it cannot be done; nothing of the machine is touched then.
    static bool coverSerialPorts(const QString &ptySlavePath, QString *portName, QString *reason);

    // True while the device node of `portName` leads to the pseudo-terminal.
    static bool leadsTo(const QString &portName, const QString &ptySlavePath);

    // Puts another pseudo-terminal in place of the port (a port that comes back after it was lost).
    static bool coverWithPty(const QString &portName, const QString &ptySlavePath, QString *reason);

    // Covers the port with an empty regular file, which opens but is no terminal, until uncover().
    static bool coverWithFile(const QString &portName, QString *reason);
    static bool uncover(const QString &portName);
};

#endif // PTYPORTMOUNT_H
