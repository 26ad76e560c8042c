#include "linecapture.h"

#include "common/timestamps.h"

#include <QList>

namespace {

const QByteArray formatLine = QByteArrayLiteral("rf4ce-line-capture 1");
const QByteArray formatName = QByteArrayLiteral("rf4ce-line-capture");
const QByteArray fromTargetWord = QByteArrayLiteral("rx");
const QByteArray fromToolWord = QByteArrayLiteral("tx");

QString lineError(int lineNumber, const QString &problem)
{
    return QStringLiteral("line %1: %2").arg(lineNumber).arg(problem);
}

bool parseHexBytes(const QList<QByteArray> &words, int first, QByteArray &bytes)
{
    for (int i = first; i < words.size(); ++i) {
        const QByteArray &word = words.at(i);
        bool ok = false;
        const uint value = word.toUInt(&ok, 16);
        if (word.size() != 2 || !ok || value > 0xff)
            return false;
        bytes.append(static_cast<char>(value));
    }
    return true;
}

} // namespace

QByteArray lineCaptureHeader(const QDateTime &start, const QString &port)
{
    return formatLine + '\n' + "start " + timestampWithOffsetOrZ(start).toLatin1() + '\n' + "port " + port.toUtf8() +
           '\n';
}

QByteArray lineCaptureRecordLine(const LineCaptureRecord &record)
{
    return QByteArray::number(record.milliseconds) + ' ' + (record.fromTarget ? fromTargetWord : fromToolWord) + ' ' +
           record.bytes.toHex(' ') + '\n';
}

bool readLineCapture(const QByteArray &text, LineCapture &capture, QString &error)
{
    capture = LineCapture();
    bool formatSeen = false;
    int lineNumber = 0;
    // Line by line without splitting the whole text first: a capture can be large, and its records are
    // all that is kept.
    for (int lineStart = 0; lineStart < text.size();) {
        ++lineNumber;
        int lineEnd = text.indexOf('\n', lineStart);
        const bool unfinished = lineEnd < 0;
        if (unfinished)
            lineEnd = text.size();
        const QByteArray line = text.mid(lineStart, lineEnd - lineStart).trimmed();
        lineStart = lineEnd + 1;
        // Once the file is known to be a capture, a last line without its line feed is one the writer
        // never finished: the bytes it held may be cut anywhere, so none of it is trusted.
        if (unfinished && formatSeen) {
            if (!line.isEmpty())
                capture.cutLine = lineNumber;
            break;
        }
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> words = line.simplified().split(' ');
        if (!formatSeen) {
            if (words.first() != formatName) {
                error = lineError(
                    lineNumber,
                    QStringLiteral("not a line capture: it must start with '%1'").arg(QString::fromLatin1(formatLine)));
                return false;
            }
            if (line.simplified() != formatLine) {
                error = lineError(lineNumber, QStringLiteral("unsupported capture format '%1' (this program reads "
                                                             "'%2')")
                                                  .arg(QString::fromUtf8(line), QString::fromLatin1(formatLine)));
                return false;
            }
            formatSeen = true;
            continue;
        }
        if (words.first() == "start" || words.first() == "port") {
            if (!capture.records.isEmpty()) {
                error = lineError(
                    lineNumber, QStringLiteral("'%1' after the first record").arg(QString::fromLatin1(words.first())));
                return false;
            }
            // Text ends at a NUL byte: the value would be cut there without a word.
            if (line.contains('\0')) {
                error =
                    lineError(lineNumber,
                              QStringLiteral("the '%1' line holds a NUL byte").arg(QString::fromLatin1(words.first())));
                return false;
            }
            const QString value = QString::fromUtf8(line.mid(words.first().size()).trimmed());
            if (words.first() == "port") {
                capture.port = value;
                continue;
            }
            capture.start = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!capture.start.isValid()) {
                error = lineError(lineNumber, QStringLiteral("'%1' is not a date and time").arg(value));
                return false;
            }
            continue;
        }

        LineCaptureRecord record;
        bool timeOk = false;
        record.milliseconds = words.first().toLongLong(&timeOk);
        if (!timeOk || record.milliseconds < 0) {
            error = lineError(lineNumber, QStringLiteral("expected a record '<milliseconds> rx|tx <hex bytes>', "
                                                         "found '%1'")
                                              .arg(QString::fromUtf8(line.left(60))));
            return false;
        }
        if (words.size() < 3 || (words.at(1) != fromTargetWord && words.at(1) != fromToolWord)) {
            error =
                lineError(lineNumber, QStringLiteral("a record needs a direction (rx or tx) and at least one byte"));
            return false;
        }
        record.fromTarget = words.at(1) == fromTargetWord;
        if (!parseHexBytes(words, 2, record.bytes)) {
            error = lineError(lineNumber, QStringLiteral("bytes must be two hexadecimal digits each"));
            return false;
        }
        capture.records.append(record);
    }
    if (!formatSeen) {
        error =
            QStringLiteral("the file is empty: a line capture starts with '%1'").arg(QString::fromLatin1(formatLine));
        return false;
    }
    return true;
}

QVector<ReplayChunk> replayPlan(const LineCapture &capture, bool fast)
{
    QVector<ReplayChunk> plan;
    qint64 previous = 0;
    for (const LineCaptureRecord &record : capture.records) {
        if (!record.fromTarget)
            continue;
        // Bytes leave in the order they came, even where the clock that stamped them went back.
        previous = fast ? 0 : qMax(previous, record.milliseconds);
        plan.append(ReplayChunk{previous, record.bytes});
    }
    return plan;
}
