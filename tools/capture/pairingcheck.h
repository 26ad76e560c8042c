#ifndef PAIRINGCHECK_H
#define PAIRINGCHECK_H

#include "recordcheck.h"

#include <QDateTime>
#include <QString>

// The pair check of rf4ce-capture: after the pair request, a key report must come within the limit. A value
// that the run feeds with the times it sees (the request sent, each key report read, the time up, the run's
// end) and that says when it is due and how it came out; the run keeps the timer.
//
// A key report read before the request went out answers nothing. The check fails when its time passes with
// no key report, or when the run ends on its own before one came (the key test was over, --duration,
// --fail-fast); stopped from outside (a signal, a lost port) before its time had passed, or ended before
// its request went out, it had no chance and is not judged.
class PairingCheck
{
public:
    enum class State { Off, Ready, Waiting, Passed, Failed, NotJudged };

    PairingCheck() = default;
    // A check with this limit, ready for its request; a limit of 0 or less is no check at all.
    explicit PairingCheck(qint64 limitMs);

    // The pair request went out at `time`: the check waits for a key report read from then on.
    void requestSent(const QDateTime &time);
    // A key report read at `time`: true when it judged the check (passed, or failed for coming too late).
    bool keyReport(const QDateTime &time);
    // The time is up, or the run ends, at `now` without a key report: true when that judged the check (one
    // whose request never went out is then not judged).
    // `stoppedFromOutside`: the run was stopped from outside, which leaves a check whose time had not passed
    // not judged.
    bool end(const QDateTime &now, bool stoppedFromOutside);

    State state() const { return currentState; }
    bool waiting() const { return currentState == State::Waiting; }
    bool judged() const;
    bool passed() const { return currentState == State::Passed; }
    // When its time is up; invalid unless it is waiting.
    QDateTime deadline() const;
    qint64 limitMs() const { return limit; }
    // The response time in seconds; -1 when no key report answered the request.
    double seconds() const { return responseSeconds; }
    // What came of it, in one line: "first key report 0.412 s after the pair request", "no key report within
    // 10 s of the pair request", "stopped before the 10 s had passed"; empty while not judged.
    QString message() const;
    // The check as the record and every face keep it ("pairing"): the response time against the limit, and
    // its diagnosis.
    UnitCheck unitCheck() const;

private:
    State currentState = State::Off;
    qint64 limit = 0;
    QDateTime requestTime;
    double responseSeconds = -1;
};

#endif // PAIRINGCHECK_H
