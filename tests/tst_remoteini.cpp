/*
 * Checks the reader of remote profile text at three levels: a single number, the value part of a
 * line, and a whole file passed as bytes. Whole-file rows go through readContents, which starts
 * each read with a fresh codec, and describeKeys turns the resulting keys into one string to
 * compare. The carry-over test calls readRemoteIni itself, because it needs one codec to pass
 * through two reads. The tables also fix the results for odd input, so a change to line matching,
 * value parsing or stopping rules shows up as a failed row.
 */
#include "remote/remoteinireader.h"

#include <QRandomGenerator>
#include <QtTest>

#include <limits>

namespace {

// "name:code:left,top,right,bottom" per key, joined by " | ", so a row states a whole key list at once.
QString describeKeys(const QVector<KeyProfile> &keys)
{
    // An empty key list gives an empty string, while a key without a name still gives a part that
    // starts with a colon, so the two can't be confused.
    QStringList parts;
    for (const KeyProfile &key : keys) {
        parts << QStringLiteral("%1:%2:%3,%4,%5,%6")
                     .arg(key.name)
                     .arg(key.code)
                     .arg(key.left)
                     .arg(key.top)
                     .arg(key.right)
                     .arg(key.bottom);
    }
    return parts.join(QStringLiteral(" | "));
}

// Returns the contents and, if asked, copies out the codec. The codec is new on each call, so
// values from one table row can't leak into the next.
RemoteIniContents readContents(const QByteArray &text, RemoteIniCodec *codecOut = nullptr)
{
    RemoteIniContents contents;
    RemoteIniCodec codec;
    readRemoteIni(text, contents, codec);
    if (codecOut)
        *codecOut = codec;
    return contents;
}

} // namespace

// Goes from the smallest helper to whole files, so when a number or line row fails together with
// file rows, look at the helper first.
class TestRemoteIni : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void lineValue_data();
    void lineValue();
    void profileFields_data();
    void profileFields();
    void codecLines_data();
    void codecLines();
    void codecValuesCarryOverFromEarlierFiles();
    void hostileInputStaysBounded_data();
    void hostileInputStaysBounded();
};

// Text that is not entirely one decimal int, apart from blanks around it, gives 0. A caller can't
// tell such a failure from a real 0.
void TestRemoteIni::numbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("12") << "12" << 12;
    QTest::newRow("blank before and after") << " \t10  " << 10;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("minus sign") << "-42" << -42;
    QTest::newRow("0x1F") << "0x1F" << 0;
    QTest::newRow("trailing comment") << "10 ; left edge" << 0;
    QTest::newRow("250ms") << "250ms" << 0;
    QTest::newRow("letters") << "Power" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("blank inside") << "1 0" << 0;
    QTest::newRow("int max") << "2147483647" << std::numeric_limits<int>::max();
    // One past either end of the int range gives 0; the value neither wraps nor sticks at the
    // limit.
    QTest::newRow("int max + 1") << "2147483648" << 0;
    QTest::newRow("int min") << "-2147483648" << std::numeric_limits<int>::min();
    QTest::newRow("int min - 1") << "-2147483649" << 0;
    QTest::newRow("forty digits") << QString(40, QLatin1Char('9')) << 0;
    // The value is what must fit into an int, not the number of digits.
    QTest::newRow("leading zeros") << "000000000000000000000012" << 12;
    // These are Unicode digits for 1 and 2; only ASCII digits count.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2") << 0;
}

void TestRemoteIni::numbers()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(parseIniNumber(text), expected);
}

void TestRemoteIni::lineValue_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    QTest::newRow("after first equals") << "a=b=c"
                                        << "b=c";
    // Without an equals sign the line itself is the value, so a number field written this way
    // parses "Left 10" and ends up 0.
    QTest::newRow("no equals: whole line") << "Left 10"
                                           << "Left 10";
    // Blanks stay in the value. Number parsing drops them later, but a key name keeps them, as the
    // " Power" row of the profile table shows.
    QTest::newRow("kept untrimmed") << "name = Power "
                                    << " Power ";
    QTest::newRow("empty value") << "code="
                                 << "";
}

void TestRemoteIni::lineValue()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(iniLineValue(line).toString(), expected);
}

void TestRemoteIni::profileFields_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("sumKey");
    QTest::addColumn<int>("testTime");
    QTest::addColumn<QString>("keys");

    // Has exactly six lines after its header, the number a block takes, so whatever is appended to
    // it is read as top-level lines again.
    const QByteArray powerBlock = "[key1]\nname=Power\ncode=12\nLeft=10\nTop=20\nRight=50\nBottom=40\n";

    QTest::newRow("empty file") << QByteArray() << 0 << 200 << "";
    // 50 * 4 = 200 is also the value without any TestTime line, so this row alone doesn't show
    // that the line was read; the next values do.
    QTest::newRow("TestTime=50") << QByteArray("TestTime=50\n") << 0 << 200 << "";
    QTest::newRow("TestTime= 50") << QByteArray("TestTime= 50\n") << 0 << 200 << "";
    // Only four characters after the equals sign count, and the number is multiplied by 4: "1234"
    // gives 4936.
    QTest::newRow("TestTime=12345") << QByteArray("TestTime=12345\n") << 0 << 4936 << "";
    // The four characters are "250m", which is no number, so the result is 0 and not the default
    // 200.
    QTest::newRow("TestTime=250ms") << QByteArray("TestTime=250ms\n") << 0 << 0 << "";
    // Blanks use up the four characters: "   1" remains, giving 1 * 4 = 4.
    QTest::newRow("TestTime=   100") << QByteArray("TestTime=   100\n") << 0 << 4 << "";
    QTest::newRow("TestTime=-1") << QByteArray("TestTime=-1\n") << 0 << -4 << "";
    QTest::newRow("CR LF line ends") << QByteArray("SumKey=1\r\nTestTime=10\r\n[key]\r\nname=A\r\ncode=3\r\n") << 1
                                     << 40 << "A:3:0,0,0,0";
    QTest::newRow("block in any order") << QByteArray(
                                               "[key1]\nBottom=40\ncode=12\nRight=50\nname=Power\nTop=20\nLeft=10\n")
                                        << 0 << 200 << "Power:12:10,20,50,40";
    // Field words are looked for anywhere in a line. "name=Right" sets the name and also sets
    // right from the text "Right", which parses as 0 and replaces the earlier 50.
    QTest::newRow("name=Right after Right=50")
        << QByteArray("[key1]\nLeft=1\nTop=2\nRight=50\nBottom=4\ncode=5\nname=Right\n") << 0 << 200
        << "Right:5:1,2,0,4";
    QTest::newRow("name=Top Left") << QByteArray("[key]\nLeft=3\nTop=4\nname=Top Left\n") << 0 << 200
                                   << "Top Left:0:0,0,0,0";
    QTest::newRow("code=0x1F, Left = 10, name = Power")
        << QByteArray("[key]\ncode=0x1F\nLeft = 10\nname = Power\n") << 0 << 200 << " Power:0:10,0,0,0";
    // The block takes the six lines after its header whatever they hold. The comment line fills
    // the sixth place here, and a field without a line stays 0.
    QTest::newRow("missing Top line leaves top 0")
        << QByteArray("[key]\nname=A\ncode=1\nLeft=5\nRight=9\nBottom=7\n; no top\n") << 0 << 200 << "A:1:5,0,9,7";
    // The blank line counts as one of the six, so "Bottom=7" falls outside the block and is
    // ignored.
    QTest::newRow("blank line inside a block: last field read at top level")
        << QByteArray("[key]\nname=A\n\ncode=1\nLeft=5\nTop=6\nRight=9\nBottom=7\n") << 0 << 200 << "A:1:5,6,9,0";
    // SumKey, TestTime and the second header are used up as block lines, so the key count stays 0,
    // the time stays 200 and only one key results.
    QTest::newRow("block lines are not top-level lines")
        << QByteArray("[key]\nSumKey=1\nTestTime=1\n[key]\nname=A\ncode=1\nLeft=1\n") << 0 << 200 << "A:1:1,0,0,0";
    QTest::newRow("[Key1] opens no block") << QByteArray("[Key1]\nname=A\ncode=1\n") << 0 << 200 << "";
    QTest::newRow("[keyboard] opens a block")
        << QByteArray("[keyboard]\nname=A\ncode=1\n") << 0 << 200 << "A:1:0,0,0,0";
    QTest::newRow("truncated block at end of file") << QByteArray("[key]\nname=A") << 0 << 200 << "A:0:0,0,0,0";
    // A SumKey above 0 ends the reading once that many blocks are read, so the third block is
    // dropped.
    QTest::newRow("SumKey=2 before three blocks") << QByteArray("SumKey=2\n") + powerBlock + powerBlock + powerBlock
                                                  << 2 << 200 << "Power:12:10,20,50,40 | Power:12:10,20,50,40";
    QTest::newRow("nothing read after the SumKey-th block") << QByteArray("SumKey=1\n") + powerBlock + "TestTime=1\n"
                                                            << 1 << 200 << "Power:12:10,20,50,40";
    QTest::newRow("SumKey=0 reads every block") << QByteArray("SumKey=0\n") + powerBlock + powerBlock << 0 << 200
                                                << "Power:12:10,20,50,40 | Power:12:10,20,50,40";
    // Reading stops only when the key count equals SumKey. Five keys are already past 3, so the
    // reader goes on and TestTime gives 40. The chopped(3) removes the last " | ".
    QTest::newRow("SumKey=3 after five blocks reads to the end")
        << powerBlock + powerBlock + powerBlock + powerBlock + powerBlock + "SumKey=3\nTestTime=10\n"
        << 3 << 40 << QString(QStringLiteral("Power:12:10,20,50,40 | ").repeated(5)).chopped(3);
    // The comparison is made right after the SumKey line too: one key is already read, so TestTime
    // is never reached.
    QTest::newRow("SumKey line matching the key count stops at once") << powerBlock + "SumKey=1\nTestTime=10\n"
                                                                      << 1 << 200 << "Power:12:10,20,50,40";
    QTest::newRow("UTF-8 key name") << QByteArray("[key]\nname=Lautst\xc3\xa4rke +\ncode=4\n") << 0 << 200
                                    << QString::fromUtf8("Lautst\xc3\xa4rke +:4:0,0,0,0");
    // Rectangle values are stored as they are, without ordering or clamping. Only Bottom, which
    // doesn't fit into an int, becomes 0.
    QTest::newRow("extreme rectangle values")
        << QByteArray("[key]\nLeft=2147483647\nTop=-2147483648\nRight=-2147483648\nBottom=99999999999\n") << 0 << 200
        << ":0:2147483647,-2147483648,-2147483648,0";
}

void TestRemoteIni::profileFields()
{
    QFETCH(QByteArray, text);
    QFETCH(int, sumKey);
    QFETCH(int, testTime);
    QFETCH(QString, keys);

    const RemoteIniContents contents = readContents(text);
    QCOMPARE(contents.sumKey, sumKey);
    QCOMPARE(contents.testTime, testTime);
    QCOMPARE(describeKeys(contents.keys), keys);
}

void TestRemoteIni::codecLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("decodeType");
    QTest::addColumn<int>("compressedBufferSize");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("gain");

    // Decode type 0 is IMADPCM, and 1 is what a fresh codec starts with. The codec counts as
    // available only once a codec line has been read.
    QTest::newRow("no codec lines") << QByteArray("SumKey=0\n") << false << 1 << 0 << 0 << 0;
    QTest::newRow("all four") << QByteArray("AudioDecodeType=IMADPCM\nAudioCompressedBufferSize=103\n"
                                            "Offset=-5\nGain=3\n")
                              << true << 0 << 103 << -5 << 3;
    // The text names neither known type, so the type is left alone, but the line still makes the
    // codec available.
    QTest::newRow("AudioDecodeType=ADPCM keeps the type")
        << QByteArray("AudioDecodeType=ADPCM\n") << true << 1 << 0 << 0 << 0;
    QTest::newRow("MSADPCM wins over IMADPCM on one line")
        << QByteArray("AudioDecodeType=IMADPCM/MSADPCM\n") << true << 1 << 0 << 0 << 0;
    QTest::newRow("xOffset=5 acts as Offset") << QByteArray("xOffset=5\n") << true << 1 << 0 << 5 << 0;
    // Offset and gain are kept as signed 16-bit values: 65537 is 0x10001, whose low 16 bits are 1.
    // In the same way 32768 in the next row becomes -32768.
    QTest::newRow("Gain=65537 keeps low 16 bits") << QByteArray("Gain=65537\n") << true << 1 << 0 << 0 << 1;
    QTest::newRow("Offset=32768 reads negative") << QByteArray("Offset=32768\n") << true << 1 << 0 << -32768 << 0;
    QTest::newRow("Gain=-1") << QByteArray("Gain=-1\n") << true << 1 << 0 << 0 << -1;
    // Both words match, and both fields get the text after the first equals sign, "7 Gain=". That
    // is no number, so offset and gain are 0.
    QTest::newRow("one line acting twice") << QByteArray("Offset=7 Gain=\n") << true << 1 << 0 << 0 << 0;
    QTest::newRow("Gain after the SumKey-th block is never read")
        << QByteArray("SumKey=1\n[key]\nname=A\ncode=1\nLeft=1\nTop=1\nRight=2\nBottom=2\nGain=9\n") << false << 1 << 0
        << 0 << 0;
    // The Gain line is among the six lines the block takes, where only key fields are looked for.
    QTest::newRow("codec line inside a key block is not read")
        << QByteArray("[key]\nGain=9\n\n\n\n\n\n") << false << 1 << 0 << 0 << 0;
}

void TestRemoteIni::codecLines()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, available);
    QFETCH(int, decodeType);
    QFETCH(int, compressedBufferSize);
    QFETCH(int, offset);
    QFETCH(int, gain);

    RemoteIniCodec codec;
    readContents(text, &codec);
    QCOMPARE(codec.available, available);
    QCOMPARE(int(codec.settings.audioDecodeType), decodeType);
    QCOMPARE(codec.settings.audioCompressedBufferSize, compressedBufferSize);
    QCOMPARE(int(codec.settings.offset), offset);
    QCOMPARE(int(codec.settings.gain), gain);
}

// The codec is shared by both reads while the contents are separate. A second file replaces just
// the values it sets: the offset goes from 4 to 9, the gain stays 2, and the unknown type ADPCM
// leaves IMADPCM in place.
void TestRemoteIni::codecValuesCarryOverFromEarlierFiles()
{
    RemoteIniCodec codec;
    RemoteIniContents first;
    readRemoteIni("AudioDecodeType=IMADPCM\nOffset=4\nGain=2\n", first, codec);
    RemoteIniContents second;
    readRemoteIni("AudioDecodeType=ADPCM\nOffset=9\n", second, codec);

    QVERIFY(codec.available);
    QCOMPARE(codec.settings.audioDecodeType, IMADPCM);
    QCOMPARE(int(codec.settings.offset), 9);
    QCOMPARE(int(codec.settings.gain), 2);
}

// maxKeys is an upper limit, not an expected count, so these rows pass with fewer keys. What they
// ask is that the read ends and the list stays within bounds.
void TestRemoteIni::hostileInputStaysBounded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxKeys");

    QByteArray binary(64 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(20240611);
    for (char &byte : binary)
        byte = char(generator.bounded(256));
    QTest::newRow("random bytes") << binary << maxRemoteIniKeys;
    QTest::newRow("invalid UTF-8 name") << QByteArray("[key]\nname=\xff\xfe\xc3\n") << 1;
    // The length 24 must be given and kept in step with the text; without it the array would end
    // at the first NUL.
    QTest::newRow("NUL bytes in lines") << QByteArray("Sum\0Key=1\n[key]\nco\0de=1\n", 24) << 1;
    QTest::newRow("one line of 8 MiB") << QByteArray(8 * 1024 * 1024, 'x') + "\n[key]\nname=A\n" << 1;
    // Each header takes the next six lines, themselves headers, as its block, so seven lines make
    // one key. The five extra lines open one block more than the limit allows.
    QTest::newRow("more blocks than the key limit")
        << QByteArray("[key]\n").repeated(maxRemoteIniKeys * 7 + 5) << maxRemoteIniKeys;
    // One line that fills the limit exactly (millions of short lines would say the same, only far slower
    // in the checked builds): the key block after it is never read.
    QTest::newRow("bytes past the size limit are not read")
        << QByteArray(int(maxRemoteIniBytes) - 1, 'x') + "\n[key]\nname=A\n"
        << 0;
}

// Only the number of keys is compared; names and numbers read from such input are left open.
void TestRemoteIni::hostileInputStaysBounded()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxKeys);

    const RemoteIniContents contents = readContents(text);
    QVERIFY2(contents.keys.size() <= maxKeys, qPrintable(QString::number(contents.keys.size())));
}

// Parsing needs neither an event loop nor an application object, so none is created.
QTEST_APPLESS_MAIN(TestRemoteIni)
#include "tst_remoteini.moc"
