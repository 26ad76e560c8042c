#ifndef GUIDEDSESSION_H
#define GUIDEDSESSION_H

#include "keytest.h"
#include "remote/profilekey.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <functional>

// The guided check of one unit at the bench, as a state machine over what the operator answers, what the
// checks find and the time: it says what to ask and what to do next, and a face carries that out. A terminal
// prints its prompts and reads the operator's lines; a window can paint the key asked for and take its
// answers from buttons. It holds no timer: its clock is given, it names its next deadline, and the face calls
// timePassed() then.
//
// The steps, each only when asked for: pairing (the operator says when the remote is ready, the pair request
// goes out, the check waits for a key report), identify (the request goes out, the operator says whether the
// target showed it was found), then the keys, one at a time, the first of those still to press, each with
// its time when one is given; the operator may skip the key asked for.
class GuidedSession
{
public:
    struct Settings
    {
        bool pairCheck = false;
        qint64 pairLimitMs = 0;
        bool identify = false;
        bool keyTest = false;
        // The time each key is given before it fails as timed out; 0: as long as the run lasts.
        qint64 keyTimeoutMs = 0;
    };

    enum class Step { NotStarted, PairingReady, PairingKey, Identify, Keys, Stopped };

    // What the operator is asked, for a face to show: the step, and for a key the key with those still to
    // press and its time; `line` is the terminal's sentence for it.
    struct Prompt
    {
        Step step = Step::NotStarted;
        KeyProfile key;
        QVector<KeyProfile> remaining;
        double timeoutSeconds = 0;
        QString line;
    };

    // One thing for the face to do, in the order given.
    struct Action
    {
        enum Kind {
            Ask,              // show `prompt`
            Tell,             // show `text`: a note to the operator ("y or n, then Enter")
            SendPairRequest,  // send the pair request; the face reports the pair check with pairingJudged()
            SendIdentify,     // send the identify request
            IdentifyAnswered, // the operator said whether the target was `found`
            FailKey,          // the key `keyCode` fails: `failure` Skipped or TimedOut
            EndRun,           // the session cannot go on (`text` says why): the run ends, cut short
        };
        Kind kind = Tell;
        Prompt prompt;
        QString text;
        bool found = false;
        int keyCode = 0;
        KeyTest::Failure failure = KeyTest::Failure::None;
    };

    GuidedSession() = default;
    GuidedSession(const Settings &settings, std::function<QDateTime()> clock);

    // The first step. `remaining`: the keys still to press.
    QVector<Action> start(const QVector<KeyProfile> &remaining);
    // A line the operator typed (Enter alone is an empty line), or a button that stands for one: "" ready,
    // "y" / "n" for identify, "s" to skip the key asked for.
    QVector<Action> answer(const QString &line);
    // The pair check was judged (passed or failed): the session goes on to the next step.
    QVector<Action> pairingJudged();
    // The keys still to press changed (a key pressed or failed): asks for the next, if another.
    QVector<Action> keysChanged(const QVector<KeyProfile> &remaining);
    // The clock passed the deadline: the key asked for fails as timed out.
    QVector<Action> timePassed();
    // The operator's answers have ended (standard input closed): a step that waits for an answer, now or
    // later, can never be answered, and the run ends there, cut short. The keys go on: they are pressed on
    // the remote.
    QVector<Action> inputEnded();
    // Nothing more is asked or done: the run is ending.
    void stop();

    Step step() const { return currentStep; }
    // The key asked for; 0 while none is.
    int keyAskedFor() const { return askedKey; }
    // When the key asked for runs out of time; invalid when it has no time or none is asked for.
    QDateTime deadline() const { return keyDeadline; }

private:
    // Goes on from the step just done to the next one asked for.
    QVector<Action> nextStep();
    QVector<Action> askForKey();

    Settings settings;
    std::function<QDateTime()> clock;
    Step currentStep = Step::NotStarted;
    QVector<KeyProfile> keysLeft;
    int askedKey = 0;
    QDateTime keyDeadline;
    bool answersEnded = false;
};

#endif // GUIDEDSESSION_H
