#ifndef JUNITREPORT_H
#define JUNITREPORT_H

#include "benchreport.h"

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>

// JUnit XML as CI servers read it: one testsuite of testcases, each passed, failed (a check that did not
// hold) or in error (the run itself could not do its job, or was stopped before it could judge a check:
// neither schema has a skipped test case that both take). Written to pass both schemas CI servers use,
// the Jenkins xUnit one and the stricter Ant one: properties, system-out and system-err always present,
// one failure or error at most per testcase, a time on every testcase.
struct JUnitCase
{
    enum Result { Passed, Failed, Error, NotJudged };
    QString className;
    QString name;
    Result result = Passed;
    QString message; // one line
    QString details; // the element's text
};

struct JUnitSuite
{
    QString name;
    QDateTime timestamp;
    double seconds = 0;
    QString hostname;
    QVector<QPair<QString, QString>> properties;
    QVector<JUnitCase> cases;
    QString systemOut;
    QString systemErr;
};

QByteArray junitXml(const JUnitSuite &suite);

// The run's results as a suite, made from the unit's checks: the run itself (in error when its exit code is
// 3 or 4), pairing, identify, the key test, the voice check, and each check of each recording; a check not
// judged is in error; a failure or an error exactly when the exit code is not 0.
JUnitSuite junitSuiteOf(const BenchReport &report, const QString &hostname);

#endif // JUNITREPORT_H
