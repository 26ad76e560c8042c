#ifndef RESULTSSPOOL_H
#define RESULTSSPOOL_H

#include "resultsdatabase.h"

#include <QString>
#include <QStringList>

#include <mutex>

// What a test program calls at the end of a unit: its record stored, or kept in a spool folder when the
// database is away (a server down or unreachable, a locked or full file, a schema this program cannot
// write, a database that does not answer in time) or refuses it, to be stored later by the next call or by
// `rf4ce-results upload`. A record is never stored twice: its id is unique in the database, so a record
// stored whose acknowledgement was lost, then spooled and uploaded, adds no second row.

// How long storeRecord() waits for the database, all told (connecting, storing, uploading what waits):
// when it has not answered by then, the record stays spooled and the program goes on.
constexpr int RecordStoreBoundMs = 15000;

// A SQLite file's turn in this program: whoever stores a record or looks up a unit's runs on a thread of its
// own takes it first, so that the program's own connections never wait for each other's locks (a writer
// that finds the file in use sleeps in steps of up to 100 ms before it tries again, and several threads at
// one file make that seconds). Held only for a SQLite target, whose every wait is bounded by its busy
// timeout; a server's target takes none (its server orders its clients, and one that never answers must
// not hold the others). Empty, the lock holds nothing.
std::unique_lock<std::mutex> takeResultsTurn(const QString &target);

struct StoreResult
{
    enum Outcome {
        Stored,        // stored now
        AlreadyStored, // its id was in the database already
        Spooled,       // the database is away or refused it: the record waits in the spool folder
        Failed,        // neither stored nor spooled (see message); the record file is left as it was
    };
    Outcome outcome = Failed;
    QString recordId;
    QString spooledFile; // where it waits, when spooled
    // One line for the run's output: what happened and, when spooled or failed, why.
    QString message;
    // Records that waited in the spool folder and were stored (or found stored) after this one.
    int uploadedFromSpool = 0;
};

// Stores the record in `recordFile` into `target` (a SQLite file, or a postgresql:// URL without a
// password). The record is put into `spoolFolder` (made when missing) first and taken out once the
// database holds it, so that a program ended while it stores (a signal, a power cut) leaves it spooled. On
// success, whatever else waits in `spoolFolder` is uploaded too. Whatever the database does, this returns
// within about `boundMs`. A record that cannot be read is not spooled: it could never be stored.
StoreResult storeRecord(const QString &target, const QString &recordFile, const QString &spoolFolder,
                        int boundMs = RecordStoreBoundMs);

struct UploadResult
{
    int stored = 0;
    int alreadyStored = 0;
    int remaining = 0;      // spooled records still waiting
    bool reachable = false; // the database could be opened
    QStringList problems;   // one line each: the database away, a spooled file that cannot be read or stored
};

// Stores every record waiting in `spoolFolder`, oldest first, removing each one the database holds. A
// record the database refuses is left with the reason in problems, and the next one is tried; when the
// database is away the rest is left for later. A file that is no record is left and named in problems. A
// record another program is storing at the moment (another upload, the run that spooled it) is left to it
// and not counted. `answerBoundMs` is the database's (ResultsDatabase::setAnswerBound).
UploadResult uploadSpooled(const QString &target, const QString &spoolFolder, int answerBoundMs = ResultsAnswerBoundMs);

// Why `folder` cannot be a spool folder (a link, a FIFO, a device, a file), or empty when it can; it may
// not exist yet.
QString spoolFolderProblem(const QString &folder);

// Why `target` can never take a record (not a file name nor a postgresql:// URL, a password in the URL, a
// results file that is a link, a FIFO or a device), or empty: for a program to check before a run, so that
// it refuses the run rather than spool what no upload could store. It does not connect.
QString resultsTargetProblem(const QString &target);

// The records waiting in `spoolFolder`, oldest first.
QStringList spooledRecords(const QString &spoolFolder);

#endif // RESULTSSPOOL_H
