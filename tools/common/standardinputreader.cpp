#include "standardinputreader.h"

#include <QByteArray>
#include <QMetaObject>

#include <cerrno>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The descriptor's own read, not stdio: a stdio read holds the stream's lock, which the process's exit
// may want while the reader still waits for input.
int readStandardInput(char *buffer, unsigned size)
{
#ifdef Q_OS_WIN
    return ::_read(0, buffer, size);
#else
    return static_cast<int>(::read(STDIN_FILENO, buffer, size));
#endif
}

} // namespace

// What the reading thread and the object share: the object, cleared under the mutex when it goes away.
struct StandardInputReader::Shared
{
    std::mutex mutex;
    StandardInputReader *reader = nullptr;
};

StandardInputReader::StandardInputReader(QObject *parent) : QObject(parent), shared(std::make_shared<Shared>())
{
    shared->reader = this;
}

StandardInputReader::~StandardInputReader()
{
    // Events already posted to this object are discarded with it; the lock keeps a post from overlapping.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->reader = nullptr;
}

void StandardInputReader::start()
{
    std::thread([shared = shared] {
        auto post = [&shared](bool end, const QByteArray &line) {
            std::lock_guard<std::mutex> lock(shared->mutex);
            StandardInputReader *reader = shared->reader;
            if (!reader)
                return;
            const QString text = QString::fromLocal8Bit(line);
            QMetaObject::invokeMethod(
                reader,
                [reader, end, text] {
                    if (end)
                        emit reader->ended();
                    else
                        emit reader->lineRead(text);
                },
                Qt::QueuedConnection);
        };

        QByteArray partialLine;
        char buffer[4096];
        for (;;) {
            const int count = readStandardInput(buffer, static_cast<unsigned>(sizeof buffer));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            partialLine.append(buffer, count);
            int newline;
            while ((newline = partialLine.indexOf('\n')) >= 0) {
                const QByteArray line = partialLine.left(newline);
                partialLine.remove(0, newline + 1);
                post(false, line);
            }
        }
        if (!partialLine.isEmpty())
            post(false, partialLine);
        post(true, QByteArray());
    }).detach();
}
