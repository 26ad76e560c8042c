/*
 * Builds the names of steps and the JSON subcomponents of keys from fixed prefixes, and reads them
 * back by the same prefixes. Names go out through the step name functions and return through
 * stepSubjectOf(); a key's code goes out in the "location" of keySubcomponent() and returns
 * through keyCodeOfSubcomponent(). Changing a prefix changes both directions at once, but names
 * already written with the old one are then read as something else.
 */
#include "recordnames.h"

#include <QRegularExpression>

namespace {

const QString KeyPrefix = QStringLiteral("key ");
// Begins with KeyPrefix, so a name must be tested against this longer prefix first.
const QString UnknownCodePrefix = QStringLiteral("key code ");
const QString RecordingPrefix = QStringLiteral("recording ");

// A whole decimal number at the end of `text` after `prefix`; -1 when there is none.
int numberAfter(const QString &text, const QString &prefix)
{
    if (!text.startsWith(prefix))
        return -1;
    const QString digits = text.mid(prefix.size());
    // Nine digits at most keep toInt() within int; a sign, a space, a tenth digit or no digit at
    // all gives -1.
    static const QRegularExpression number(QStringLiteral("\\A[0-9]{1,9}\\z"));
    return number.match(digits).hasMatch() ? digits.toInt() : -1;
}

} // namespace

QString keyStepName(const QString &keyName, int code)
{
    return KeyPrefix + (keyName.isEmpty() ? QString::number(code) : keyName);
}

QString unknownCodeStepName(int code)
{
    return UnknownCodePrefix + QString::number(code);
}

QString recordingStepName(int number)
{
    return RecordingPrefix + QString::number(number);
}

QJsonObject keySubcomponent(const QString &keyName, int code)
{
    const QString location = UnknownCodePrefix + QString::number(code);
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("UNSPECIFIED")},
                       {QStringLiteral("name"), keyName.isEmpty() ? location : keyName},
                       {QStringLiteral("location"), location}};
}

int keyCodeOfSubcomponent(const QJsonObject &subcomponent)
{
    // A missing or non-text location reads as an empty string, which lacks the prefix and so gives
    // -1.
    return numberAfter(subcomponent.value(QLatin1String("location")).toString(), UnknownCodePrefix);
}

RecordStepSubject stepSubjectOf(const QString &stepName)
{
    RecordStepSubject subject;
    if (stepName == RecordNames::pairing()) {
        subject.kind = RecordStepKind::Pairing;
    } else if (stepName == RecordNames::identify()) {
        subject.kind = RecordStepKind::Identify;
    } else if (stepName == RecordNames::voice()) {
        subject.kind = RecordStepKind::Voice;
    } else if (stepName == RecordNames::runFiles()) {
        subject.kind = RecordStepKind::RunFiles;
    } else if (numberAfter(stepName, UnknownCodePrefix) >= 0) {
        // Must stay ahead of the KeyPrefix test: "key code 43" would otherwise be a Key named
        // "code 43".
        subject.kind = RecordStepKind::UnknownCode;
        subject.keyCode = numberAfter(stepName, UnknownCodePrefix);
    } else if (stepName.startsWith(KeyPrefix) && stepName.size() > KeyPrefix.size()) {
        subject.kind = RecordStepKind::Key;
        subject.keyName = stepName.mid(KeyPrefix.size());
    } else if (numberAfter(stepName, RecordingPrefix) >= 0) {
        subject.kind = RecordStepKind::Recording;
        subject.recordingNumber = numberAfter(stepName, RecordingPrefix);
    }
    return subject;
}

QString keyFailureVerdict(const QString &failure)
{
    // Replaces in a copy, since replace() changes the string it is called on.
    return QStringLiteral("key-") + QString(failure).replace(QLatin1Char('_'), QLatin1Char('-'));
}
