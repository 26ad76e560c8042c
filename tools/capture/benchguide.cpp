#include "benchguide.h"

#include "captureoptions.h"
#include "protocol/packetrules.h"

#include <QStringList>

QString keyInstruction(const KeyProfile &key)
{
    if (key.code == VoiceKeyCode)
        return QStringLiteral("Hold the microphone key and read the sentence");
    const QString name = keyLabel(key);
    return QStringLiteral("Press %1").arg(name.isEmpty() ? QStringLiteral("the key with code %1").arg(key.code) : name);
}

QString keyPromptLine(const KeyProfile &key, const QVector<KeyProfile> &remaining, double timeoutSeconds)
{
    QStringList names;
    for (const KeyProfile &left : remaining) {
        const QString name = keyLabel(left);
        names.append(name.isEmpty() ? QString::number(left.code) : name);
    }
    QString line = QStringLiteral("%1 (%2 %3: %4")
                       .arg(keyInstruction(key))
                       .arg(remaining.size())
                       .arg(remaining.size() == 1 ? QStringLiteral("key remains") : QStringLiteral("keys remain"))
                       .arg(names.join(QStringLiteral(", ")));
    if (timeoutSeconds > 0)
        line += QStringLiteral("; %1 s for it").arg(timeoutSeconds);
    return line + QStringLiteral("; s and Enter skips it)");
}

QString pairingPromptLine()
{
    return QStringLiteral("Put the remote into pairing mode, then press Enter");
}

QString pairingWaitLine(double limitSeconds)
{
    return QStringLiteral("Pair request sent: press any key of the remote within %1 s").arg(limitSeconds);
}

QString identifyPromptLine()
{
    return QStringLiteral("Identify request sent: did the target show it was found (Find Me)? y or n, then Enter");
}

QString recordingVerdictLine(const UnitCheck &recording)
{
    const int number = stepSubjectOf(recording.name).recordingNumber;
    QStringList failed;
    for (const RecordDiagnosis &diagnosis : recording.diagnoses) {
        if (diagnosis.type == DiagnosisType::Fail)
            failed.append(QStringLiteral("%1 (%2)").arg(diagnosis.verdict, diagnosis.message));
    }
    switch (checkVerdict(recording)) {
    case CheckVerdict::None:
        return QStringLiteral("Recording %1: recorded, not checked").arg(number);
    case CheckVerdict::Fail:
        return QStringLiteral("Recording %1: FAIL: %2").arg(number).arg(failed.join(QStringLiteral(", ")));
    case CheckVerdict::Pass:
    case CheckVerdict::NotJudged:
        break;
    }
    return QStringLiteral("Recording %1: PASS").arg(number);
}

QString checkVerdictLine(const QString &what, const UnitCheck &check)
{
    switch (checkVerdict(check)) {
    case CheckVerdict::Pass:
        return what + QStringLiteral(": PASS");
    case CheckVerdict::Fail:
        return what + QStringLiteral(": FAIL: ") + checkMessage(check);
    case CheckVerdict::NotJudged:
        return what + QStringLiteral(": NOT JUDGED: ") + checkMessage(check);
    case CheckVerdict::None:
        break;
    }
    return what + QStringLiteral(": ") + checkMessage(check);
}

QString unitVerdictLine(const BenchReport &report, int exitCode)
{
    const QString who =
        report.identity.unit.isEmpty() ? QString() : QStringLiteral(" unit %1").arg(report.identity.unit);
    if (exitCode == ExitDone)
        return QStringLiteral("PASS") + who;
    QStringList why = failedCheckSummaries(report);
    if (exitCode == ExitPortFailed)
        why.prepend(QStringLiteral("the port was lost: %1").arg(report.portLostReason));
    else if (exitCode == ExitOutputFailed)
        why.prepend(QStringLiteral("a file of the run could not be written whole"));
    // Stopped before a check could be judged, with none failed: the unit has no verdict, and the line says
    // which checks were cut short.
    const QStringList cutShort = notJudgedCheckSummaries(report);
    if (exitCode == ExitTestFailed && why.isEmpty() && !cutShort.isEmpty())
        return QStringLiteral("NOT JUDGED") + who + QStringLiteral(": stopped before ") +
               cutShort.join(QStringLiteral("; "));
    return QStringLiteral("FAIL") + who +
           (why.isEmpty() ? QString() : QStringLiteral(": ") + why.join(QStringLiteral("; ")));
}
