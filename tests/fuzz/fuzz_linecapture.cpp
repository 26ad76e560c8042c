// The line capture reader on arbitrary text, the writer's lines read back, and the replay planned from
// what it reads.
#include "linecapture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), static_cast<int>(size));
    LineCapture capture;
    QString error;
    if (!readLineCapture(text, capture, error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    // Only a text that does not end with a line feed can have its last line cut.
    if (capture.cutLine > 0 && text.endsWith('\n'))
        std::abort();

    qint64 targetBytes = 0;
    for (const LineCaptureRecord &record : capture.records) {
        if (record.milliseconds < 0 || record.bytes.isEmpty())
            std::abort();
        if (record.fromTarget)
            targetBytes += record.bytes.size();
        // What the writer makes of a record reads back as that record.
        LineCapture again;
        QString againError;
        if (!readLineCapture("rf4ce-line-capture 1\n" + lineCaptureRecordLine(record), again, againError) ||
            again.records.size() != 1 || again.cutLine != 0 ||
            again.records.first().milliseconds != record.milliseconds ||
            again.records.first().fromTarget != record.fromTarget || again.records.first().bytes != record.bytes)
            std::abort();
    }

    // The replay holds every byte from the target, in file order, never earlier than the bytes before it.
    for (const bool fast : {false, true}) {
        qint64 planned = 0;
        qint64 previous = 0;
        for (const ReplayChunk &chunk : replayPlan(capture, fast)) {
            if (chunk.atMilliseconds < previous || (fast && chunk.atMilliseconds != 0))
                std::abort();
            previous = chunk.atMilliseconds;
            planned += chunk.bytes.size();
        }
        if (planned != targetBytes)
            std::abort();
    }
    return 0;
}
