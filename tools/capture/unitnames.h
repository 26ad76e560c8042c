#ifndef UNITNAMES_H
#define UNITNAMES_H

#include <QDateTime>
#include <QString>

// The unit's ID as it stands in a file name: letters, digits, '-', '_' and '.' as they are, any other
// character as %XX of its UTF-8 bytes ('%' too), so that two IDs never share a name and no ID can name a
// folder, a device or a hidden file. Cut to a length every system takes, with a hash of the whole ID.
QString unitFileTag(const QString &unit);

// `path` with "-<unit tag>-<yyyyMMdd-hhmmss>" before its extension (the last '.' of its file name, if any):
// "out/bench.html" for unit "SN 7" at 2024-03-07 14:05:09 is "out/bench-SN%207-20240307-140509.html".
// Unchanged when no unit is given. A `take` above 1 follows the time ("...-140509-2.html"): the run of the
// same unit within the same second that found the names of the takes before it used.
QString unitFileName(const QString &path, const QString &unit, const QDateTime &runStart, int take = 1);

#endif // UNITNAMES_H
