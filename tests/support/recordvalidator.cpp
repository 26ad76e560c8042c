#include "support/recordvalidator.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString recordValidatorPython()
{
#ifdef Q_OS_UNIX
    // A Python of the user's own first in the path may lack the schema module Debian's has.
    if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        return QStringLiteral("/usr/bin/python3");
#endif
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

RecordValidation validateRecords(const QStringList &files, bool prefix)
{
    QProcess process;
    QStringList arguments{QStringLiteral(RF4CE_SOURCE_DIR "/tests/validate-ocp-record.py")};
    if (prefix)
        arguments << QStringLiteral("--prefix");
    process.start(recordValidatorPython(), arguments + files);
    RecordValidation result;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        result.output = QStringLiteral("the validator did not finish: ") + process.errorString();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}
