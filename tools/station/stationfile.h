#ifndef STATIONFILE_H
#define STATIONFILE_H

#include "captureoptions.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

// The station file: what the bench engineer sets up once for rf4ce-station, an INI file read and checked
// whole before anything starts. A file that is wrong anywhere is refused with the line and the reason, and
// nothing of it is applied.
//
//   [station]                 name, profile, checks, reference, sentence, output, results, spool,
//                             unit_pattern, key_order, pairing_failure
//   [fixture1] .. [fixture4]  name, port
//
// `checks` holds rf4ce-capture's options for the checks and their limits, as its command line takes them
// (--pair-check 10 --key-test --key-timeout 20 ...); the options a station sets itself for each unit (the
// port, the unit, the files and where the record goes) are refused there.

// How many fixtures one station drives at most.
constexpr int MaxStationFixtures = 4;

struct StationFixture
{
    int number = 0; // 1 to 4, from its section's name
    QString name;
    QString port;
    int line = 0; // of its section, for what a later check finds wrong with it
};

struct StationSettings
{
    QString file; // the station file, as given
    QString name;
    QString profile;
    // The checks' options as written, and as rf4ce-capture read them.
    QString checks;
    QStringList checkArguments;
    QString reference;
    QString sentence;
    QString outputFolder;
    QString resultsTarget;
    QString spoolFolder;
    QString unitPattern;
    QRegularExpression unitExpression;
    // Keys asked for in the profile's order, a key out of turn named on screen; or any order.
    bool anyKeyOrder = false;
    // A unit that does not pair ends its check there (the default), or goes on to the next steps.
    bool stopWhenPairingFails = true;
    QVector<StationFixture> fixtures;
    // Where each setting was written, by its key ("station/profile", "fixture2/port").
    QHash<QString, int> lines;
};

// Reads `text` (the contents of `fileName`, which relative paths in it are taken against). False with one
// line in `error`: "FILE:LINE: reason", or "FILE: reason" for what no line holds (a setting missing).
bool parseStationText(const QByteArray &text, const QString &fileName, StationSettings &settings, QString &error);
bool readStationFile(const QString &fileName, StationSettings &settings, QString &error);

// The unit's run as rf4ce-capture's options take it: the checks, the fixture's port, the unit, who checks it,
// its folder of files, and where its record goes. `unitFolder` is the folder of this unit's files.
QStringList unitRunArguments(const StationSettings &settings, const StationFixture &fixture, const QString &unit,
                             const QString &operatorName, const QString &unitFolder);
// The same arguments read into options, for the unit's run; false with `error` as the parser says it.
bool unitRunOptions(const StationSettings &settings, const StationFixture &fixture, const QString &unit,
                    const QString &operatorName, const QString &unitFolder, CaptureOptions &options, QString &error);

// The spool folder in force: the one given, or "spool" in the output folder.
QString stationSpoolFolder(const StationSettings &settings);

// Whether a scanned ID is one the pattern takes: the whole ID must match.
bool unitIdAccepted(const StationSettings &settings, const QString &unit);

// The settings in force as "name: value" lines, for the window to show.
QStringList stationSettingsLines(const StationSettings &settings);

#endif // STATIONFILE_H
