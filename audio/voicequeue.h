#ifndef VOICEQUEUE_H
#define VOICEQUEUE_H

#include <QByteArray>
#include <QVector>

// What the protocol worker hands the audio worker, in the order it stood on the line: voice bytes, the
// number of voice bytes a rejected packet took with it, and the end of a recording. Keeping all three in
// one queue is what puts every byte into the recording it was sent in, whatever the window is doing.
struct VoiceQueueItem
{
    enum Kind { Bytes, LostBytes, EndOfStream };

    Kind kind = Bytes;
    QByteArray bytes;  // Bytes
    int lostBytes = 0; // LostBytes
};

// The audio worker's input queue, a plain value; the worker guards it with its queue mutex.
class VoiceQueue
{
public:
    void appendBytes(const char *data, int size);
    void appendLostBytes(int count);
    void appendEndOfStream();

    // Everything queued, oldest first; the queue is empty afterwards.
    QVector<VoiceQueueItem> takeAll();
    void clear();
    bool isEmpty() const { return items.isEmpty(); }
    const QVector<VoiceQueueItem> &queued() const { return items; }
    // Voice bytes queued, lost bytes not counted.
    int byteCount() const { return bytes; }

private:
    QVector<VoiceQueueItem> items;
    int bytes = 0;
};

#endif // VOICEQUEUE_H
