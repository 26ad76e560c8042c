#ifndef UNITRUN_H
#define UNITRUN_H

#include "audio/recordingreport.h"
#include "benchreport.h"
#include "captureevents.h"
#include "captureoptions.h"
#include "guidedsession.h"
#include "keytest.h"
#include "pairingcheck.h"
#include "protocol/linkevents.h"
#include "protocol/packetrules.h"
#include "recordcheck.h"
#include "resultsspool.h"
#include "runchecks.h"
#include "runfiles.h"
#include "runoutcome.h"
#include "testrecord.h"

#include <QDateTime>
#include <QDir>
#include <QObject>
#include <QTimer>

class TargetLink;

// Where a unit's run says what happens, in the order it happens: the console prints it, the station shows
// it. Each call comes on the run's thread, synchronously, so that the order of events, warnings and the
// operator's lines is the order in which the run made them.
class UnitRunOutput
{
public:
    virtual ~UnitRunOutput() = default;
    // One event, the unit's ID among its fields when it has one. False when the output no longer takes
    // events: the run then ends as "output_closed".
    virtual bool runEvent(const CaptureEvent &event) = 0;
    // Something the run could not do as asked (a file not written, a record spooled); it is kept for the
    // bench report as well.
    virtual void warning(const QString &text) = 0;
    // Guided mode: what the operator is asked now; `prompt.line` is the sentence for a terminal.
    virtual void prompt(const GuidedSession::Prompt &prompt) { guideLine(prompt.line); }
    // Guided mode: a note, a check's verdict, or the unit's verdict, for the operator.
    virtual void guideLine(const QString &line) = 0;
};

// One unit's run: the profile and files its options name, the link to the target, the checks, the guided
// session, the record and where it is stored, and how and when the run ends. It prints nothing and reads no
// terminal: what it says goes to its output, and a guided operator's answers come through answer().
class UnitRun : public QObject
{
    Q_OBJECT

public:
    UnitRun(const CaptureOptions &options, UnitRunOutput &output, QObject *parent = nullptr);
    ~UnitRun() override;

    // Reads the profile and checks that the output folder and the files named can be written, without
    // creating or changing any of them. False with one line that says what is wrong (exit code 2).
    bool prepare(QString *error);
    // Opens the port and starts the workers, then creates the output folder and the files named, and sends
    // the commands asked for. False with one line that says why when the port cannot be opened (exit code 3)
    // or a file cannot be created after all (exit code 2); `exitCode` tells which.
    bool start(QString *error, int *exitCode);

    // Ends the run through its ordinary path (a signal). Signals reach the run through the event loop, which
    // runs only once the run has started, so one taken while starting ends it right after.
    void requestStop(const QString &reason);

    // Guided mode: a line the operator typed, or a button that stands for one (see GuidedSession::answer).
    void answer(const QString &line);
    // Guided mode: no more answers can come (the terminal's input has ended); a step that waits for one
    // ends the run, cut short.
    void answersEnded();

    // What the run found so far, and once finished what the views show: the unit's checks, its keys, its
    // recordings and the exit code.
    const BenchReport &report() const { return bench; }
    const KeyTest &keys() const { return keyTest; }
    const GuidedSession &guidedSession() const { return session; }
    const PairingCheck &pairingCheck() const { return pairing; }
    // The unit's record file (empty when none is written), and where it went once the run finished.
    QString recordFile() const { return recordPath; }
    bool recordStoreTried() const { return storeTried; }
    const StoreResult &recordStored() const { return stored; }
    // The files of the run as checked before it started: the profile's folder, the report, ...
    const RunSetup &runSetup() const { return setup; }
    bool isFinishing() const { return finishing; }

signals:
    // A key report of the unit, before the checks take it: the key asked for is still the one it answers.
    void keyReported(const KeyReport &report);
    // The key test moved on: a key pressed, released, failed or skipped.
    void keyStatesChanged();
    // A block of voice arrived.
    void voiceDataReceived(const ReceivedPacket &packet);
    // The unit's checks are over and its record is being stored; finished() follows once the store has
    // told what it did (within its bound).
    void recordStoreStarted();
    // Every file is closed; the program may end with this exit code.
    void finished(int exitCode);

private:
    void print(const CaptureEvent &event);
    void handlePacket(const ReceivedPacket &packet);
    void handleKey(const KeyReport &report, const QDateTime &readTime);
    void handleRecording(const RecordingReport &report);
    void handleTraffic(const LineTraffic &traffic);
    // A step of the run (a request sent, a key seen, a verdict, a line of the guide) as a note in the --pcapng
    // capture, so that the capture of a failed unit shows where it failed.
    void notePcapng(const QString &text, const QDateTime &when);
    void handlePortLost(const QString &reason);
    // Prints what a key test step found beside the key event; ends the run when the test is over.
    void reportKeyTestStep(const KeyTest::Step &step, const QDateTime &readTime);
    void failKey(const KeyProfile &key, KeyTest::Failure failure, const QDateTime &when);
    // Fails the keys held too long by now and looks again when the next may be.
    void checkHeldKeys();
    void scheduleHoldCheck();
    // The key test is over: the run ends, saying how it came out.
    void keyTestOver();
    // The pair check's time is up, or the run ends: it is judged, unless it was already.
    void endPairing();
    // Tells how the pair check came out and keeps it; goes on to the next step of the guide.
    void pairingJudged();
    void sendPairRequest();

    // Guided mode: one line for the operator on standard error.
    void guide(const QString &line);
    // Does what the guided session asks, in order, and sets the timer for the key asked for.
    void carryOut(const QVector<GuidedSession::Action> &actions);
    // The keys still to press changed: the session asks for the next.
    void keysChanged();
    void scheduleKeyTimer();
    // A check failed: with --fail-fast the run ends here.
    void checkFailed();
    // Tells on standard error, and keeps the line for the bench report.
    void warn(const QString &text);
    // Keeps a check judged among the unit's checks, which every view shows, and writes it to the record.
    void recordCheck(const UnitCheck &check);
    // Stores the unit's record in the --results database, or keeps it in the spool folder, on a thread of
    // its own: a database that is slow to answer holds neither the window nor the console, only the run's
    // end. The run completes in storeFinished() once the store has told what it did (within its bound).
    void storeResults();
    void storeFinished(const StoreResult &result);
    // What is left to do once the record is where it goes: the result files, the last events, the end.
    void completeAfterStore();
    // The --report and --junit files, when the run ends: each replaces an earlier file of its name whole, or
    // leaves it as it was.
    void writeResultFiles();
    // Stops the workers after what was read; the run completes once what they posted while stopping has
    // been handled.
    void finish(RunEnd end, const QString &reason);
    void complete();

    CaptureOptions options;
    UnitRunOutput &output;
    // The profile and the files of the run, as checked before it starts.
    RunSetup setup;
    // Where the recordings and their reports go.
    QDir outFolder;
    // What the run found, for --report and --junit.
    BenchReport bench;
    // The --trace and --capture files, the recordings' reports and the result files; a write that fails is
    // told and leaves a file of the run not whole.
    RunFiles files;
    QDateTime captureStart;

    TargetLink *link = nullptr;
    QTimer durationTimer;
    QTimer timeoutTimer;
    QTimer holdTimer;
    QTimer keyTimer;
    // Guided mode: what the operator is asked, and what the answers do.
    GuidedSession session;
    // The unit's test record; its path empty when none is written.
    QString recordPath;
    bool storeTried = false;
    StoreResult stored;
    TestRecord record;
    QTimer pairTimer;
    PairingCheck pairing;
    // Voice starts read: each should make a recording.
    int voicesStarted = 0;

    KeyTest keyTest;
    // What decides the exit code.
    RunOutcome outcome;
    bool finishing = false;
    bool outputClosed = false;
    bool stoppedPrinted = false;
    QString stopReason;
};

#endif // UNITRUN_H
