#ifndef BENCHGUIDE_H
#define BENCHGUIDE_H

#include "benchreport.h"
#include "remote/profilekey.h"

#include <QString>
#include <QVector>

// What guided mode tells the operator at the bench, in words: one line for each step, each recording's
// verdict, and the unit's verdict at the end. The run decides when; these say what.

// "Press VOL+", or for the microphone key "Hold the microphone key and read the sentence".
QString keyInstruction(const KeyProfile &key);
// "Press VOL+ (3 keys remain: VOL+, VOL-, OK; 20 s for it; s and Enter skips it)": `timeoutSeconds` 0 leaves
// the time out.
QString keyPromptLine(const KeyProfile &key, const QVector<KeyProfile> &remaining, double timeoutSeconds);
QString pairingPromptLine();
QString pairingWaitLine(double limitSeconds);
QString identifyPromptLine();
// "Recording 1: PASS" or "Recording 2: FAIL: blocks_lost (3 blocks lost ...), peak_level (...)", from the
// recording's check.
QString recordingVerdictLine(const UnitCheck &recording);
// "Pairing: PASS", "Pairing: FAIL: no key report within 10 s of the pair request", "Pairing: NOT JUDGED:
// ...": a check's verdict with what it found.
QString checkVerdictLine(const QString &what, const UnitCheck &check);
// "PASS unit SN-4711" or "FAIL unit SN-4711: key test: 1 stuck; recording 1: blocks_lost"; without a unit
// "PASS" or "FAIL: ...". `exitCode` decides: only 0 passes, and 3 and 4 say why the run could not finish. A
// run stopped before its checks were judged, none failed: "NOT JUDGED unit SN-4711: stopped before key
// test: 2 of 5 keys not pressed before the run was stopped".
QString unitVerdictLine(const BenchReport &report, int exitCode);

#endif // BENCHGUIDE_H
