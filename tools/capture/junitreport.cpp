#include "junitreport.h"

#include "common/timestamps.h"

#include <QDir>
#include <QXmlStreamWriter>

namespace {

// XML 1.0 has no way to write most control characters, not even escaped; a key name from a profile may
// hold one. They are shown as U+FFFD.
QString xmlText(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        const bool control = u < 0x20 && u != '\t' && u != '\n' && u != '\r';
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            clean += c;
            clean += text.at(++i);
        } else if (control || c.isSurrogate() || u == 0xfffe || u == 0xffff) {
            clean += QChar(QChar::ReplacementCharacter);
        } else {
            clean += c;
        }
    }
    return clean;
}

// A message attribute is one line.
QString oneLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return xmlText(line);
}

// A check as a test case: passed, failed, or in error when the run was stopped before it could be judged
// (a fault of the run, not of the unit).
JUnitCase junitCase(const QString &className, const QString &name, CheckVerdict verdict, const QString &message)
{
    switch (verdict) {
    case CheckVerdict::Fail:
        return JUnitCase{className, name, JUnitCase::Failed, message, message};
    case CheckVerdict::NotJudged:
        return JUnitCase{className, name, JUnitCase::NotJudged, message, message};
    case CheckVerdict::Pass:
    case CheckVerdict::None:
        break;
    }
    return JUnitCase{className, name, JUnitCase::Passed, QString(), QString()};
}

// The key_test event's text: what the run printed when the key test was over.
QString keyTestFailure(const BenchReport &report)
{
    return keyTestResult(report).text;
}

} // namespace

QByteArray junitXml(const JUnitSuite &suite)
{
    int failures = 0;
    int errors = 0;
    for (const JUnitCase &testCase : suite.cases) {
        failures += testCase.result == JUnitCase::Failed;
        errors += testCase.result == JUnitCase::Error || testCase.result == JUnitCase::NotJudged;
    }
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("testsuite"));
    writer.writeAttribute(QStringLiteral("name"), xmlText(suite.name));
    writer.writeAttribute(QStringLiteral("tests"), QString::number(suite.cases.size()));
    writer.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    writer.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    writer.writeAttribute(QStringLiteral("time"), QString::number(suite.seconds, 'f', 3));
    // Local time without an offset, the form both schemas take.
    writer.writeAttribute(QStringLiteral("timestamp"), timestampToSecond(suite.timestamp));
    writer.writeAttribute(QStringLiteral("hostname"),
                          xmlText(suite.hostname.isEmpty() ? QStringLiteral("localhost") : suite.hostname));
    writer.writeStartElement(QStringLiteral("properties"));
    for (const auto &property : suite.properties) {
        writer.writeStartElement(QStringLiteral("property"));
        writer.writeAttribute(QStringLiteral("name"), xmlText(property.first));
        writer.writeAttribute(QStringLiteral("value"), xmlText(property.second));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    for (const JUnitCase &testCase : suite.cases) {
        writer.writeStartElement(QStringLiteral("testcase"));
        writer.writeAttribute(QStringLiteral("classname"), xmlText(testCase.className));
        writer.writeAttribute(QStringLiteral("name"), xmlText(testCase.name));
        writer.writeAttribute(QStringLiteral("time"), QStringLiteral("0"));
        if (testCase.result != JUnitCase::Passed) {
            const bool failed = testCase.result == JUnitCase::Failed;
            writer.writeStartElement(failed ? QStringLiteral("failure") : QStringLiteral("error"));
            writer.writeAttribute(QStringLiteral("type"), failed ? QStringLiteral("check")
                                                          : testCase.result == JUnitCase::NotJudged
                                                              ? QStringLiteral("not_judged")
                                                              : QStringLiteral("run"));
            writer.writeAttribute(QStringLiteral("message"), oneLine(testCase.message));
            writer.writeCharacters(xmlText(testCase.details));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeTextElement(QStringLiteral("system-out"), xmlText(suite.systemOut));
    writer.writeTextElement(QStringLiteral("system-err"), xmlText(suite.systemErr));
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

JUnitSuite junitSuiteOf(const BenchReport &report, const QString &hostname)
{
    JUnitSuite suite;
    suite.name = report.profile.isEmpty() ? QStringLiteral("rf4ce-capture")
                                          : QStringLiteral("rf4ce-capture %1").arg(report.profile);
    // Each unit a suite of its own on a CI server.
    if (!report.identity.unit.isEmpty())
        suite.name += QStringLiteral(" unit %1").arg(report.identity.unit);
    suite.timestamp = report.start;
    suite.seconds = report.start.msecsTo(report.end) / 1000.0;
    suite.hostname = hostname;
    suite.properties = {{QStringLiteral("port"), report.port},
                        {QStringLiteral("profile"), report.profile},
                        {QStringLiteral("codec_preset"), report.codecPreset},
                        {QStringLiteral("reference"), QDir::toNativeSeparators(report.referenceFile)},
                        {QStringLiteral("stop_reason"), report.stopReason},
                        {QStringLiteral("exit_code"), QString::number(report.exitCode)}};
    const QVector<QPair<QString, QString>> identity = {{QStringLiteral("unit"), report.identity.unit},
                                                       {QStringLiteral("station"), report.identity.station},
                                                       {QStringLiteral("operator"), report.identity.operatorName},
                                                       {QStringLiteral("version"), report.identity.version}};
    for (const auto &property : identity) {
        if (!property.second.isEmpty())
            suite.properties.append(property);
    }

    const QString prefix = QStringLiteral("rf4ce-capture.");
    // The run itself: in error when it could not do its job, whatever the checks say.
    JUnitCase run{prefix + QStringLiteral("run"), QStringLiteral("run"), JUnitCase::Passed, QString(), QString()};
    if (report.exitCode == ExitPortFailed) {
        run.result = JUnitCase::Error;
        run.message = QStringLiteral("the port %1 was lost: %2").arg(report.port, report.portLostReason);
    } else if (report.exitCode == ExitOutputFailed) {
        run.result = JUnitCase::Error;
        run.message = QStringLiteral("a file of the run could not be written whole, or standard output was closed");
    }
    if (run.result == JUnitCase::Error)
        run.details = report.warnings.join(QLatin1Char('\n'));
    suite.cases.append(run);

    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Pairing))
        suite.cases.append(junitCase(prefix + QStringLiteral("pairing"),
                                     QStringLiteral("first key report after the pair request"), checkVerdict(check),
                                     checkMessage(check)));
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Identify))
        suite.cases.append(junitCase(prefix + QStringLiteral("identify"),
                                     QStringLiteral("found by the identify request"), checkVerdict(check),
                                     checkMessage(check)));
    if (report.keyTest) {
        const CheckVerdict verdict = keyTestVerdict(report);
        const QString message = verdict == CheckVerdict::Fail
                                    ? keyTestFailure(report)
                                    : QStringLiteral("key test not judged: ") + keyTestShortVerdict(report);
        suite.cases.append(junitCase(prefix + QStringLiteral("key_test"),
                                     QStringLiteral("every key of %1 pressed").arg(report.profile), verdict, message));
    }
    for (const UnitCheck &check : checksOfKind(report, RecordStepKind::Voice))
        suite.cases.append(
            junitCase(prefix + QStringLiteral("voice"),
                      report.referenceFile.isEmpty() ? QStringLiteral("audio") : QStringLiteral("reference_snr"),
                      checkVerdict(check), checkMessage(check)));
    // A recording's checks are named by its place in the run, so that a CI server follows the same check
    // from run to run; its file, which is named by the time it was made, is a property.
    for (int i = 0; i < report.recordings.size(); ++i) {
        const BenchRecording &recording = report.recordings.at(i);
        const QString number = QString::number(i + 1);
        suite.properties.append({QStringLiteral("recording.%1.file").arg(number), recording.name});
        suite.properties.append(
            {QStringLiteral("recording.%1.first_voice_time").arg(number),
             recording.report.firstVoiceTime.isValid() ? jsonTime(recording.report.firstVoiceTime) : QString()});
        const UnitCheck *check = recordingCheckOf(report, i + 1);
        if (check == nullptr)
            continue;
        const QString className = prefix + QStringLiteral("recording.") + number;
        for (const RecordDiagnosis &diagnosis : check->diagnoses)
            suite.cases.append(junitCase(
                className, diagnosis.verdict,
                diagnosis.type == DiagnosisType::Fail ? CheckVerdict::Fail : CheckVerdict::Pass, diagnosis.message));
    }

    suite.systemOut =
        QStringLiteral("%1 to %2 on %3: stopped because %4 (exit code %5)")
            .arg(jsonTime(report.start), jsonTime(report.end), report.port, stopReasonText(report.stopReason))
            .arg(report.exitCode);
    suite.systemErr = report.warnings.join(QLatin1Char('\n'));
    return suite;
}
