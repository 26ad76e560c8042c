#include "remotedesign.h"

#include "protocol/packetrules.h"

namespace {

KeyDesign key(const QString &name, int code, QRect rect, KeyShape shape, KeyGlyph glyph, const QString &label,
              QColor face)
{
    KeyDesign design;
    design.name = name;
    design.code = code;
    design.rect = rect;
    design.shape = shape;
    design.glyph = glyph;
    design.label = label;
    design.face = face;
    return design;
}

// A 3 x 4 number pad with 1 to 9 in rows and 0 centred below; digit d has code d.
void addNumberPad(QVector<KeyDesign> &keys, QPoint origin, QSize keySize, QSize gap, QColor face)
{
    for (int digit = 0; digit <= 9; ++digit) {
        const int slot = digit == 0 ? 10 : digit - 1;
        const int column = slot % 3;
        const int row = slot / 3;
        const QRect rect(origin.x() + column * (keySize.width() + gap.width()),
                         origin.y() + row * (keySize.height() + gap.height()), keySize.width(), keySize.height());
        keys.append(key(QStringLiteral("digit %1").arg(digit), digit, rect, KeyShape::Pill, KeyGlyph::Text,
                        QString::number(digit), face));
    }
}

// The voice remote: the microphone key (the code the window lights for a voice start) and the codec lines
// that its audio needs.
RemoteDesign korvath()
{
    RemoteDesign design;
    design.name = QStringLiteral("Korvath");
    design.size = QSize(300, 900);
    design.body = QColor(0x2b, 0x2f, 0x36);
    design.bodyEdge = QColor(0x14, 0x16, 0x1a);
    design.labelColour = QColor(0xf2, 0xf2, 0xf2);
    design.litFace = QColor(0x3d, 0xd6, 0xf5);
    design.brand = QStringLiteral("KORVATH");
    design.microphoneGrille = true;
    design.testTimeUnits = 50;
    design.codecLines =
        QStringList{QStringLiteral("AudioDecodeType=MSADPCM"), QStringLiteral("AudioCompressedBufferSize=103"),
                    QStringLiteral("Offset=0"), QStringLiteral("Gain=1")};

    const QColor grey(0x4a, 0x50, 0x5a);
    const QColor red(0xc6, 0x3b, 0x3b);
    const QColor blue(0x2f, 0x6f, 0xc4);
    QVector<KeyDesign> &keys = design.keys;
    addNumberPad(keys, QPoint(62, 560), QSize(52, 44), QSize(12, 14), grey);
    keys.append(
        key(QStringLiteral("power"), 10, QRect(206, 60, 52, 52), KeyShape::Round, KeyGlyph::Power, QString(), red));
    keys.append(key(QStringLiteral("voice"), VoiceKeyCode, QRect(42, 60, 52, 52), KeyShape::Round, KeyGlyph::Microphone,
                    QString(), blue));
    keys.append(key(QStringLiteral("ok"), 12, QRect(120, 250, 60, 60), KeyShape::Round, KeyGlyph::Text,
                    QStringLiteral("OK"), grey));
    keys.append(key(QStringLiteral("arrow up"), 13, QRect(120, 186, 60, 56), KeyShape::Square, KeyGlyph::ArrowUp,
                    QString(), grey));
    keys.append(key(QStringLiteral("arrow down"), 14, QRect(120, 318, 60, 56), KeyShape::Square, KeyGlyph::ArrowDown,
                    QString(), grey));
    keys.append(key(QStringLiteral("arrow left"), 15, QRect(56, 250, 56, 60), KeyShape::Square, KeyGlyph::ArrowLeft,
                    QString(), grey));
    keys.append(key(QStringLiteral("arrow right"), 16, QRect(188, 250, 56, 60), KeyShape::Square, KeyGlyph::ArrowRight,
                    QString(), grey));
    keys.append(key(QStringLiteral("back"), 17, QRect(42, 396, 96, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("BACK"), grey));
    keys.append(key(QStringLiteral("home"), 18, QRect(162, 396, 96, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("HOME"), grey));
    keys.append(key(QStringLiteral("volume up"), 19, QRect(42, 456, 60, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("VOL+"), grey));
    keys.append(key(QStringLiteral("volume down"), 20, QRect(42, 504, 60, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("VOL-"), grey));
    keys.append(key(QStringLiteral("channel up"), 21, QRect(198, 456, 60, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("CH+"), grey));
    keys.append(key(QStringLiteral("channel down"), 22, QRect(198, 504, 60, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("CH-"), grey));
    keys.append(key(QStringLiteral("mute"), 23, QRect(116, 476, 68, 48), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("MUTE"), grey));
    return design;
}

// A plain television remote without a microphone, so no audio controls come with it.
RemoteDesign lumen()
{
    RemoteDesign design;
    design.name = QStringLiteral("Lumen");
    design.size = QSize(300, 780);
    design.body = QColor(0xe9, 0xe6, 0xdf);
    design.bodyEdge = QColor(0xa8, 0xa3, 0x98);
    design.labelColour = QColor(0x26, 0x26, 0x26);
    design.litFace = QColor(0xff, 0xb3, 0x1f);
    design.brand = QStringLiteral("LUMEN");
    design.testTimeUnits = 50;

    const QColor light(0xfb, 0xfa, 0xf7);
    const QColor red(0xd9, 0x4a, 0x3d);
    QVector<KeyDesign> &keys = design.keys;
    keys.append(
        key(QStringLiteral("power"), 0, QRect(60, 70, 56, 56), KeyShape::Round, KeyGlyph::Power, QString(), red));
    keys.append(key(QStringLiteral("input"), 1, QRect(170, 78, 76, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("INPUT"), light));
    keys.append(key(QStringLiteral("arrow up"), 2, QRect(118, 170, 64, 54), KeyShape::Square, KeyGlyph::ArrowUp,
                    QString(), light));
    keys.append(key(QStringLiteral("arrow down"), 3, QRect(118, 304, 64, 54), KeyShape::Square, KeyGlyph::ArrowDown,
                    QString(), light));
    keys.append(key(QStringLiteral("arrow left"), 4, QRect(56, 232, 54, 64), KeyShape::Square, KeyGlyph::ArrowLeft,
                    QString(), light));
    keys.append(key(QStringLiteral("arrow right"), 5, QRect(190, 232, 54, 64), KeyShape::Square, KeyGlyph::ArrowRight,
                    QString(), light));
    keys.append(key(QStringLiteral("ok"), 6, QRect(120, 234, 60, 60), KeyShape::Round, KeyGlyph::Text,
                    QStringLiteral("OK"), light));
    keys.append(key(QStringLiteral("back"), 7, QRect(40, 390, 66, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("BACK"), light));
    keys.append(key(QStringLiteral("home"), 8, QRect(117, 390, 66, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("HOME"), light));
    keys.append(key(QStringLiteral("menu"), 9, QRect(194, 390, 66, 40), KeyShape::Pill, KeyGlyph::Text,
                    QStringLiteral("MENU"), light));
    keys.append(key(QStringLiteral("volume up"), 10, QRect(50, 470, 70, 56), KeyShape::Square, KeyGlyph::Text,
                    QStringLiteral("VOL+"), light));
    keys.append(key(QStringLiteral("volume down"), 11, QRect(50, 534, 70, 56), KeyShape::Square, KeyGlyph::Text,
                    QStringLiteral("VOL-"), light));
    keys.append(key(QStringLiteral("channel up"), 12, QRect(180, 470, 70, 56), KeyShape::Square, KeyGlyph::Text,
                    QStringLiteral("CH+"), light));
    keys.append(key(QStringLiteral("channel down"), 13, QRect(180, 534, 70, 56), KeyShape::Square, KeyGlyph::Text,
                    QStringLiteral("CH-"), light));
    keys.append(key(QStringLiteral("mute"), 14, QRect(122, 500, 56, 56), KeyShape::Round, KeyGlyph::Text,
                    QStringLiteral("MUTE"), light));
    keys.append(
        key(QStringLiteral("rewind"), 15, QRect(44, 640, 64, 44), KeyShape::Pill, KeyGlyph::Rewind, QString(), light));
    keys.append(key(QStringLiteral("play pause"), 16, QRect(118, 640, 64, 44), KeyShape::Pill, KeyGlyph::PlayPause,
                    QString(), light));
    keys.append(key(QStringLiteral("forward"), 17, QRect(192, 640, 64, 44), KeyShape::Pill, KeyGlyph::Forward,
                    QString(), light));
    return design;
}

} // namespace

QVector<RemoteDesign> sampleRemoteDesigns()
{
    return {korvath(), lumen()};
}
