/*
 * Judges whether a key report follows a pair request within a time limit. The check moves from
 * Ready to Waiting when the request goes out, and from there to a verdict by the first key report
 * or by end(), whichever comes first. Calls that don't fit the current state change nothing, so a
 * verdict once reached stays. message() and unitCheck() derive their results from that state.
 */
#include "pairingcheck.h"

#include "recordnames.h"

// A limit of zero or less switches the check off for good, as no method leaves Off.
PairingCheck::PairingCheck(qint64 limitMs) : currentState(limitMs > 0 ? State::Ready : State::Off), limit(limitMs) {}

void PairingCheck::requestSent(const QDateTime &time)
{
    if (currentState != State::Ready)
        return;
    requestTime = time;
    currentState = State::Waiting;
}

bool PairingCheck::keyReport(const QDateTime &time)
{
    // A report timed before the request can't be an answer to it, and the check goes on waiting.
    if (currentState != State::Waiting || time < requestTime)
        return false;
    const qint64 ms = requestTime.msecsTo(time);
    responseSeconds = ms / 1000.0;
    // The limit itself still passes: with 5000 ms, a report after 5000 ms passes and one after
    // 5001 ms fails.
    currentState = ms <= limit ? State::Passed : State::Failed;
    return true;
}

bool PairingCheck::end(const QDateTime &now, bool stoppedFromOutside)
{
    // Asked for, but the run ended before its request went out (the operator never said the remote was
    // ready): it had no chance.
    if (currentState == State::Ready) {
        currentState = State::NotJudged;
        return true;
    }
    // False tells the caller that this call decided nothing: the check is off or already has its
    // verdict.
    if (currentState != State::Waiting)
        return false;
    // With a limit of 5000 ms, a stop from outside 3000 ms after the request leaves the check not
    // judged. At 5000 ms or later, or when the run ends by itself, the silence counts as a
    // failure.
    currentState = stoppedFromOutside && requestTime.msecsTo(now) < limit ? State::NotJudged : State::Failed;
    return true;
}

bool PairingCheck::judged() const
{
    return currentState == State::Passed || currentState == State::Failed || currentState == State::NotJudged;
}

QDateTime PairingCheck::deadline() const
{
    // Invalid unless a request is awaiting its answer, so there is no moment to wait for in any
    // other state.
    return currentState == State::Waiting ? requestTime.addMSecs(limit) : QDateTime();
}

QString PairingCheck::message() const
{
    const double limitSeconds = limit / 1000.0;
    switch (currentState) {
    case State::Passed:
        return QStringLiteral("first key report %1 s after the pair request").arg(responseSeconds, 0, 'f', 3);
    case State::Failed:
        return QStringLiteral("no key report within %1 s of the pair request").arg(limitSeconds);
    case State::NotJudged:
        // The request time is set only by requestSent(), so its validity tells the two ways of
        // being not judged apart.
        return requestTime.isValid() ? QStringLiteral("stopped before the %1 s had passed").arg(limitSeconds)
                                     : QStringLiteral("stopped before the pair request was sent");
    case State::Off:
    case State::Ready:
    case State::Waiting:
        break;
    }
    return QString();
}

// A check that is off or still undecided comes back with its name but no measurement or diagnosis.
UnitCheck PairingCheck::unitCheck() const
{
    UnitCheck check{RecordNames::pairing(), {}, {}, {}};
    switch (currentState) {
    case State::NotJudged:
        check.diagnoses.append(
            RecordDiagnosis{QStringLiteral("pairing-not-judged"), DiagnosisType::Unknown, message()});
        break;
    case State::Passed:
    case State::Failed:
        // The response time as the events give it, to the millisecond: the limit judges that figure.
        if (responseSeconds >= 0)
            check.measurements.append(
                RecordMeasurement{QStringLiteral("pair_response_time"),
                                  roundedTo(responseSeconds, 3),
                                  QStringLiteral("s"),
                                  {RecordValidator{ValidatorType::LessThanOrEqual, limit / 1000.0, QString()}}});
        check.diagnoses.append(
            currentState == State::Passed
                ? RecordDiagnosis{QStringLiteral("pairing-passed"), DiagnosisType::Pass, message()}
                : RecordDiagnosis{QStringLiteral("pairing-no-key-report"), DiagnosisType::Fail, message()});
        break;
    case State::Off:
    case State::Ready:
    case State::Waiting:
        break;
    }
    return check;
}
