#ifndef SHIFTTALLY_H
#define SHIFTTALLY_H

#include <QDateTime>
#include <QString>
#include <QVector>

// The shift at a glance: the units checked since the station started, as each fixture's verdict screen
// showed them.
struct ShiftUnit
{
    enum Verdict { Passed, Failed, NotJudged };
    QString unit;
    QString fixture;
    Verdict verdict = NotJudged;
    QDateTime ended;
    qint64 durationMs = 0;
    // The unit's page, to open from the list; empty when none was written.
    QString reportFile;
};

struct ShiftSummary
{
    int checked = 0;
    int passed = 0;
    int failed = 0;
    int notJudged = 0;
    // Passed over passed and failed, in percent; -1 before a unit was judged.
    double yieldPercent = -1;
    // The median time per unit from its scan to its verdict, in seconds; -1 before the first unit.
    double medianSeconds = -1;
};

ShiftSummary summarizeShift(const QVector<ShiftUnit> &units);

// "12 checked · 10 passed · 2 failed · yield 83.3 % · median 41 s per unit".
QString shiftSummaryLine(const ShiftSummary &summary);

// "PASS", "FAIL", "NOT JUDGED".
QString shiftVerdictText(ShiftUnit::Verdict verdict);

#endif // SHIFTTALLY_H
