#include "support/xdisplay.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

// The window dump format of xwd (XWD version 7): a header of 32-bit big-endian fields followed by the
// window's name, a colour map of 12-byte entries, then the pixels, rows of bytes_per_line bytes in the
// server's byte order.
//   0 header_size     1 file_version    2 pixmap_format   3 pixmap_depth    4 pixmap_width
//   5 pixmap_height   6 xoffset         7 byte_order      8 bitmap_unit     9 bitmap_bit_order
//  10 bitmap_pad     11 bits_per_pixel 12 bytes_per_line 13 visual_class   14 red_mask
//  15 green_mask     16 blue_mask      17 bits_per_rgb   18 colormap_entries 19 ncolors ...
// Read here for true-colour pictures of 24 or 32 bits per pixel in the ZPixmap layout, what a virtual X
// server of depth 24 writes.
bool readXwd(const QByteArray &bytes, QImage *picture, QString *error)
{
    constexpr int headerFields = 25;
    constexpr int colourEntryBytes = 12;
    if (bytes.size() < headerFields * 4) {
        *error = QStringLiteral("%1 bytes are too few for a window dump").arg(bytes.size());
        return false;
    }
    const auto field = [&bytes](int index) {
        return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData()) + index * 4);
    };
    const quint32 headerSize = field(0);
    const int width = int(field(4));
    const int height = int(field(5));
    const bool lsbFirst = field(7) == 0;
    const int bitsPerPixel = int(field(11));
    const quint32 bytesPerLine = field(12);
    const quint32 visualClass = field(13);
    const quint32 masks[3] = {field(14), field(15), field(16)};
    const quint32 colours = field(19);
    constexpr quint32 zPixmap = 2;
    constexpr quint32 trueColor = 4;
    constexpr quint32 directColor = 5;
    if (field(1) != 7 || field(2) != zPixmap || (visualClass != trueColor && visualClass != directColor) ||
        (bitsPerPixel != 24 && bitsPerPixel != 32)) {
        *error = QStringLiteral("unsupported window dump: version %1, format %2, visual class %3, %4 bits per pixel")
                     .arg(field(1))
                     .arg(field(2))
                     .arg(visualClass)
                     .arg(bitsPerPixel);
        return false;
    }
    const qint64 dataStart = qint64(headerSize) + qint64(colours) * colourEntryBytes;
    if (width <= 0 || height <= 0 || qint64(bytesPerLine) * 8 < qint64(width) * bitsPerPixel ||
        dataStart + qint64(bytesPerLine) * height > bytes.size()) {
        *error = QStringLiteral("window dump of %1 x %2 pixels is cut short").arg(width).arg(height);
        return false;
    }
    // Each channel is read with its mask and widened or narrowed to 8 bits.
    const auto channel = [](quint32 pixel, quint32 mask) {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!(mask & (1u << shift)))
            ++shift;
        const quint32 maximum = mask >> shift;
        return int(((pixel & mask) >> shift) * 255 / maximum);
    };
    QImage image(width, height, QImage::Format_RGB32);
    const int bytesPerPixel = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y) {
        const uchar *row = reinterpret_cast<const uchar *>(bytes.constData()) + dataStart + qint64(y) * bytesPerLine;
        for (int x = 0; x < width; ++x) {
            const uchar *at = row + x * bytesPerPixel;
            quint32 pixel = 0;
            for (int i = 0; i < bytesPerPixel; ++i)
                pixel |= quint32(at[i]) << (lsbFirst ? 8 * i : 8 * (bytesPerPixel - 1 - i));
            image.setPixel(x, y, qRgb(channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])));
        }
    }
    *picture = image;
    return true;
}

// Ends a child process when it goes out of scope, however the test left: asked to terminate, killed when
// it has not ended after a while.
void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// How a program that should still run has ended, with what it printed.
QString endedText(QProcess &process)
{
    const QString how = process.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("crashed")
                            : QStringLiteral("exit code %1").arg(process.exitCode());
    return QStringLiteral("the program ended (%1): %2").arg(how, QString::fromLocal8Bit(process.readAll()));
}

// Runs one X client program to its end on the display, feeding it `input`; false with the reason when it
// cannot start, takes too long (it is killed then) or fails.
namespace {

bool runOnDisplayOnce(const QString &display, const QString &program, const QStringList &arguments,
                      const QByteArray &input, QByteArray *output, QString *error)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessEnder ender{process};
    if (!process.waitForStarted(xCommandTimeoutMs)) {
        *error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(xCommandTimeoutMs)) {
        *error = QStringLiteral("%1 %2 did not finish in time").arg(program, arguments.join(QLatin1Char(' ')));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed: %3")
                     .arg(program, arguments.join(QLatin1Char(' ')),
                          QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

} // namespace

// The virtual X server here now and then closes a new connection at once while another client connects
// ("unable to open display", "Can't open display"). A client turned away that way is started again, a
// few times; any other failure stands.
bool turnedAwayByDisplay(const QString &output)
{
    return output.contains(QLatin1String("open display")) || output.contains(QLatin1String("connect to display"));
}

bool runOnDisplay(const QString &display, const QString &program, const QStringList &arguments, const QByteArray &input,
                  QByteArray *output, QString *error)
{
    for (int attempt = 1;; ++attempt) {
        if (runOnDisplayOnce(display, program, arguments, input, output, error))
            return true;
        if (attempt == displayConnectionTries || !turnedAwayByDisplay(*error))
            return false;
    }
}

// The first viewable window with the title that is not `other` (the window of a message box has the main
// window's title too).
bool findWindow(const QString &display, const QString &title, FoundWindow *window, QString *error, const QString &other)
{
    QByteArray tree;
    if (!runOnDisplay(display, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")}, {},
                      &tree, error))
        return false;
    // A line of the tree:   0x200006 "title": ("name" "class")  1472x1356+224+42  +224+42
    const QRegularExpression line(
        QStringLiteral("^\\s*(0x[0-9a-f]+) \"%1\":.*\\s(\\d+)x(\\d+)[+-]").arg(QRegularExpression::escape(title)),
        QRegularExpression::MultilineOption);
    *window = FoundWindow();
    QRegularExpressionMatchIterator matches = line.globalMatch(QString::fromLocal8Bit(tree));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        if (match.captured(1) == other)
            continue;
        QByteArray info;
        if (!runOnDisplay(display, QStringLiteral("xwininfo"), {QStringLiteral("-id"), match.captured(1)}, {}, &info,
                          error))
            return false;
        // Listed before it is shown: only a mapped window can be photographed.
        if (!info.contains("Map State: IsViewable"))
            continue;
        window->id = match.captured(1);
        window->size = QSize(match.captured(2).toInt(), match.captured(3).toInt());
        return true;
    }
    return true;
}

bool VirtualScreen::start(int dpi, QString *error)
{
    // -displayfd 1: the server picks a free display and prints its number once clients can connect.
    // The screen is a whole number of millimetres wide and high at 96, 144 and 192 dots per inch, so
    // the resolution a program works out from its size comes out exact.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-dpi"), QString::number(dpi),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("2880x2880x24"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-nocursor")});
    if (!server.waitForStarted(xStartTimeoutMs)) {
        *error = QStringLiteral("Xvfb did not start: ") + server.errorString();
        return false;
    }
    const QDeadlineTimer deadline(xStartTimeoutMs);
    while (!server.canReadLine()) {
        if (deadline.hasExpired() || server.state() != QProcess::Running) {
            *error = QStringLiteral("Xvfb named no display: ") +
                     QString::fromLocal8Bit(server.readAllStandardError()).trimmed();
            return false;
        }
        server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    bool isNumber = false;
    const int number = server.readLine().trimmed().toInt(&isNumber);
    if (!isNumber) {
        *error = QStringLiteral("Xvfb printed no display number");
        return false;
    }
    display = QStringLiteral(":%1").arg(number);
    return runOnDisplay(display, QStringLiteral("xrdb"), {QStringLiteral("-nocpp"), QStringLiteral("-merge")},
                        QByteArray("Xft.dpi: ") + QByteArray::number(dpi) + '\n', nullptr, error);
}

// The window's picture, as the X server holds it.
bool photograph(const QString &display, const QString &windowId, QImage *picture, QString *error)
{
    QByteArray dump;
    return runOnDisplay(display, QStringLiteral("xwd"), {QStringLiteral("-id"), windowId, QStringLiteral("-silent")},
                        {}, &dump, error) &&
           readXwd(dump, picture, error);
}

bool haveXTools(const QStringList &programs, QString *missing)
{
    for (const QString &program : programs) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            *missing = QStringLiteral("%1 is not installed (scripts/install-deps.sh test installs it)").arg(program);
            return false;
        }
    }
    return true;
}
