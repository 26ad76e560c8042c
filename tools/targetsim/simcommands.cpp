/*
 * Turns one line of text into a SimCommand, or into a false result with a message that says what
 * is wrong, and builds the texts that go with the commands. parseSimCommand() has the line cut
 * into words, picks a branch by the first word and lets the helpers for numbers, keys and voice
 * options check the rest and fill in the fields. Nothing is sent and no file is opened here: the
 * caller acts on the kind of the command. No state is kept between calls, and the key map passed
 * in is only read.
 */
#include "simcommands.h"

#include "voiceplan.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// Both limits are included. `value` is written only on success, so a default already in it
// survives a failed call. No message is set here: the caller words its own.
bool parseNumber(const QString &text, int minimum, int maximum, int &value)
{
    bool ok = false;
    // Base 0 goes by the prefix, as in C: 0x2d is 45, and a leading 0 means octal, so 010 is 8 and
    // 08 is refused. Empty text and numbers too large for an int clear `ok`.
    const int number = text.toInt(&ok, 0);
    if (!ok || number < minimum || number > maximum)
        return false;
    value = number;
    return true;
}

// Gives back false so that a caller can set the message and leave in one statement.
bool fail(QString &error, const QString &message)
{
    error = message;
    return false;
}

// Splits a line into words at blanks; a part in double quotes belongs to its word, blanks and all. Inside
// double quotes \" stands for a double quote and \\ for a backslash; any other backslash is itself, so
// that a Windows path needs no doubling.
bool splitWords(const QString &line, QStringList &words, QString &error)
{
    words.clear();
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // The backslash is dropped and the character after it taken as it is, with ++i stepping
        // over it so that an escaped quote does not end the quoted part. In "C:\dir" the backslash
        // stays, as d is not one of the two; a quoted path that ends in a backslash needs that
        // last one doubled.
        if (quoted && c == QLatin1Char('\\') && i + 1 < line.size() &&
            (line.at(i + 1) == QLatin1Char('"') || line.at(i + 1) == QLatin1Char('\\'))) {
            word += line.at(++i);
        } else if (c == QLatin1Char('"')) {
            // Marking the word as begun here is what makes "" an empty word instead of nothing. A
            // quote in the middle of a word only switches the mode: a"b c"d is the single word ab
            // cd.
            quoted = !quoted;
            inWord = true;
        } else if (c.isSpace() && !quoted) {
            // Asks inWord and not whether the word is empty: a run of blanks adds no words, but a
            // quoted empty word is kept.
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted)
        return fail(error, QStringLiteral("a double quote is not closed"));
    if (inWord)
        words << word;
    return true;
}

// A key given by its code, or by its name in the profile.
bool parseKey(const QString &word, const SimKeyMap &keys, int &code, QString &error)
{
    // A number in range is taken as a code before any name is looked up, so a key whose name is
    // itself such a number is reached by its code only.
    if (parseNumber(word, 0, 255, code))
        return true;
    // Tells a number out of range, such as 300, from a name, so that the message speaks of the
    // range and not of a missing key. The wider type also recognises numbers that do not fit an
    // int.
    bool number = false;
    word.toLongLong(&number, 0);
    if (number)
        return fail(error, QStringLiteral("key code must be a number from 0 to 255, not %1").arg(word));
    if (keys.isEmpty())
        return fail(error, QStringLiteral("'%1' is not a key code; to name keys, start the simulator with "
                                          "--profile NAME|DIR")
                               .arg(word));
    // Looked up into a local first, so that `code` is set only once the range has been checked.
    int named = 0;
    if (!keys.findCode(word, named))
        return fail(error, QStringLiteral("%1 has no key named '%2' (keys lists them)").arg(keys.profileName, word));
    // A profile may give a key a code outside one byte; naming such a key is refused here just as
    // typing its code is.
    if (named < 0 || named > 255)
        return fail(
            error,
            QStringLiteral("the key '%1' has the code %2, which a key report cannot carry").arg(word).arg(named));
    code = named;
    return true;
}

// Shared by the usage messages of key and press.
const char *const keyArgumentHint = "KEY is a code from 0 to 255 or a key name; quote a name with blanks";

// Handles one word after the file name, in lower case only. The options may come in any order, and
// a repeated one replaces the earlier value.
bool parseVoiceOption(const QString &word, VoiceOptions &options, QString &error)
{
    if (word == QLatin1String("fast")) {
        options.fast = true;
        return true;
    }
    // No equals sign gives -1 and an empty name, as in =5, gives 0; both are refused. Only the
    // first equals sign splits, so a second one stays in the value.
    const int equals = word.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return fail(error, QStringLiteral("unknown voice option '%1'").arg(word));
    const QString name = word.left(equals);
    const QString value = word.mid(equals + 1);
    if (name == QLatin1String("codec")) {
        if (value == QLatin1String("ima"))
            options.decodeType = 0;
        else if (value == QLatin1String("ms"))
            options.decodeType = 1;
        else
            return fail(error, QStringLiteral("codec must be ima or ms, not '%1'").arg(value));
        return true;
    }
    // One option that takes a number: `field` points into the caller's options, and both limits
    // are included.
    struct NumberOption
    {
        const char *name;
        int *field;
        int minimum;
        int maximum;
    };
    // The every-Nth options accept 0, which turns them off. block starts at 1, because 0 in
    // blockSize stands for the preset size and is had by leaving the option out.
    const NumberOption numbers[] = {
        {"block", &options.blockSize, 1, 65535},        {"payload", &options.payloadSize, 1, 255},
        {"drop", &options.dropEvery, 0, 1000000},       {"overflow", &options.overflowEvery, 0, 1000000},
        {"corrupt", &options.corruptEvery, 0, 1000000},
    };
    for (const NumberOption &option : numbers) {
        if (name == QLatin1String(option.name)) {
            // Writes straight into the options: drop=5 sets dropEvery to 5. On failure the field
            // keeps what it had.
            if (!parseNumber(value, option.minimum, option.maximum, *option.field))
                return fail(error, QStringLiteral("%1 must be a number from %2 to %3, not '%4'")
                                       .arg(name)
                                       .arg(option.minimum)
                                       .arg(option.maximum)
                                       .arg(value));
            return true;
        }
    }
    return fail(error, QStringLiteral("unknown voice option '%1'").arg(name));
}

} // namespace

bool parseSimCommand(const QString &line, SimCommand &command, QString &error, const SimKeyMap &keys)
{
    // A command object used again carries nothing over from the line before. After a false return
    // it may be partly filled, with its kind already set, so the caller must go by the result and
    // not by the kind.
    command = SimCommand();
    // '#' counts only as the first character after blanks. Further along it is an ordinary word:
    // 'key 45 3 # menu' has four arguments and gets the usage message.
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return true;
    QStringList words;
    if (!splitWords(trimmed, words, error))
        return false;
    // words.first() is there even for a line of just "", since the trimmed line is not empty and a
    // quoted empty word is kept. The command word may be in any case.
    const QString verb = words.first().toLower();
    const int arguments = words.size() - 1;

    if (verb == QLatin1String("key")) {
        if (arguments != 2)
            return fail(error, QStringLiteral("usage: key KEY FLAGS (%1)").arg(QLatin1String(keyArgumentHint)));
        // 'key 45 3' ends with keyCode 45 and keyFlags 3.
        command.kind = SimCommand::Key;
        if (!parseKey(words[1], keys, command.keyCode, error))
            return false;
        if (!parseNumber(words[2], 0, 255, command.keyFlags))
            return fail(error, QStringLiteral("key flags must be a number from 0 to 255, not %1").arg(words[2]));
        return true;
    }
    if (verb == QLatin1String("press")) {
        if (arguments < 1 || arguments > 2)
            return fail(error,
                        QStringLiteral("usage: press KEY [MILLISECONDS] (%1)").arg(QLatin1String(keyArgumentHint)));
        command.kind = SimCommand::Press;
        // The default must be in place before the optional word is read, as nothing sets it later:
        // 'press 12' keeps 200, 'press 12 500' replaces it. The longest time accepted is one hour,
        // and 0 is allowed.
        command.milliseconds = 200;
        if (!parseKey(words[1], keys, command.keyCode, error))
            return false;
        if (arguments == 2 && !parseNumber(words[2], 0, 3600000, command.milliseconds))
            return fail(error, QStringLiteral("press time must be a number of milliseconds"));
        return true;
    }
    if (verb == QLatin1String("raw")) {
        QStringList hexWords = words.mid(1);
        // badsum counts only as the last word; anywhere else it fails the hexadecimal check below.
        if (!hexWords.isEmpty() && hexWords.last() == QLatin1String("badsum")) {
            command.corruptChecksum = true;
            hexWords.removeLast();
        }
        // The digits may be grouped in any way: 'raw 00 1e 01 05' and 'raw 001e0105' give the same
        // four bytes.
        const QString hex = hexWords.join(QString());
        // Checked before the conversion because QByteArray::fromHex() skips characters that are
        // not hexadecimal, so a typing error would otherwise yield a different packet without a
        // word.
        if (hex.isEmpty() || hex.size() % 2 != 0 ||
            !QRegularExpression(QStringLiteral("^[0-9a-fA-F]+$")).match(hex).hasMatch())
            return fail(error, QStringLiteral("usage: raw HEXBYTES [badsum], e.g. raw 00 0a 04 03 00 00 2d"));
        command.kind = SimCommand::Raw;
        command.rawPacket = QByteArray::fromHex(hex.toLatin1());
        return true;
    }
    if (verb == QLatin1String("pause") || verb == QLatin1String("sleep")) {
        // The count is tested first, so words[1] is not touched when there is no argument.
        if (arguments != 1 || !parseNumber(words[1], 0, 3600000, command.milliseconds))
            return fail(error, QStringLiteral("usage: pause MILLISECONDS"));
        command.kind = SimCommand::Pause;
        return true;
    }
    if (verb == QLatin1String("wait")) {
        // The order must match SimCommand::Awaited, since the index is cast to it below: 'wait
        // pair' gives 1, which is PairRequest. A new word needs its value at the same place in the
        // enum.
        const QStringList awaited{QStringLiteral("tool"), QStringLiteral("pair"), QStringLiteral("identify")};
        const int index = arguments == 1 ? awaited.indexOf(words[1].toLower()) : -1;
        if (index < 0)
            return fail(error, QStringLiteral("usage: wait tool|pair|identify"));
        command.kind = SimCommand::Wait;
        command.awaited = static_cast<SimCommand::Awaited>(index);
        return true;
    }
    if (verb == QLatin1String("voice")) {
        // A quoted empty name is no file either.
        if (arguments < 1 || words[1].isEmpty())
            return fail(error, QStringLiteral("usage: voice FILE.wav [codec=ima|ms] [block=N] [payload=N] "
                                              "[drop=N] [overflow=N] [corrupt=N] [fast]"));
        // Only the file name is stored; wavBytes and wavSampleCount keep their defaults here.
        command.kind = SimCommand::Voice;
        command.wavFile = words[1];
        for (int i = 2; i < words.size(); ++i) {
            if (!parseVoiceOption(words[i], command.voice, error))
                return false;
        }
        // Checked after the loop because the limit depends on the codec, and codec= may come after
        // block= on the line. A block size of 0 means the preset and is let through.
        const int smallest = smallestBlockSize(command.voice.decodeType);
        if (command.voice.blockSize != 0 && command.voice.blockSize < smallest)
            return fail(error, QStringLiteral("block=%1 is too small for this codec: it must be at least %2")
                                   .arg(command.voice.blockSize)
                                   .arg(smallest));
        return true;
    }
    if (verb == QLatin1String("heartbeat")) {
        if (arguments != 2 || (words[1] != QLatin1String("target") && words[1] != QLatin1String("controller")))
            return fail(error, QStringLiteral("usage: heartbeat target|controller MILLISECONDS|off"));
        command.kind = SimCommand::Heartbeat;
        command.controllerHeartbeat = words[1] == QLatin1String("controller");
        // 'off' is the one way to get the interval 0 that turns the heartbeat off; a typed 0 is
        // below the minimum of 1 and is refused.
        if (words[2] == QLatin1String("off"))
            command.milliseconds = 0;
        else if (!parseNumber(words[2], 1, 3600000, command.milliseconds))
            return fail(error, QStringLiteral("heartbeat interval must be a number of milliseconds, or off"));
        return true;
    }
    if (verb == QLatin1String("quit") || verb == QLatin1String("exit")) {
        if (arguments != 0)
            return fail(error, QStringLiteral("usage: quit"));
        command.kind = SimCommand::Quit;
        return true;
    }
    if (verb == QLatin1String("help")) {
        if (arguments != 0)
            return fail(error, QStringLiteral("usage: help"));
        command.kind = SimCommand::Help;
        return true;
    }
    if (verb == QLatin1String("keys")) {
        if (arguments != 0)
            return fail(error, QStringLiteral("usage: keys"));
        // Without a profile the command is an error at parse time, so a Keys command comes out of
        // here only when there are keys to list.
        if (keys.isEmpty())
            return fail(error, QStringLiteral("no profile: start the simulator with --profile NAME|DIR to name keys"));
        command.kind = SimCommand::Keys;
        return true;
    }
    return fail(error, QStringLiteral("unknown command '%1' (help lists the commands)").arg(words.first()));
}

// With a name, code 12 and flags 3 give 'key 12 (ok) flags 3 sent'; a code that has no name, or no
// profile at all, leaves the brackets out.
QString keyReportSentLine(int keyCode, int keyFlags, const SimKeyMap &keys)
{
    const QString name = keys.nameOf(keyCode);
    if (name.isEmpty())
        return QStringLiteral("key %1 flags %2 sent").arg(keyCode).arg(keyFlags);
    return QStringLiteral("key %1 (%2) flags %3 sent").arg(keyCode).arg(name).arg(keyFlags);
}

QStringList keyListLines(const SimKeyMap &keys)
{
    QStringList lines{QStringLiteral("keys of %1 (code, name):").arg(keys.profileName)};
    for (const KeyProfile &key : keys.keys) {
        const QString label = keyLabel(key);
        // Codes are padded to five columns, right-aligned, so the names line up. Keys without a
        // name are listed too, as they can still be sent by code.
        lines << QStringLiteral("%1  %2").arg(key.code, 5).arg(label.isEmpty() ? QStringLiteral("(no name)") : label);
    }
    return lines;
}

QStringList duplicateKeyNameWarnings(const SimKeyMap &keys)
{
    QStringList warnings;
    // Names already dealt with. Each group of equal names is handled at its first key and skipped
    // at the others, so it gives one warning at most.
    QStringList named;
    for (int i = 0; i < keys.keys.size(); ++i) {
        const QString &name = keys.keys.at(i).name;
        if (name.isEmpty() || named.contains(name, Qt::CaseInsensitive))
            continue;
        named << name;
        QStringList codes;
        // Starting at i is enough: an earlier key of the same name would have put it in `named`.
        // So the first code is that of the first such key. With OK 12, Menu 7 and ok 40, the first
        // pass collects 12 and 40, and the third key is skipped.
        for (int j = i; j < keys.keys.size(); ++j) {
            if (keys.keys.at(j).name.compare(name, Qt::CaseInsensitive) == 0)
                codes << QString::number(keys.keys.at(j).code);
        }
        if (codes.size() > 1)
            warnings << QStringLiteral("%1 names %2 keys '%3' (codes %4): the name means code %5, the first")
                            .arg(keys.profileName)
                            .arg(codes.size())
                            .arg(name, codes.join(QStringLiteral(", ")), codes.first());
    }
    return warnings;
}

// Defaults, ranges and option names are written out by hand, so a change in the parser above has
// to be made here as well.
QString simCommandHelp()
{
    // Laid out for the manual page too: a line that ends with a colon heads a section, an indented word
    // followed by two blanks is an entry, and a line indented to the description column goes on with it.
    return QStringLiteral(
        "Commands (one per line, from standard input or a --script file; '#' starts a comment):\n"
        "  key KEY FLAGS         send a key report, e.g. 'key 45 3' (flags 3: press that releases itself,\n"
        "                        1: press, 0: release)\n"
        "  press KEY [MS]        press a key (flags 1) and release it (flags 0) MS milliseconds later\n"
        "                        (default 200), e.g. 'press 12 500'\n"
        "  keys                  list the key codes and names of the --profile remote\n"
        "  raw HEX... [badsum]   send a packet given in hexadecimal without its checksum, which is added;\n"
        "                        'badsum' sends a wrong one, e.g. 'raw 00 1e 01 05' or 'raw 00 00 00 badsum'\n"
        "  pause MS              wait before the next command, e.g. 'pause 1000'\n"
        "  wait tool|pair|identify\n"
        "                        wait until a tool has the line open (on a --port: at once), or for a pair\n"
        "                        or identify request of the tool that no earlier wait took (it may have\n"
        "                        come before), e.g. 'wait pair' then 'press OK' answers a pair request\n"
        "  voice FILE [OPTIONS]  send a recording of a 16-bit mono 16 kHz WAV file: voice start, the voice\n"
        "                        packets at the audio rate, voice end, e.g. 'voice hello.wav codec=ima';\n"
        "                        the OPTIONS of voice are listed below\n"
        "  heartbeat target|controller MS|off\n"
        "                        change a heartbeat interval, e.g. 'heartbeat controller 100'\n"
        "  help                  print this list\n"
        "  quit                  end the simulator at once, stopping a recording, replay, press or pause in\n"
        "                        progress and dropping the commands not yet run (in a --script: once the\n"
        "                        commands before it have run); the end of standard input does not end it\n"
        "\n"
        "Options of voice, after FILE:\n"
        "  codec=ima|ms          encoder (default ms: Microsoft ADPCM, 103-byte blocks; ima: 104-byte)\n"
        "  block=N               block size in bytes, larger than the header (8 for ms, 4 for ima)\n"
        "  payload=N             voice bytes per packet, 1 to 255 (default 32)\n"
        "  drop=N                leave out every Nth block\n"
        "  overflow=N            set the overflow flag on every Nth block\n"
        "  corrupt=N             send every Nth voice packet with a wrong checksum\n"
        "  fast                  send as fast as the line allows\n"
        "\n"
        "Keys and words:\n"
        "  KEY                   a key code from 0 to 255 or, with --profile, a key name of that remote in\n"
        "                        any case, e.g. 'press OK'\n"
        "  \"...\"                 a word in double quotes may hold blanks, e.g. 'key \"digit 5\" 1'; inside\n"
        "                        the quotes \\\" stands for a double quote and \\\\ for a backslash, e.g.\n"
        "                        'press \"say \\\"hi\\\"\"'\n"
        "\n"
        "Sending:\n"
        "  no tool               what is sent while no tool has the pseudo-terminal open is dropped, as a\n"
        "                        serial adapter drops it, and the command says 'not sent'\n"
        "  a slow tool           output leaves only as fast as the tool reads it: a recording or a replay\n"
        "                        waits for the line, and a command says 'sent' once its bytes have left\n");
}
