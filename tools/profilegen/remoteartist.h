#ifndef REMOTEARTIST_H
#define REMOTEARTIST_H

#include "remotedesign.h"

#include <QImage>
#include <QString>
#include <QStringList>

// The three looks a remote is painted in: keys at rest, every key lit, every key pushed in.
enum class KeyLook { Rest, Lit, Pushed };

// A design is laid out in units (a remote 300 wide); its pictures hold this many pixels for each unit, and
// its key map gives the key rectangles in those pixels. The window fits a remote to a view about 650
// device-independent pixels high; at 200 % that is some 1300 pixels of the screen, into which a picture
// 900 pixels high would be enlarged, its labels soft. At two pixels a unit the picture is made smaller on
// every screen up to about 275 %, and the window then draws it with the screen's full detail.
constexpr int picturePixelsPerUnit = 2;

// The labels and brand names are painted in DejaVu Sans Bold, loaded from the font file the build names
// (or RF4CE_LABEL_FONT in the environment). Without that font nothing is painted: both painters say why on
// the standard error and return a null image, and designProblems() names the problem too.

// The whole remote with every key in the given look, `picturePixelsPerUnit` pixels a unit. Each key is
// drawn strictly inside its rectangle, so two looks differ only inside the key rectangles.
QImage paintRemote(const RemoteDesign &design, KeyLook look);

// A square icon of the remote for the desktop: the whole remote on the diagonal, on a transparent ground,
// with the key of the given code lit.
QImage paintIcon(const RemoteDesign &design, int size, int litKeyCode);

// The key map text for the design: the header lines, then one six-line block per key, its rectangle in
// pixels of the pictures that paintRemote() paints.
QByteArray keyMapText(const RemoteDesign &design);

// What would make the key map read differently from the design, or the pictures differ from it (the label
// font missing); empty when it is sound.
QStringList designProblems(const RemoteDesign &design);

#endif // REMOTEARTIST_H
