#ifndef RUNCHECKS_H
#define RUNCHECKS_H

#include "audio/codecsettings.h"
#include "captureoptions.h"
#include "remote/profilekey.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// What a run of rf4ce-capture needs before it opens the port, read and checked from the command line: the
// profile, the files named on it and the output folder. Nothing here creates or changes a file: a run that
// is refused leaves everything as it was.

struct RunSetup
{
    QString profileName;
    QString profileFolder;
    QVector<KeyProfile> profileKeys;
    bool customCodecAvailable = false;
    CodecSettings customCodec;

    // The files named on the command line, absolute, from where the user stood; empty when not named.
    QString tracePath;
    QString capturePath;
    QString pcapngPath;
    QString eventsPath;
    // The line capture --replay-capture converts.
    QString replayCapturePath;
    QString reportPath;
    QString junitPath;
    QString referencePath;
    QVector<int16_t> referenceSamples;

    // Where the recordings and their reports go, absolute. It may not exist yet: the run makes it once the
    // port is open.
    QString outFolder;
    // The folders of the named files that do not exist yet, absolute: the run makes them as it makes the
    // output folder ("reports/bench.html" on first use), and removes them again should the port not open.
    QStringList foldersToMake;
};

// Reads the profile (a name is looked up in `profilesFolder`) and the reference, and checks that the output
// folder and the files named can be written. False with one line in `error` that says what is wrong, for
// exit code 2.
bool checkRunSetup(const CaptureOptions &options, const QString &profilesFolder, RunSetup &setup, QString &error);

// Why a file named on the command line cannot be written, or empty when it can. Only a regular file is
// taken: a FIFO nobody reads would hang the run, a device is no record.
QString fileProblem(const QString &path);

// As fileProblem(), for a file that is replaced whole when the run ends: a new file is written beside it and
// takes its name, so its folder must take a new file too.
QString replacedFileProblem(const QString &path);

// The folders of `path` that do not exist yet, the outermost first; empty when it exists. Sets `problem`
// when the folder cannot be used or made.
QStringList missingFolders(const QString &path, QString &problem);

// The same file for two names, also when named two ways: a link, "./", another case where the file system
// ignores case, or a second hard link to an existing file. Neither needs to exist.
bool sameFile(const QString &first, const QString &second);

#endif // RUNCHECKS_H
