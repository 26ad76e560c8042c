/*
 * Puts each question to the oracle script in a Python process of its own: compact JSON goes in on
 * standard input, one JSON object comes back on standard output. The availability check and the
 * questions share one helper, which turns a failed start, a timeout, a crash and a non-zero exit
 * alike into false with a problem text.
 */
#include "resultsoracle.h"

#include "recordvalidator.h"

#include <QJsonDocument>
#include <QProcess>

namespace {

// Applies to the start and to the run separately, so one call can wait for both in turn.
const int OracleWaitMs = 120000;

QString script()
{
    return QStringLiteral(RF4CE_SOURCE_DIR "/tests/results-oracle.py");
}

bool runPython(const QStringList &arguments, const QByteArray &input, QByteArray &output, QString &problem)
{
    QProcess python;
    python.start(recordValidatorPython(), arguments);
    if (!python.waitForStarted(OracleWaitMs)) {
        problem = QStringLiteral("python3 does not start: %1").arg(python.errorString());
        return false;
    }
    python.write(input);
    // Marks the end of the question; a script that reads its input to the end would otherwise wait
    // until the timeout.
    python.closeWriteChannel();
    if (!python.waitForFinished(OracleWaitMs)) {
        python.kill();
        python.waitForFinished(5000);
        problem = QStringLiteral("python3 did not end");
        return false;
    }
    output = python.readAllStandardOutput();
    if (python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        problem = QString::fromLocal8Bit(python.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

QString ResultsOracle::unavailableReason()
{
    // Worked out on the first call only: later calls return the same text without starting Python
    // again.
    static const QString reason = [] {
        QByteArray output;
        QString problem;
        if (!runPython({QStringLiteral("-c"), QStringLiteral("import numpy, scipy.stats")}, QByteArray(), output,
                       problem))
            return QStringLiteral("skipped: the oracle needs python3 with NumPy and SciPy (Debian: python3-numpy, "
                                  "python3-scipy): ") +
                   problem.trimmed();
        return QString();
    }();
    return reason;
}

bool ResultsOracle::ask(const QJsonObject &question, QJsonObject &answer, QString &problem)
{
    QByteArray output;
    if (!runPython({script()}, QJsonDocument(question).toJson(QJsonDocument::Compact), output, problem))
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output, &error);
    // False both for text that does not parse and for valid JSON of another kind, such as an
    // array.
    if (!document.isObject()) {
        problem = QStringLiteral("the oracle answered no JSON object: %1").arg(error.errorString());
        return false;
    }
    answer = document.object();
    return true;
}
