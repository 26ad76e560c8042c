#ifndef PTYPAIR_H
#define PTYPAIR_H

#include <QByteArray>
#include <QString>

// A pseudo-terminal for serial tests: the code under test opens the slave side by its path like any
// serial port, the test plays the target on the master side. The slave stays open here for the pair's
// whole life so that the line is never hung up when the code under test closes its end.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool isOpen() const { return masterFd >= 0; }
    QString slavePath() const { return slaveName; }

    // Writes every byte to the master side, waiting while the line is full (up to timeoutMs).
    bool write(const QByteArray &bytes, int timeoutMs = 10000);

    // What the code under test has written so far, waiting up to waitMs for the first byte.
    QByteArray readAvailable(int waitMs = 0);

    // Reads until `count` bytes have come or timeoutMs passed without reaching them.
    QByteArray readAtLeast(int count, int timeoutMs = 10000);

    // Closes the master side, as a target that goes away does: the slave side then reads as hung up.
    void hangUp();

    // Everything the code under test has written so far, decided by order rather than by a quiet spell:
    // a marker written into the slave side now comes out of the master side after all of it. Only for
    // when the code under test writes nothing more meanwhile (its port closed, its writes returned). Waits
    // up to timeoutMs for the marker; without it, what came is returned with "<no marker>" appended, which
    // no comparison with the expected bytes passes.
    QByteArray takeWritten(int timeoutMs = 10000);

    // The line settings that the code under test has set on its side, read back through the terminal,
    // as "115200 baud in and out, 8 data bits, no parity, 1 stop bit, no flow control".
    QString lineSettings() const;

private:
    int masterFd = -1;
    int slaveFd = -1;
    QString slaveName;
};

#endif // PTYPAIR_H
