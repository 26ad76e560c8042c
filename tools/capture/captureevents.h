#ifndef CAPTUREEVENTS_H
#define CAPTUREEVENTS_H

#include "audio/recordingreport.h"
#include "pairingcheck.h"
#include "remote/profilekey.h"
#include "runidentity.h"

#include <QDateTime>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QVector>

// One line of rf4ce-capture's output, in both of its forms: a line of text, and a JSON object whose
// fields come in a fixed order, "time" and "event" first. The field names are the program's interface to
// scripts: the README lists them, and they do not change.
using EventFields = QVector<QPair<QString, QJsonValue>>;

struct CaptureEvent
{
    QDateTime time;
    QString name;
    EventFields fields;
    // The text form without its stamp.
    QString text;
};

// Text for a terminal, shown as text: every control character (C0, DEL, C1) as "\xNN", so that text from
// outside (a unit's ID, a key's name) cannot move the cursor or rewrite a line the operator reads.
QString visibleText(const QString &text);
// "2024-03-07 14:05:09.123 <text>", shown as text.
QString eventTextLine(const CaptureEvent &event);
// {"time":"2024-03-07T14:05:09.123+01:00","event":"<name>",<fields>}
QByteArray eventJsonLine(const CaptureEvent &event);

// Fields as one JSON object, in their order; `indented` puts one field on each line.
QByteArray orderedJsonObject(const EventFields &fields, bool indented = false);

// A text field's value: null when the text is empty.
QJsonValue textOrNull(const QString &text);

// Local date and time to the millisecond with the offset from UTC: "2024-03-07T14:05:09.123+01:00".
QString jsonTime(const QDateTime &time);

// A failure of the key test beside keys never pressed: a key skipped or stuck, or a code the profile does
// not have (a key with no name).
struct KeyTestFailure
{
    KeyProfile key;
    QString reason;     // "skipped", "stuck", "unknown_code"
    QString reasonText; // "skipped by the operator", ...
};

CaptureEvent connectedEvent(const QDateTime &time, const QString &port, const QString &codecPreset,
                            const QString &profile, const RunIdentity &identity = {});
CaptureEvent heartbeatEvent(const QDateTime &time, bool controller, const QString &traceLine);
CaptureEvent keyEvent(const QDateTime &time, const KeyProfile &key, unsigned char keyFlags);
CaptureEvent voiceEvent(const QDateTime &time, bool start);
CaptureEvent packetEvent(const QDateTime &time, const QString &traceLine);
CaptureEvent rejectedEvent(const QDateTime &time, const QString &reason);
CaptureEvent sentEvent(const QDateTime &time, const QString &command, int bytesWritten);
CaptureEvent portLostEvent(const QDateTime &time, const QString &port, const QString &reason);
CaptureEvent keySeenEvent(const QDateTime &time, const KeyProfile &key, int remaining);
CaptureEvent keyTestEvent(const QDateTime &time, int keyCount, const QVector<KeyProfile> &missing,
                          const QVector<KeyTestFailure> &failed = {});
// The moment a key fails: skipped, stuck, or a code the profile does not have.
CaptureEvent keyFailedEvent(const QDateTime &time, const KeyTestFailure &failure);
// A release of a key that was not down: told, failing nothing.
CaptureEvent keyReleasedUnpressedEvent(const QDateTime &time, const KeyProfile &key);
// The unit's record at the end of the run: `outcome` "stored", "already_stored", "spooled" (kept in the spool
// folder, `spooledFile`, while the database is away) or "failed"; `message` says so in words.
CaptureEvent resultsEvent(const QDateTime &time, const QString &outcome, const QString &recordId,
                          const QString &spooledFile, const QString &message);
// The operator's answer in guided mode: whether the target showed it was found by the identify request.
CaptureEvent identifyCheckEvent(const QDateTime &time, bool found);
// The pair check once judged: passed, failed, or not judged (stopped before its time had passed), with
// when the first key report came ("seconds", null when none did) and the limit.
CaptureEvent pairCheckEvent(const QDateTime &time, const PairingCheck &check);
// The key test when the run was stopped from outside with keys not pressed yet and none failed: not judged.
CaptureEvent keyTestStoppedEvent(const QDateTime &time, int keyCount, const QVector<KeyProfile> &missing);
CaptureEvent stoppedEvent(const QDateTime &time, const QString &reason, int exitCode);

// The quality report of one recording: the fields of its report file, which the recording event carries too.
// `reportFile` is the name of that file, or empty when none was written.
EventFields recordingReportFields(const RecordingReport &report, const QString &reportFile);
CaptureEvent recordingEvent(const QDateTime &time, const RecordingReport &report, const QString &reportFile);

// The file that holds a recording's samples (empty when none does), and the name of its report file.
QString recordingSampleFile(const RecordingReport &report);
QString recordingReportFileName(const RecordingReport &report);

#endif // CAPTUREEVENTS_H
