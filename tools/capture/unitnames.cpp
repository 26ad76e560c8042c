#include "unitnames.h"

#include "common/timestamps.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace {

// Far below the 255 bytes a file name may have, leaving room for the name it is put into.
constexpr int LongestTag = 80;

bool keptAsIs(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

} // namespace

QString unitFileTag(const QString &unit)
{
    const QByteArray bytes = unit.toUtf8();
    QString tag;
    for (const char c : bytes) {
        if (keptAsIs(c))
            tag += QLatin1Char(c);
        else
            tag += QStringLiteral("%%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0')).toUpper();
    }
    // A tag of dots alone would read as a folder of its own to a person, if not to the system.
    if (!tag.isEmpty() && tag.count(QLatin1Char('.')) == tag.size())
        tag.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    if (tag.size() <= LongestTag)
        return tag;
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
    QString head = tag.left(LongestTag - hash.size() - 1);
    // Not through the middle of a %XX.
    const int percent = head.lastIndexOf(QLatin1Char('%'));
    if (percent >= 0 && percent > head.size() - 3)
        head.truncate(percent);
    return head + QLatin1Char('~') + hash;
}

QString unitFileName(const QString &path, const QString &unit, const QDateTime &runStart, int take)
{
    if (unit.isEmpty() || path.isEmpty())
        return path;
    const int nameStart = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    int dot = path.lastIndexOf(QLatin1Char('.'));
    // No extension: a dot in a folder's name or at the start of the file's name (".trace") is none.
    if (dot <= nameStart)
        dot = path.size();
    QString suffix = QStringLiteral("-%1-%2").arg(unitFileTag(unit), unitFileTimeStamp(runStart));
    if (take > 1)
        suffix += QStringLiteral("-%1").arg(take);
    return path.left(dot) + suffix + path.mid(dot);
}
