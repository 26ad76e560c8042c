#ifndef PROFILEKEY_H
#define PROFILEKEY_H

#include <QString>
#include <QVector>

// One key of a remote profile as its key map file gives it: the code the target reports for the key and the
// key's rectangle on the unscaled pictures. The one record of a key for the key map reader, the window, the
// simulator and the capture program.
struct KeyProfile
{
    QString name; // the text after "name=", blanks and all
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int code = 0;
};

// The name as the console programs print it and as a user types it: without the blanks around it. The
// window shows no key names, so it keeps them as the file has them.
QString keyLabel(const KeyProfile &key);

// The first key with that code; null when there is none.
const KeyProfile *firstKeyWithCode(const QVector<KeyProfile> &keys, int code);

// The first key whose label is `label`, compared without regard to case; null when there is none. A key
// without a label is never found.
const KeyProfile *firstKeyWithLabel(const QVector<KeyProfile> &keys, const QString &label);

#endif // PROFILEKEY_H
