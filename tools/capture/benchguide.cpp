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

QString recordingVerdictLine(int number, const BenchRecording &recording)
{
    QStringList failed;
    for (const BenchCheck &check : recording.checks) {
        if (!check.passed)
            failed.append(QStringLiteral("%1 (%2)").arg(check.name, check.message));
    }
    if (recording.checks.isEmpty())
        return QStringLiteral("Recording %1: recorded, not checked").arg(number);
    if (failed.isEmpty())
        return QStringLiteral("Recording %1: PASS").arg(number);
    return QStringLiteral("Recording %1: FAIL: %2").arg(number).arg(failed.join(QStringLiteral(", ")));
}

QString unitVerdictLine(const BenchReport &report, int exitCode)
{
    const QString who = report.unit.isEmpty() ? QString() : QStringLiteral(" unit %1").arg(report.unit);
    if (exitCode == ExitDone)
        return QStringLiteral("PASS") + who;
    QStringList why = failedCheckSummaries(report);
    if (exitCode == ExitPortFailed)
        why.prepend(QStringLiteral("the port was lost: %1").arg(report.portLostReason));
    else if (exitCode == ExitOutputFailed)
        why.prepend(QStringLiteral("a file of the run could not be written whole"));
    return QStringLiteral("FAIL") + who +
           (why.isEmpty() ? QString() : QStringLiteral(": ") + why.join(QStringLiteral("; ")));
}
