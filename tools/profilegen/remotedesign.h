#ifndef REMOTEDESIGN_H
#define REMOTEDESIGN_H

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

// How a key's face is marked: a text label or a drawn symbol.
enum class KeyGlyph { Text, Power, Microphone, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, PlayPause, Rewind, Forward };

enum class KeyShape { Round, Pill, Square };

// One key of a sample remote: its place on the remote, its look and the code the target reports for it.
struct KeyDesign
{
    QString name;
    int code = 0;
    QRect rect; // in the design's units, like the remote's size
    KeyShape shape = KeyShape::Pill;
    KeyGlyph glyph = KeyGlyph::Text;
    QString label;
    QColor face;
};

// One sample remote. The pictures and the key map are both made from this, so they always agree. Sizes and
// places are in units of the design, which the painter turns into pixels (remoteartist.h).
struct RemoteDesign
{
    QString name;
    QSize size;
    QColor body;
    QColor bodyEdge;
    QColor labelColour;
    QColor litFace;
    QString brand;
    bool microphoneGrille = false;
    int testTimeUnits = 50;
    QStringList codecLines;
    QVector<KeyDesign> keys;
};

QVector<RemoteDesign> sampleRemoteDesigns();

#endif // REMOTEDESIGN_H
