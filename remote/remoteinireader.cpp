/*
 * Turns the bytes of a key map file into key records, general numbers and codec settings.
 * readRemoteIni cuts the bytes into lines and feeds them to a RemoteIniReader, which is either at
 * top level or counting down the lines of an open key block. Reading starts from the values the
 * caller passes in, so a setting the file lacks keeps its earlier value. finish has to follow the
 * last line, or a block cut short by the end of the input would be lost.
 */
#include "remote/remoteinireader.h"

#include <QLatin1String>

#include <limits>

namespace {

const QLatin1String sumKeyWord("SumKey=");
const QLatin1String testTimeWord("TestTime=");
const QLatin1String decodeTypeWord("AudioDecodeType=");
const QLatin1String compressedBufferSizeWord("AudioCompressedBufferSize=");
const QLatin1String offsetWord("Offset=");
const QLatin1String gainWord("Gain=");
const QLatin1String keyBlockWord("[key");

const QLatin1String msAdpcmName("MSADPCM");
const QLatin1String imaAdpcmName("IMADPCM");

// "TestTime=" takes at most this many characters of its value, in units of this many milliseconds.
constexpr int testTimeDigits = 4;
constexpr int testTimeUnitMs = 4;

const QLatin1String leftWord("Left");
const QLatin1String topWord("Top");
const QLatin1String rightWord("Right");
const QLatin1String bottomWord("Bottom");
const QLatin1String nameWord("name");
const QLatin1String codeWord("code");

// The word may stand anywhere in the line, so one line can pass several of these tests.
bool lineHas(const QString &line, QLatin1String word)
{
    return line.contains(word, Qt::CaseSensitive);
}

// Offset and gain are 16-bit: only the low 16 bits of the number count, read as a signed value.
short low16Bits(int value)
{
    // For example, 40000 becomes -25536 and 65535 becomes -1.
    return static_cast<short>(static_cast<quint16>(static_cast<quint32>(value) & 0xFFFFu));
}

} // namespace

int parseIniNumber(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    if (text.isEmpty())
        return 0;

    // The magnitude may reach 2^31 for the most negative value; one more digit past that is out of range.
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    qint64 magnitude = 0;
    for (const QChar c : text) {
        // One stray character voids the whole number: "12a" gives 0, not 12.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        magnitude = magnitude * 10 + (c.unicode() - '0');
        // Checked after each digit, so the magnitude is never more than ten times the limit plus 9
        // and cannot overflow 64 bits.
        if (magnitude > limit)
            return 0;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

QStringView iniLineValue(QStringView line)
{
    const int equals = line.indexOf(QLatin1Char('='));
    // The whole line then serves as the value, so "Left 12" parses as 0 because of its letters.
    if (equals < 0)
        return line;
    // Only the first equals sign splits the line: "name=A=B" yields "A=B".
    return line.mid(equals + 1);
}

RemoteIniReader::RemoteIniReader(const RemoteIniContents &contents, const RemoteIniCodec &codec)
    : result(contents), codecValues(codec)
{
}

bool RemoteIniReader::readLine(const QString &line)
{
    if (stopped)
        return false;
    // Inside a block each line counts, recognised or not, so a blank line uses up one of the
    // block's lines too.
    if (keyLinesLeft > 0) {
        readKeyLine(line);
        if (--keyLinesLeft == 0)
            closeKeyBlock();
    } else {
        readTopLevelLine(line);
    }
    // A top-level line is judged together with the key block it opened, so only when no block is open.
    if (keyLinesLeft == 0 && !wantsMoreLines())
        stopped = true;
    return !stopped;
}

void RemoteIniReader::finish()
{
    if (keyLinesLeft > 0) {
        keyLinesLeft = 0;
        closeKeyBlock();
    }
    stopped = true;
}

void RemoteIniReader::readTopLevelLine(const QString &line)
{
    const QStringView value = iniLineValue(line);
    if (lineHas(line, sumKeyWord))
        result.sumKey = parseIniNumber(value);
    // The cut comes before the trim, so leading blanks use up characters: "12345" gives 1234 * 4 =
    // 4936, while " 1234" gives 123 * 4 = 492.
    if (lineHas(line, testTimeWord))
        result.testTime = parseIniNumber(value.left(testTimeDigits).trimmed()) * testTimeUnitMs;
    // An unknown type name still marks the codec as available but leaves the earlier type in
    // place.
    if (lineHas(line, decodeTypeWord)) {
        codecValues.available = true;
        if (value.contains(msAdpcmName))
            codecValues.settings.audioDecodeType = MSADPCM;
        else if (value.contains(imaAdpcmName))
            codecValues.settings.audioDecodeType = IMADPCM;
    }
    if (lineHas(line, compressedBufferSizeWord)) {
        codecValues.available = true;
        codecValues.settings.audioCompressedBufferSize = parseIniNumber(value);
    }
    if (lineHas(line, offsetWord)) {
        codecValues.available = true;
        codecValues.settings.offset = low16Bits(parseIniNumber(value));
    }
    if (lineHas(line, gainWord)) {
        codecValues.available = true;
        codecValues.settings.gain = low16Bits(parseIniNumber(value));
    }
    // The heading is not counted itself; the block is the keyBlockLines lines after it.
    if (lineHas(line, keyBlockWord)) {
        openKey = KeyProfile();
        keyLinesLeft = keyBlockLines;
    }
}

void RemoteIniReader::readKeyLine(const QString &line)
{
    const QStringView value = iniLineValue(line);
    if (lineHas(line, leftWord))
        openKey.left = parseIniNumber(value);
    if (lineHas(line, topWord))
        openKey.top = parseIniNumber(value);
    if (lineHas(line, rightWord))
        openKey.right = parseIniNumber(value);
    if (lineHas(line, bottomWord))
        openKey.bottom = parseIniNumber(value);
    if (lineHas(line, nameWord))
        openKey.name = value.toString();
    if (lineHas(line, codeWord))
        openKey.code = parseIniNumber(value);
}

void RemoteIniReader::closeKeyBlock()
{
    result.keys.append(openKey);
    openKey = KeyProfile();
}

bool RemoteIniReader::wantsMoreLines() const
{
    const int keyCount = result.keys.size();
    if (keyCount >= maxRemoteIniKeys)
        return false;
    // With SumKey=3 reading stops once the third block closes, and lines after it are not read. A
    // sum of 0 or less never matches, so reading then runs to the end of the input or the key
    // limit.
    return !(keyCount >= 1 && keyCount == result.sumKey);
}

void readRemoteIni(const QByteArray &bytes, RemoteIniContents &contents, RemoteIniCodec &codec)
{
    RemoteIniReader reader(contents, codec);
    const int end = int(qMin<qint64>(bytes.size(), maxRemoteIniBytes));
    int lineStart = 0;
    while (lineStart < end) {
        int lineEnd = bytes.indexOf('\n', lineStart);
        // The last line may lack a newline, and a newline beyond the size limit does not count;
        // both end the line at the limit.
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        int textEnd = lineEnd;
        if (textEnd > lineStart && bytes.at(textEnd - 1) == '\r')
            --textEnd;
        const QString line = QString::fromUtf8(bytes.constData() + lineStart, textEnd - lineStart);
        if (!reader.readLine(line))
            break;
        lineStart = lineEnd + 1;
    }
    reader.finish();
    contents = reader.contents();
    codec = reader.codec();
}
