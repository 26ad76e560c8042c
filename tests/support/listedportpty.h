#ifndef LISTEDPORTPTY_H
#define LISTEDPORTPTY_H

#include "support/ptypair.h"

#include <QString>
#include <QtTest>

// For tests that reach the target through the machine's list of serial ports (the window's port list,
// rf4ce-capture --list-ports): a pseudo-terminal stands in for the first serial port the machine lists, in a
// private mount namespace of the test process (see PtyPortMount), and every other serial device is covered.
// The namespace can only be entered before the process starts any thread, so this is set up first in main().
struct ListedPortPty
{
    // Opens the pseudo-terminal and puts it in place. Call first in main(); later calls return the same.
    static const ListedPortPty &setUp();
    // What setUp() did.
    static const ListedPortPty &get() { return setUp(); }

    // The test's end of the line; never null, but closed when openpty failed.
    PtyPair *pty = nullptr;
    // The listed port that leads to the pseudo-terminal; empty when there is none.
    QString portName;
    // Why there is none (no pseudo-terminal, no root, no listed port), for QSKIP; empty when there is.
    QString skipReason;
};

// The main() of such a test: the pseudo-terminal in place, then the application and the test object.
template <typename Application, typename TestObject>
int runTestOnListedPortPty(int argc, char **argv, const char *mainSourceFile)
{
    ListedPortPty::setUp();
    Application application(argc, argv);
    TestObject test;
    QTest::setMainSourcePath(mainSourceFile);
    return QTest::qExec(&test, argc, argv);
}

#define RF4CE_TEST_MAIN_ON_LISTED_PORT_PTY(Application, TestObject)                                                    \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        return runTestOnListedPortPty<Application, TestObject>(argc, argv, __FILE__);                                  \
    }

#endif // LISTEDPORTPTY_H
