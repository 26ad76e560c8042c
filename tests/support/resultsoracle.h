#ifndef RESULTSORACLE_H
#define RESULTSORACLE_H

#include <QJsonObject>
#include <QString>

// The lab's figures computed independently by tests/results-oracle.py with Debian's NumPy and SciPy
// (python3-numpy, python3-scipy): the question and the answer are JSON objects, as the script says.
namespace ResultsOracle {
// Why the oracle cannot run here, for a QSKIP; empty when it can.
QString unavailableReason();
// False with `problem` set when the script failed or answered no JSON object.
bool ask(const QJsonObject &question, QJsonObject &answer, QString &problem);
} // namespace ResultsOracle

#endif // RESULTSORACLE_H
