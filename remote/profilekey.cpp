/*
 * Finds keys by code or trimmed name in a linear scan, so the first of several duplicates wins;
 * the pointers returned lead into the caller's vector.
 */
#include "remote/profilekey.h"

QString keyLabel(const KeyProfile &key)
{
    return key.name.trimmed();
}

const KeyProfile *firstKeyWithCode(const QVector<KeyProfile> &keys, int code)
{
    for (const KeyProfile &key : keys) {
        if (key.code == code)
            return &key;
    }
    return nullptr;
}

const KeyProfile *firstKeyWithLabel(const QVector<KeyProfile> &keys, const QString &label)
{
    for (const KeyProfile &key : keys) {
        const QString own = keyLabel(key);
        // Without the empty check, an empty label would match a key with a blank name.
        if (!own.isEmpty() && own.compare(label, Qt::CaseInsensitive) == 0)
            return &key;
    }
    return nullptr;
}
