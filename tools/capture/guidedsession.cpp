/*
 * Turns answers, key changes and the clock into lists of actions, in the order the caller must
 * carry them out; nothing is sent or shown here. The current step decides which calls count, and a
 * call that does not fit it returns an empty list. nextStep() moves forward through the steps
 * switched on, and askForKey() then works through the keys left. A failed key is only reported:
 * the session moves on when keysChanged() brings a list without it.
 */
#include "guidedsession.h"

#include "benchguide.h"

namespace {

GuidedSession::Action ask(GuidedSession::Step step, const QString &line)
{
    GuidedSession::Action action;
    action.kind = GuidedSession::Action::Ask;
    action.prompt.step = step;
    action.prompt.line = line;
    return action;
}

GuidedSession::Action doing(GuidedSession::Action::Kind kind)
{
    GuidedSession::Action action;
    action.kind = kind;
    return action;
}

GuidedSession::Action endRun()
{
    GuidedSession::Action action = doing(GuidedSession::Action::EndRun);
    action.text = QStringLiteral("no more answers can come: standard input has ended");
    return action;
}

} // namespace

GuidedSession::GuidedSession(const Settings &settings, std::function<QDateTime()> clock)
    : settings(settings), clock(std::move(clock))
{
}

QVector<GuidedSession::Action> GuidedSession::start(const QVector<KeyProfile> &remaining)
{
    if (currentStep != Step::NotStarted)
        return {};
    keysLeft = remaining;
    return nextStep();
}

// A step switched off is passed over in the same call: with pairCheck off and identify on,
// NotStarted goes straight to Identify; with both off, to Keys. From Identify neither condition
// holds, so Keys follows.
QVector<GuidedSession::Action> GuidedSession::nextStep()
{
    if (currentStep == Step::NotStarted && settings.pairCheck) {
        currentStep = Step::PairingReady;
        // Input may have ended during an earlier step, and a question asked now would wait
        // forever.
        if (answersEnded)
            return {endRun()};
        return {ask(currentStep, pairingPromptLine())};
    }
    if ((currentStep == Step::NotStarted || currentStep == Step::PairingKey) && settings.identify) {
        currentStep = Step::Identify;
        if (answersEnded)
            return {endRun()};
        return {doing(Action::SendIdentify), ask(currentStep, identifyPromptLine())};
    }
    currentStep = Step::Keys;
    return askForKey();
}

QVector<GuidedSession::Action> GuidedSession::askForKey()
{
    if (currentStep != Step::Keys || !settings.keyTest)
        return {};
    if (keysLeft.isEmpty()) {
        askedKey = 0;
        keyDeadline = QDateTime();
        return {};
    }
    // The key asked for stays asked for while it is still to press.
    for (const KeyProfile &key : qAsConst(keysLeft)) {
        // Keys may be pressed out of order: if A is asked for and B is pressed, the list still
        // holds A, so the prompt is not repeated and A's deadline is not pushed back.
        if (askedKey != 0 && key.code == askedKey)
            return {};
    }
    const KeyProfile &key = keysLeft.first();
    askedKey = key.code;
    // With 5000 ms the key fails 5 s from now; with 0 the deadline stays invalid, which
    // timePassed() reads as no limit.
    keyDeadline = settings.keyTimeoutMs > 0 ? clock().addMSecs(settings.keyTimeoutMs) : QDateTime();
    Action action = ask(currentStep, keyPromptLine(key, keysLeft, settings.keyTimeoutMs / 1000.0));
    action.prompt.key = key;
    action.prompt.remaining = keysLeft;
    action.prompt.timeoutSeconds = settings.keyTimeoutMs / 1000.0;
    return {action};
}

QVector<GuidedSession::Action> GuidedSession::answer(const QString &line)
{
    const QString said = line.trimmed().toLower();
    switch (currentStep) {
    // Whatever the line holds counts as ready, not just Enter alone.
    case Step::PairingReady: {
        currentStep = Step::PairingKey;
        return {doing(Action::SendPairRequest), ask(currentStep, pairingWaitLine(settings.pairLimitMs / 1000.0))};
    }
    case Step::Identify: {
        if (said != QLatin1String("y") && said != QLatin1String("n")) {
            Action note = doing(Action::Tell);
            note.text = QStringLiteral("y or n, then Enter");
            return {note};
        }
        Action answered = doing(Action::IdentifyAnswered);
        answered.found = said == QLatin1String("y");
        // The result comes before the first key's prompt, so it is handled before the next
        // question is shown.
        return QVector<Action>{answered} + nextStep();
    }
    case Step::Keys: {
        if (said != QLatin1String("s") || askedKey == 0)
            return {};
        Action failed = doing(Action::FailKey);
        failed.keyCode = askedKey;
        failed.failure = KeyTest::Failure::Skipped;
        return {failed};
    }
    case Step::NotStarted:
    case Step::PairingKey:
    case Step::Stopped:
        break;
    }
    return {};
}

QVector<GuidedSession::Action> GuidedSession::pairingJudged()
{
    if (currentStep != Step::PairingKey)
        return {};
    return nextStep();
}

// Before the Keys step this only stores the list, and the first prompt is later taken from what is
// left by then.
QVector<GuidedSession::Action> GuidedSession::keysChanged(const QVector<KeyProfile> &remaining)
{
    if (currentStep == Step::Stopped)
        return {};
    keysLeft = remaining;
    return askForKey();
}

QVector<GuidedSession::Action> GuidedSession::timePassed()
{
    if (currentStep != Step::Keys || askedKey == 0 || !keyDeadline.isValid() || clock() < keyDeadline)
        return {};
    Action failed = doing(Action::FailKey);
    failed.keyCode = askedKey;
    failed.failure = KeyTest::Failure::TimedOut;
    // The key stays asked for until keysChanged() drops it; clearing the deadline keeps a second
    // call before that from failing it again.
    keyDeadline = QDateTime();
    return {failed};
}

QVector<GuidedSession::Action> GuidedSession::inputEnded()
{
    answersEnded = true;
    // PairingKey waits for the remote, not for an answer, so it goes on; nextStep() ends the run
    // afterwards if identify is still to come.
    if (currentStep == Step::PairingReady || currentStep == Step::Identify)
        return {endRun()};
    return {};
}

void GuidedSession::stop()
{
    currentStep = Step::Stopped;
    askedKey = 0;
    keyDeadline = QDateTime();
}
