// The unit's checks as values: a measurement judged by its validators alone, a check's verdict, the unit's
// result from its checks, a recording's figures judged at the precision they are read, and a record written
// by the capture program's own check functions, validated against the schema and read back by the results
// store's reader with every key's name and code.
#include "benchreport.h"
#include "ocprecord.h"
#include "pairingcheck.h"
#include "recordcheck.h"
#include "support/recordvalidator.h"
#include "unitrecord.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

// Tests the checks on plain values: each table function fills rows, and the slot it is named after
// runs once for every row. The same question is put at several levels, from one validator through
// its measurement to the check's verdict and the unit's result, so that levels which disagree fail
// the test. One slot has no table: it takes a set of checks through a whole record, written to a
// temporary folder and read back. The slots share no state, and times are fixed dates, so no
// result hangs on the clock. The metatype declarations let these types, and a QVector of
// UnitCheck, travel as table columns.
Q_DECLARE_METATYPE(ValidatorType)
Q_DECLARE_METATYPE(RecordResult)
Q_DECLARE_METATYPE(UnitCheck)

namespace {

// Has no measurement and exactly one diagnosis, so nothing but the given type can decide the
// verdict.
UnitCheck checkWith(DiagnosisType type)
{
    return UnitCheck{QStringLiteral("a check"), {}, {RecordDiagnosis{QStringLiteral("verdict"), type}}, {}};
}

} // namespace

// Qt Test finds the table of a slot by its name plus "_data" and doesn't run the table function as
// a test of its own. Rename the two together, or QFETCH finds no columns.
class TestUnitChecks : public QObject
{
    Q_OBJECT

private slots:
    void validatorsJudge_data();
    void validatorsJudge();
    void unitResultFollowsItsChecks_data();
    void unitResultFollowsItsChecks();
    void recordingFiguresJudgedAsRead_data();
    void recordingFiguresJudgedAsRead();
    void recordReadsBackEveryKey();
    void voiceCheckNeedsVoiceToJudge_data();
    void voiceCheckNeedsVoiceToJudge();
    void pairingCheckJudgesByItsTimes_data();
    void pairingCheckJudgesByItsTimes();
};

// Row names read value first, then limit, while the row itself streams the limit before the value:
// "89.96 >= 90" is limit 90, value 89.96. Both columns are QJsonValue so that numbers, texts and
// arrays fit in one table.
void TestUnitChecks::validatorsJudge_data()
{
    QTest::addColumn<ValidatorType>("type");
    QTest::addColumn<QJsonValue>("limit");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("holds");

    // The level of silence in decibels, since zero has no finite logarithm. It must fail a lower
    // limit like any other number below it.
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("90 >= 90") << ValidatorType::GreaterThanOrEqual << QJsonValue(90) << QJsonValue(90.0) << true;
    QTest::newRow("89.96 >= 90") << ValidatorType::GreaterThanOrEqual << QJsonValue(90) << QJsonValue(89.96) << false;
    QTest::newRow("-inf >= -30: silence")
        << ValidatorType::GreaterThanOrEqual << QJsonValue(-30) << QJsonValue(-inf) << false;
    QTest::newRow("0.5 <= 5") << ValidatorType::LessThanOrEqual << QJsonValue(5) << QJsonValue(0.5) << true;
    QTest::newRow("5.001 <= 5") << ValidatorType::LessThanOrEqual << QJsonValue(5) << QJsonValue(5.001) << false;
    // On the limit itself the strict comparison doesn't hold, whereas 90 against 90 above does
    // hold for the inclusive one.
    QTest::newRow("1 < 1") << ValidatorType::LessThan << QJsonValue(1) << QJsonValue(1) << false;
    QTest::newRow("2 > 1") << ValidatorType::GreaterThan << QJsonValue(1) << QJsonValue(2) << true;
    QTest::newRow("0 == 0") << ValidatorType::Equal << QJsonValue(0) << QJsonValue(0) << true;
    QTest::newRow("1 == 0") << ValidatorType::Equal << QJsonValue(0) << QJsonValue(1) << false;
    QTest::newRow("1 != 0") << ValidatorType::NotEqual << QJsonValue(0) << QJsonValue(1) << true;
    // Converted to a number, "2" would pass a lower limit of 1. The row expects false: a value of
    // the wrong kind is refused, not converted.
    QTest::newRow("a text against a number limit")
        << ValidatorType::GreaterThanOrEqual << QJsonValue(1) << QJsonValue(QStringLiteral("2")) << false;
    QTest::newRow("regex matches") << ValidatorType::RegexMatch << QJsonValue(QStringLiteral("^SN-[0-9]+$"))
                                   << QJsonValue(QStringLiteral("SN-12")) << true;
    // The digits match as far as "SN-1"; the end anchor then refuses the x.
    QTest::newRow("regex does not match") << ValidatorType::RegexMatch << QJsonValue(QStringLiteral("^SN-[0-9]+$"))
                                          << QJsonValue(QStringLiteral("SN-1x")) << false;
    // An unclosed parenthesis is no valid pattern and so matches nothing. Taking RegexNoMatch as
    // the plain opposite of a match would give true here; a validator that can't be evaluated must
    // not pass a value.
    QTest::newRow("a broken regex holds nothing")
        << ValidatorType::RegexNoMatch << QJsonValue(QStringLiteral("(")) << QJsonValue(QStringLiteral("x")) << false;
    // Here the limit is an array and the value one element. The same pair, 2 in 1, 2, 3, holds for
    // InSet and must not hold for NotInSet.
    QTest::newRow("in the set") << ValidatorType::InSet << QJsonValue(QJsonArray{1, 2, 3}) << QJsonValue(2) << true;
    QTest::newRow("not in the set") << ValidatorType::NotInSet << QJsonValue(QJsonArray{1, 2, 3}) << QJsonValue(2)
                                    << false;
}

// Puts each row through the validator alone, a measurement carrying it, and a check carrying that
// measurement. For 89.96 against 90 the answers are false, false and Fail.
void TestUnitChecks::validatorsJudge()
{
    QFETCH(ValidatorType, type);
    QFETCH(QJsonValue, limit);
    QFETCH(QJsonValue, value);
    QFETCH(bool, holds);
    QCOMPARE(validatorHolds(RecordValidator{type, limit, QString()}, value), holds);
    const RecordMeasurement measurement{QStringLiteral("m"), value, QString(), {RecordValidator{type, limit, {}}}};
    QCOMPARE(measurementPasses(measurement), holds);
    // A check with that one measurement and no diagnosis is judged by it alone.
    QCOMPARE(checkVerdict(UnitCheck{QStringLiteral("c"), {measurement}, {}, {}}),
             holds ? CheckVerdict::Pass : CheckVerdict::Fail);
}

// The rows fix an order of precedence: a failure outweighs everything, a check not judged
// outweighs passes, and Pass needs at least one passed check with none failed or left open.
void TestUnitChecks::unitResultFollowsItsChecks_data()
{
    QTest::addColumn<QVector<UnitCheck>>("checks");
    QTest::addColumn<RecordResult>("result");

    const UnitCheck passed = checkWith(DiagnosisType::Pass);
    const UnitCheck failed = checkWith(DiagnosisType::Fail);
    const UnitCheck notJudged = checkWith(DiagnosisType::Unknown);
    // Carries files and no verdict. Alone it gives no result, and beside passed checks it doesn't
    // take the Pass away.
    const UnitCheck files = runFilesStep(QStringLiteral("page.html"), QString(), QString(), QString());
    QTest::newRow("no check") << QVector<UnitCheck>{} << RecordResult::NotApplicable;
    QTest::newRow("only the run's files") << QVector<UnitCheck>{files} << RecordResult::NotApplicable;
    QTest::newRow("all passed") << QVector<UnitCheck>{passed, passed, files} << RecordResult::Pass;
    QTest::newRow("one failed") << QVector<UnitCheck>{passed, failed, passed} << RecordResult::Fail;
    QTest::newRow("stopped before any was judged") << QVector<UnitCheck>{notJudged} << RecordResult::NotApplicable;
    // The unjudged check comes first, so a result settled at the first open check would miss the
    // failure behind it.
    QTest::newRow("one failed, one not judged") << QVector<UnitCheck>{notJudged, failed} << RecordResult::Fail;
    // A unit whose checks were not all tried has not passed.
    QTest::newRow("one passed, one not judged") << QVector<UnitCheck>{passed, notJudged} << RecordResult::NotApplicable;
}

void TestUnitChecks::unitResultFollowsItsChecks()
{
    QFETCH(QVector<UnitCheck>, checks);
    QFETCH(RecordResult, result);
    QCOMPARE(unitResult(checks), result);
    // The run files' step is no check at all.
    QCOMPARE(checkVerdict(runFilesStep(QStringLiteral("p.html"), QString(), QString(), QString())), CheckVerdict::None);
}

// Coverage goes in as a fraction and is recorded in percent with one decimal. The first two rows
// lie on either side of 89.95 %, where the rounding turns, and keep the same passing peak so that
// only the coverage verdict changes.
void TestUnitChecks::recordingFiguresJudgedAsRead_data()
{
    QTest::addColumn<double>("coverage"); // 0..1
    QTest::addColumn<int>("peak");        // the largest sample magnitude
    QTest::addColumn<double>("recordedCoverage");
    QTest::addColumn<bool>("coveragePasses");
    QTest::addColumn<bool>("peakPasses");

    // 89.96 % reads 90.0 %: it passes a limit of 90, and the record says 90.0, never 89.96 against 90.
    QTest::newRow("coverage 89.96 % reads 90.0 %") << 0.8996 << 16384 << 90.0 << true << true;
    QTest::newRow("coverage 89.94 % reads 89.9 %") << 0.8994 << 16384 << 89.9 << false << true;
    // Coverage passes here, so the failure expected is the peak's alone.
    QTest::newRow("a silent recording has no peak level") << 0.95 << 0 << 95.0 << true << false;
}

// Fills the options, report and match by hand, with no audio involved, then compares the
// measurements with the diagnoses made from the same input. The two lists are tied together by
// name only.
void TestUnitChecks::recordingFiguresJudgedAsRead()
{
    QFETCH(double, coverage);
    QFETCH(int, peak);
    QFETCH(double, recordedCoverage);
    QFETCH(bool, coveragePasses);
    QFETCH(bool, peakPasses);

    CaptureOptions options;
    options.checkRecordings = true;
    options.minCoverageGiven = true;
    // In percent, unlike the match's coverage, which runs from 0 to 1.
    options.minCoveragePercent = 90;
    options.minPeakGiven = true;
    options.minPeakDbfs = -30;
    RecordingReport report;
    report.result.outcome = RecordingResult::Saved;
    report.result.samplesKept = 16000;
    report.summary.peak = peak;
    ReferenceMatch match;
    match.valid = true;
    match.coverage = coverage;
    match.snrDb = 25;

    const QVector<RecordMeasurement> measured = recordingMeasurements(report, &match, options);
    const QVector<RecordDiagnosis> checks = recordingDiagnoses(report, &match, options);
    const auto measurement = [&measured](const QString &name) {
        for (const RecordMeasurement &m : measured) {
            if (m.name == name)
                return m;
        }
        // A name that isn't there gives a default measurement, so the mismatch shows in the
        // comparisons below.
        return RecordMeasurement();
    };
    // Anything but a Pass counts as false: another type, or no diagnosis of that name.
    const auto passed = [&checks](const QString &name) {
        for (const RecordDiagnosis &check : checks) {
            if (check.verdict == name)
                return check.type == DiagnosisType::Pass;
        }
        return false;
    };
    // QCOMPARE allows doubles a tiny relative difference, so a rounded 89.9 needn't equal the
    // literal bit for bit.
    QCOMPARE(measurement(QStringLiteral("reference_coverage")).value.toDouble(), recordedCoverage);
    // The check and the record's own validator say the same.
    QCOMPARE(passed(QStringLiteral("reference_coverage")), coveragePasses);
    QCOMPARE(measurementPasses(measurement(QStringLiteral("reference_coverage"))), coveragePasses);
    QCOMPARE(passed(QStringLiteral("peak_level")), peakPasses);
    QCOMPARE(measurementPasses(measurement(QStringLiteral("peak_level"))), peakPasses);
}

// Builds one check of each kind, writes them between startRun and endRun, and parses the finished
// file. The reader must get back from the text alone what each step was about.
void TestUnitChecks::recordReadsBackEveryKey()
{
    // Declared first and so destroyed last: the record and the file opened below are gone before
    // the folder is deleted.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("unit.jsonl"));
    // The record takes its time from this function, here a constant.
    TestRecord record([] { return QDateTime(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC); });
    QVERIFY(record.open(path));
    RecordRunStart start;
    start.name = QStringLiteral("rf4ce-capture");
    start.version = QStringLiteral("0.1.0");
    start.dutId = QStringLiteral("SN-1");
    QVERIFY(record.startRun(start));

    BenchKey named(KeyProfile{QStringLiteral("volume up"), 0, 0, 1, 1, 24}, QDateTime());
    named.longestHoldMs = 250;
    // Has no name, so only its code 43 can identify it when read back.
    BenchKey unnamed(KeyProfile{QString(), 0, 0, 1, 1, 43}, QDateTime());
    unnamed.failure = QStringLiteral("not_pressed");
    unnamed.failureText = QStringLiteral("never pressed");
    // Stopped 2 s into a pair check of 10 s.
    PairingCheck pairing(10000);
    const QDateTime sent(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC);
    pairing.requestSent(sent);
    // The true marks a stop from outside. With 8 of the 10 s left the check is neither passed nor
    // failed, and its diagnosis reads back as UNKNOWN.
    QVERIFY(pairing.end(sent.addSecs(2), true));
    // The place in this list is the step's index in the comparisons below: pairing 0, keys 1 and
    // 2, unknown code 3, voice 4, run files 5. A check inserted in between shifts those after it.
    const QVector<UnitCheck> checks{
        pairing.unitCheck(),
        keyCheck(named, 10000),
        keyCheck(unnamed, 10000),
        unknownCodeCheck(99),
        voiceCheck(0, 0, true, false),
        runFilesStep(folder.filePath(QStringLiteral("unit.html")), QString(), QString(), QString())};
    for (const UnitCheck &check : checks)
        QVERIFY(writeCheck(record, check));
    // The voice check has failed, which outweighs the unjudged pairing, so the unit reads back as
    // FAIL. The record object still exists when the file is read, so the text must have reached
    // the file by the end of this call.
    QVERIFY(record.endRun(RecordStatus::Complete, unitResult(checks)));

    // Without a Python for the validator the schema check is skipped, and the read-back below
    // still runs.
    if (!recordValidatorPython().isEmpty()) {
        const RecordValidation validation = validateRecords({path});
        QVERIFY2(validation.exitCode == 0, qPrintable(validation.output));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    OcpRecord read;
    QString error;
    QVERIFY2(parseOcpRecord(file.readAll(), read, error), qPrintable(error));
    QCOMPARE(read.result, QStringLiteral("FAIL"));
    // Compared before any step is indexed: QCOMPARE leaves the slot on a mismatch, which keeps the
    // indexes below in range.
    QCOMPARE(read.steps.size(), checks.size());
    QCOMPARE(read.steps[0].subject.kind, RecordStepKind::Pairing);
    QCOMPARE(read.steps[0].diagnoses.first().type, QStringLiteral("UNKNOWN"));
    QCOMPARE(read.steps[1].subject.kind, RecordStepKind::Key);
    QCOMPARE(read.steps[1].subject.keyName, QStringLiteral("volume up"));
    QCOMPARE(read.steps[1].subject.keyCode, 24);
    QCOMPARE(read.steps[2].subject.kind, RecordStepKind::Key);
    QCOMPARE(read.steps[2].subject.keyName, QString());
    QCOMPARE(read.steps[2].subject.keyCode, 43);
    QCOMPARE(read.steps[3].subject.kind, RecordStepKind::UnknownCode);
    QCOMPARE(read.steps[3].subject.keyCode, 99);
    QCOMPARE(read.steps[4].subject.kind, RecordStepKind::Voice);
    QCOMPARE(read.steps[4].diagnoses.first().type, QStringLiteral("FAIL"));
    QCOMPARE(read.steps[5].subject.kind, RecordStepKind::RunFiles);
    QCOMPARE(read.steps[5].files.first().contentType, QStringLiteral("text/html"));
    // The temporary folder's path differs from run to run, so only the end of the address can be
    // compared.
    QVERIFY(read.steps[5].files.first().uri.endsWith(QStringLiteral("/unit.html")));
}

// Voices without audio are voices less recordings, and they are looked at before the stop. With no
// voice at all, a stop leaves the check open and an ordinary end fails it; the reference then
// changes only the wording. Verdicts are stored as int because CheckVerdict has no metatype
// declaration here.
void TestUnitChecks::voiceCheckNeedsVoiceToJudge_data()
{
    QTest::addColumn<int>("voices"); // voice starts read
    QTest::addColumn<int>("recordings");
    QTest::addColumn<bool>("reference");
    QTest::addColumn<bool>("stopped"); // from outside
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QString>("message"); // empty: no check is needed

    QTest::newRow("a recording of every voice") << 2 << 2 << false << false << int(CheckVerdict::None) << QString();
    QTest::newRow("no voice by the end") << 0 << 0 << false << false << int(CheckVerdict::Fail)
                                         << "no recording was made to check";
    QTest::newRow("no voice to compare with the reference")
        << 0 << 0 << true << false << int(CheckVerdict::Fail) << "no recording was made to compare with the reference";
    QTest::newRow("stopped before any voice came")
        << 0 << 0 << true << true << int(CheckVerdict::NotJudged) << "stopped before a voice came";
    // 2 voices less 1 recording leaves 1 without audio. That is a failure even though the run was
    // stopped, since it had already happened.
    QTest::newRow("a voice without audio beside one with")
        << 2 << 1 << false << true << int(CheckVerdict::Fail)
        << "1 of 2 voices carried no audio: no recording was made of them";
    QTest::newRow("a voice without audio, nothing else")
        << 1 << 0 << true << false << int(CheckVerdict::Fail)
        << "1 of 1 voices carried no audio: no recording was made of them";
}

void TestUnitChecks::voiceCheckNeedsVoiceToJudge()
{
    QFETCH(int, voices);
    QFETCH(int, recordings);
    QFETCH(bool, reference);
    QFETCH(bool, stopped);
    QFETCH(int, verdict);
    QFETCH(QString, message);
    const UnitCheck check = voiceCheck(voices, recordings, reference, stopped);
    QCOMPARE(int(checkVerdict(check)), verdict);
    // A check that isn't needed has no diagnosis, and first() may not be called on an empty list.
    QCOMPARE(check.diagnoses.isEmpty() ? QString() : check.diagnoses.first().message, message);
}

void TestUnitChecks::pairingCheckJudgesByItsTimes_data()
{
    // What happens after the request, in milliseconds from it: "key <ms>" a key report read then ("key -5"
    // one read before the request), "timeout <ms>" the time up, "end <ms>" the run ending on its own,
    // "stop <ms>" the run stopped from outside.
    QTest::addColumn<QStringList>("happenings");
    QTest::addColumn<bool>("requested");
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("message");

    const int passed = int(PairingCheck::State::Passed);
    const int failed = int(PairingCheck::State::Failed);
    const int notJudged = int(PairingCheck::State::NotJudged);
    // The first report settles the check: the one at 900 ms doesn't replace 0.412 s.
    QTest::newRow("a key report in time") << QStringList{"key 412", "key 900"} << true << passed << 0.412
                                          << "first key report 0.412 s after the pair request";
    QTest::newRow("a key report on the limit")
        << QStringList{"key 10000"} << true << passed << 10.0 << "first key report 10.000 s after the pair request";
    // A time of -1 means that no report answered the request.
    QTest::newRow("a report read before the request answers nothing")
        << QStringList{"key -5", "timeout 10000"} << true << failed << -1.0
        << "no key report within 10 s of the pair request";
    // One millisecond past the limit fails, where 10000 itself passes. The late report settles the
    // check without a timeout, and its time is kept, so the record can show 10.001 s against the
    // limit.
    QTest::newRow("a key report after the limit")
        << QStringList{"key 10001"} << true << failed << 10.001 << "no key report within 10 s of the pair request";
    // A run that ends by itself fails the check even with 8 s left; only a stop from outside
    // leaves it open.
    QTest::newRow("the run ends on its own first")
        << QStringList{"end 2000"} << true << failed << -1.0 << "no key report within 10 s of the pair request";
    // The report at 2500 ms would be in time, but the stop has already settled the check and later
    // reports don't reopen it.
    QTest::newRow("stopped from outside before its time")
        << QStringList{"stop 2000", "key 2500"} << true << notJudged << -1.0 << "stopped before the 10 s had passed";
    QTest::newRow("stopped from outside once its time had passed")
        << QStringList{"stop 10000"} << true << failed << -1.0 << "no key report within 10 s of the pair request";
    // Without a request there is nothing to answer, so the report is ignored, and even an end that
    // isn't a stop gives no failure.
    QTest::newRow("the run ends before the request went out") << QStringList{"key 100", "end 200"} << false << notJudged
                                                              << -1.0 << "stopped before the pair request was sent";
    QTest::newRow("no request and no end, nothing judged yet")
        << QStringList{"key 100"} << false << int(PairingCheck::State::Ready) << -1.0 << QString();
}

// Replays the happenings in list order on one check, then compares its state, time and message,
// and last the check it would put in the record.
void TestUnitChecks::pairingCheckJudgesByItsTimes()
{
    QFETCH(QStringList, happenings);
    QFETCH(bool, requested);
    QFETCH(int, state);
    QFETCH(double, seconds);
    QFETCH(QString, message);

    const QDateTime sent(QDate(2027, 1, 3), QTime(8, 0), Qt::UTC);
    PairingCheck check(10000);
    if (requested)
        check.requestSent(sent);
    for (const QString &happening : happenings) {
        const QString what = happening.section(QLatin1Char(' '), 0, 0);
        // Counted from the request's time even in rows where none is sent. "key -5" gives
        // 07:59:59.995, just before the request at 08:00.
        const QDateTime when = sent.addMSecs(happening.section(QLatin1Char(' '), 1).toInt());
        if (what == QLatin1String("key"))
            check.keyReport(when);
        else
            check.end(when, what == QLatin1String("stop"));
    }
    QCOMPARE(int(check.state()), state);
    QCOMPARE(check.seconds(), seconds);
    QCOMPARE(check.message(), message);
    // The record's check says the same: its verdict, and the response time judged by the limit.
    const UnitCheck recorded = check.unitCheck();
    // Ready is the state left over, and a check still waiting has no verdict.
    const CheckVerdict verdict = state == int(PairingCheck::State::Passed)      ? CheckVerdict::Pass
                                 : state == int(PairingCheck::State::Failed)    ? CheckVerdict::Fail
                                 : state == int(PairingCheck::State::NotJudged) ? CheckVerdict::NotJudged
                                                                                : CheckVerdict::None;
    QCOMPARE(checkVerdict(recorded), verdict);
    // A measurement is recorded only when a report was timed. For 10.001 s it is there and its own
    // validator must fail it, in step with the verdict.
    if (seconds >= 0) {
        QCOMPARE(recorded.measurements.size(), 1);
        QCOMPARE(recorded.measurements.first().value.toDouble(), seconds);
        QCOMPARE(measurementPasses(recorded.measurements.first()), verdict == CheckVerdict::Pass);
    } else {
        QVERIFY(recorded.measurements.isEmpty());
    }
}

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestUnitChecks)
#include "tst_unitchecks.moc"
