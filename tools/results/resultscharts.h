#ifndef RESULTSCHARTS_H
#define RESULTSCHARTS_H

#include "resultsanalysis.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

// The lab page's charts of a measurement over time, painted as the bench report's pictures are (white
// background, axis labels, the same limit colour). Text needs a QGuiApplication (offscreen will do).

constexpr QRgb ChartPointColour = 0xff0072b2;     // a value, or a day's mean
constexpr QRgb RuleBreakColour = 0xffd55e00;      // a value that breaks a Western Electric rule
constexpr QRgb ControlLineColour = 0xff009e73;    // the center line and the control limits
constexpr QRgb ValidatorLimitColour = 0xffcc0000; // a limit of the record's validators
constexpr QRgb BaselineShadeColour = 0xffececec;  // behind the baseline's values

// An individuals chart over `values` in the order the units were tested, with the moving ranges below:
// the center line and the 3-sigma limits from `limits`, the record's limits, each value breaking a rule of
// `breaks` marked, the baseline's values shaded. `firstNumber` is the number of values[0] among all values
// (from 1), for the axis.
QImage individualsChart(const QVector<double> &values, const QVector<unsigned> &breaks, const ControlLimits &limits,
                        const ValidatorLimits &validated, int firstNumber, const QString &axisTitle,
                        int dataWidth = 900);

// A run chart per day: each day's mean joined by a line, its lowest and highest value as a bar, and the
// record's limits.
QImage dailyRunChart(const QStringList &days, const QVector<double> &means, const QVector<double> &lows,
                     const QVector<double> &highs, const ValidatorLimits &validated, const QString &axisTitle,
                     int dataWidth = 900);

// First-pass and final yield per day (0 to 100 %), two lines; NaN leaves a gap.
QImage twoYieldChart(const QStringList &days, const QVector<double> &firstPass, const QVector<double> &final,
                     int dataWidth = 900);

#endif // RESULTSCHARTS_H
