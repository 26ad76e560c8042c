#ifndef RECORDNAMES_H
#define RECORDNAMES_H

#include <QJsonObject>
#include <QString>

// The names a unit's record gives its steps, and where it says which key a step is about: made here for
// the writer (rf4ce-capture) and read back here for the results store, so that the two cannot drift apart.
//
// Steps, in the order a run checks them:
//   "pairing"          the pair check
//   "identify"         identify, as the operator confirmed it
//   "key <NAME>"       one key of the profile; "key <code>" for a key the profile gives no name
//   "key code <n>"     a code the profile does not have
//   "recording <k>"    the k-th recording, k = 1, 2, ...
//   "voice"            the voice check against the reference: no recording was made to compare
//   "run files"        the run's own files (the page, the JUnit results, the trace, the capture); no check
//
// A key's step carries the key as the subcomponent of its diagnosis and of its measurement, the place the
// format gives for the part of a unit a result is about: {"type": "UNSPECIFIED", "name": <the key's name,
// or "key code <n>" for a key without one>, "location": "key code <n>"}.

enum class RecordStepKind { Other, Pairing, Identify, Key, UnknownCode, Recording, Voice, RunFiles };

namespace RecordNames {
inline QString pairing()
{
    return QStringLiteral("pairing");
}
inline QString identify()
{
    return QStringLiteral("identify");
}
inline QString voice()
{
    return QStringLiteral("voice");
}
inline QString runFiles()
{
    return QStringLiteral("run files");
}
// The diagnosis verdict of a code the profile does not have.
inline QString unknownKeyVerdict()
{
    return QStringLiteral("key-unknown");
}
} // namespace RecordNames

// The diagnosis verdict of a key that failed so: "not_pressed" reads "key-not-pressed", "timed_out"
// "key-timed-out".
QString keyFailureVerdict(const QString &failure);

// "key volume up"; "key 43" for a key the profile gives no name.
QString keyStepName(const QString &keyName, int code);
// "key code 43".
QString unknownCodeStepName(int code);
// "recording 2".
QString recordingStepName(int number);

// The subcomponent that names a key: its name (or "key code <n>") and its code.
QJsonObject keySubcomponent(const QString &keyName, int code);

// What a step read back is about.
struct RecordStepSubject
{
    RecordStepKind kind = RecordStepKind::Other;
    // A key's: its name, empty for a key the profile gives none or a code not of the profile; its code, -1
    // when the record does not say it.
    QString keyName;
    int keyCode = -1;
    // A recording's number; 0 for other steps.
    int recordingNumber = 0;
};

// The kind of a step by its name, with the key's name and the recording's number that the name gives.
RecordStepSubject stepSubjectOf(const QString &stepName);
// The code a key's subcomponent names; -1 when it names none.
int keyCodeOfSubcomponent(const QJsonObject &subcomponent);

#endif // RECORDNAMES_H
