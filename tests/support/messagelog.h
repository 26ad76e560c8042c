#ifndef MESSAGELOG_H
#define MESSAGELOG_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// Keeps every debug, info and warning message that any thread writes while it lives, for a test to look at;
// critical and fatal messages always go straight to the output. What else is printed is chosen per log.
//
// Logs nest: a log made while another lives sees the messages first and hands what it prints on to the
// outer one, which keeps them too and prints by its own choice. They must end in the reverse order.
// A test run puts QtTest's own handler in place when it starts, over any log made before: make a log for
// the whole run in initTestCase(), not with the test object.
class MessageLog
{
public:
    enum Printing {
        PrintNothing,
        // Warnings are printed, debug and info lines kept quiet.
        PrintWarnings,
        // Every message but the trace lines that the protocol worker writes for each packet ("PACKET -- "):
        // in a test that streams thousands of packets they would bury the test's own report.
        PrintAllButTraceLines,
        PrintAll,
    };

    explicit MessageLog(Printing printing = PrintNothing);
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    QStringList messages() const;
    int count(const QString &message) const;
    bool contains(const QString &message) const { return count(message) > 0; }
    // Messages that start with the given text.
    QStringList startingWith(const QString &prefix) const;
    void clear();
    // Every message kept so far; the log is empty afterwards.
    QStringList takeAll();

    // Runs on the thread that wrote a message, once the message is kept: a test may hold that thread there
    // to force an order of events between threads. Nothing of the log is locked while it runs.
    void setHook(std::function<void(const QString &message)> hook);

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    Printing printing;
    QStringList kept;
    std::function<void(const QString &)> hook;
    MessageLog *outer = nullptr;
    QtMessageHandler previousHandler = nullptr;
};

#endif // MESSAGELOG_H
