/*
 * Turns the list of units checked so far into counts, a yield and a median time, and words them
 * for display. summarizeShift counts the whole list afresh on each call and keeps no state between
 * calls. shiftSummaryLine relies on the negative defaults of the summary to tell a missing figure
 * from a real zero.
 */
#include "shifttally.h"

#include <algorithm>

ShiftSummary summarizeShift(const QVector<ShiftUnit> &units)
{
    ShiftSummary summary;
    QVector<qint64> durations;
    for (const ShiftUnit &unit : units) {
        ++summary.checked;
        switch (unit.verdict) {
        case ShiftUnit::Passed:
            ++summary.passed;
            break;
        case ShiftUnit::Failed:
            ++summary.failed;
            break;
        case ShiftUnit::NotJudged:
            ++summary.notJudged;
            break;
        }
        // Units not judged count towards the median too, though not towards the yield.
        durations.append(unit.durationMs);
    }
    // With 10 passed, 2 failed and 3 not judged this gives 100 * 10 / 12, or 83.3. With neither
    // passed nor failed the yield stays at -1 and nothing is divided by zero.
    if (summary.passed + summary.failed > 0)
        summary.yieldPercent = 100.0 * summary.passed / (summary.passed + summary.failed);
    if (!durations.isEmpty()) {
        std::sort(durations.begin(), durations.end());
        // For 30, 40, 44 and 90 s the middle is 2, and the median is the mean of items 1 and 2, 42
        // s.
        const int middle = durations.size() / 2;
        const double medianMs = durations.size() % 2 == 1 ? double(durations.at(middle))
                                                          : (durations.at(middle - 1) + durations.at(middle)) / 2.0;
        summary.medianSeconds = medianMs / 1000.0;
    }
    return summary;
}

QString shiftSummaryLine(const ShiftSummary &summary)
{
    QString line = QStringLiteral("%1 checked · %2 passed · %3 failed")
                       .arg(summary.checked)
                       .arg(summary.passed)
                       .arg(summary.failed);
    if (summary.notJudged > 0)
        line += QStringLiteral(" · %1 not judged").arg(summary.notJudged);
    line += summary.yieldPercent < 0 ? QStringLiteral(" · yield –")
                                     : QStringLiteral(" · yield %1 %").arg(summary.yieldPercent, 0, 'f', 1);
    if (summary.medianSeconds >= 0)
        line += QStringLiteral(" · median %1 s per unit").arg(summary.medianSeconds, 0, 'f', 0);
    return line;
}

QString shiftVerdictText(ShiftUnit::Verdict verdict)
{
    switch (verdict) {
    case ShiftUnit::Passed:
        return QStringLiteral("PASS");
    case ShiftUnit::Failed:
        return QStringLiteral("FAIL");
    case ShiftUnit::NotJudged:
        // Leaves the switch, so a value outside the enum reads the same.
        break;
    }
    return QStringLiteral("NOT JUDGED");
}
