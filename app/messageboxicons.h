#ifndef MESSAGEBOXICONS_H
#define MESSAGEBOXICONS_H

#include <QIcon>
#include <QProxyStyle>

// The application's style, but with message box icons that are sharp on a screen of any resolution. The
// style's own icon is kept wherever it has the pixels the screen needs; many have only 32 x 32 pixels,
// which a screen at 200 % would show with every pixel doubled, and for those the icon is drawn at the
// screen's resolution instead (messageBoxIcon), in the same place and at the same size.
class MessageBoxIconStyle : public QProxyStyle
{
public:
    // The message box icon's size is the one the style's own icons show at: the style's size for it, or
    // the largest picture they have when that is smaller.
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};

// A message box icon of the kind (SP_MessageBoxInformation, SP_MessageBoxQuestion, SP_MessageBoxWarning or
// SP_MessageBoxCritical) drawn at any size it is asked for: a disc with the kind's sign. A null icon for
// any other kind.
QIcon messageBoxIcon(QStyle::StandardPixmap kind);

// Whether `icon` has a picture of at least `deviceSize` pixels, so that it need not be enlarged.
bool hasPixelsFor(const QIcon &icon, QSize deviceSize);

#endif // MESSAGEBOXICONS_H
