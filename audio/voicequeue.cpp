#include "audio/voicequeue.h"

void VoiceQueue::appendBytes(const char *data, int size)
{
    if (size <= 0)
        return;
    // Consecutive packets join one item, so a recording's bytes are taken in few pieces.
    if (items.isEmpty() || items.last().kind != VoiceQueueItem::Bytes) {
        VoiceQueueItem item;
        item.kind = VoiceQueueItem::Bytes;
        items.append(item);
    }
    items.last().bytes.append(data, size);
    bytes += size;
}

void VoiceQueue::appendLostBytes(int count)
{
    if (count <= 0)
        return;
    VoiceQueueItem item;
    item.kind = VoiceQueueItem::LostBytes;
    item.lostBytes = count;
    items.append(item);
}

void VoiceQueue::appendEndOfStream()
{
    VoiceQueueItem item;
    item.kind = VoiceQueueItem::EndOfStream;
    items.append(item);
}

QVector<VoiceQueueItem> VoiceQueue::takeAll()
{
    QVector<VoiceQueueItem> taken;
    taken.swap(items);
    bytes = 0;
    return taken;
}

void VoiceQueue::clear()
{
    items.clear();
    bytes = 0;
}
