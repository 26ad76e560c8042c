#include "resultsspool.h"

#include "common/regularfile.h"

#include "inputfile.h"
#include "ocprecord.h"
#include "resultsdatabase.h"
#include "resultstarget.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A record is a few hundred lines; a file far larger is no record of ours.
constexpr qint64 MaximumRecordBytes = 64 * 1024 * 1024;

const QString SpoolSuffix = QStringLiteral(".jsonl");

QString hashHex(const QByteArray &bytes, int digits)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(digits));
}

// The spooled copy's name comes from the record's id and its text, hashed since both are data: spooling the
// same record twice leaves one copy, and a copy cut short and the whole record are both kept (the database
// keeps the whole one).
QString spoolFileName(const OcpRecord &record)
{
    return QStringLiteral("record-") + hashHex(record.recordId.toUtf8(), 32) + QLatin1Char('-') +
           hashHex(record.text, 16) + SpoolSuffix;
}

bool isLink(const QString &path)
{
    return pathKind(path) == PathKind::Link;
}

// Written whole beside its name and renamed, so that an upload never reads half a record. QSaveFile holds
// small writes back: a full disk shows only when they are flushed, which commit() does without telling.
bool writeWhole(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() && file.commit())
        return true;
    error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
    file.cancelWriting();
    return false;
}

// Where the record is spooled, with the folder made when missing; false with the reason when it cannot be.
bool spoolFileFor(const OcpRecord &record, const QString &spoolFolder, QString &spooledFile, bool &madeFolder,
                  QString &error)
{
    const QString problem = spoolFolderProblem(spoolFolder);
    if (!problem.isEmpty()) {
        error = problem;
        return false;
    }
    madeFolder = !QFileInfo::exists(spoolFolder);
    if (!QDir().mkpath(spoolFolder)) {
        error = QStringLiteral("the spool folder %1 cannot be made").arg(QDir::toNativeSeparators(spoolFolder));
        return false;
    }
    spooledFile = QDir(spoolFolder).absoluteFilePath(spoolFileName(record));
    if (isLink(spooledFile)) {
        error = QStringLiteral("%1 in the spool folder is a link").arg(QDir::toNativeSeparators(spooledFile));
        return false;
    }
    return true;
}

// A spooled record held by the one program that stores it now (an upload, or the run that spooled it while
// it stores it), which the others leave alone: so two uploads at once never both count one record. The
// claim of a program that has ended is taken over.
class SpoolClaim
{
public:
    explicit SpoolClaim(const QString &spooledFile) : file(spooledFile + QStringLiteral(".lock"))
    {
        // Stale only when its program has ended, however long a store takes.
        file.setStaleLockTime(0);
    }
    // False when another program holds it. A folder that takes no claim (read-only) is no one's to empty:
    // the record is stored but stays, and is said to stay.
    bool take() { return file.tryLock(0) || file.error() != QLockFile::LockFailedError; }

private:
    QLockFile file;
};

// Stores what waits in the spool folder, oldest first, until `stopped` says to stop.
UploadResult uploadWith(ResultsDatabase &database, const QString &spoolFolder,
                        const std::function<bool()> &stopped = nullptr)
{
    UploadResult result;
    result.reachable = true;
    const QStringList waiting = spooledRecords(spoolFolder);
    for (int i = 0; i < waiting.size(); ++i) {
        if (stopped && stopped()) {
            result.remaining += waiting.size() - i;
            return result;
        }
        const QString &path = waiting[i];
        const QString name = QDir::toNativeSeparators(path);
        // Another program stores it now, and says how that went.
        SpoolClaim claim(path);
        if (!claim.take())
            continue;
        QByteArray text;
        QString error;
        OcpRecord record;
        if (isLink(path) || !readInputFile(path, MaximumRecordBytes, text, error) ||
            !parseOcpRecord(text, record, error)) {
            // Gone meanwhile: another program stored it.
            if (!isLink(path) && !QFileInfo::exists(path))
                continue;
            if (error.isEmpty())
                error = QStringLiteral("it is a link");
            result.problems << QStringLiteral("%1 is left in the spool folder: %2").arg(name, error);
            ++result.remaining;
            continue;
        }
        const ResultsDatabase::StoreOutcome outcome = database.store(record, path, error);
        if (outcome == ResultsDatabase::Failed) {
            result.problems << QStringLiteral("%1 stays spooled: %2").arg(name, error);
            result.remaining += waiting.size() - i;
            return result;
        }
        if (outcome == ResultsDatabase::Refused) {
            // This record's own: the ones behind it may well be stored.
            result.problems << QStringLiteral("%1 stays spooled: %2").arg(name, error);
            ++result.remaining;
            continue;
        }
        (outcome == ResultsDatabase::Stored ? result.stored : result.alreadyStored) += 1;
        QFile spooled(path);
        if (!spooled.remove() && spooled.exists()) {
            result.problems
                << QStringLiteral("%1 is stored but stays in the spool folder: %2").arg(name, spooled.errorString());
            ++result.remaining;
        }
    }
    return result;
}

// One record's store on a thread of its own, so that a database that never answers cannot hold the
// program: storeRecord() waits for it only so long, then goes on without it (the record stays spooled).
struct StoreJob
{
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;  // the record's own outcome is known
    bool finished = false;  // done with the database
    bool abandoned = false; // storeRecord() went on without it: it leaves the spool folder as it is
    ResultsDatabase::StoreOutcome outcome = ResultsDatabase::Failed;
    QString error;
    UploadResult upload;
};

void runStoreJob(const std::shared_ptr<StoreJob> &job, const ResultsTarget &target, int answerBoundMs,
                 const OcpRecord &record, const QString &source, const QString &spoolFolder,
                 const QString &spooledFirst)
{
    ResultsDatabase database;
    database.setAnswerBound(answerBoundMs);
    QString error;
    ResultsDatabase::StoreOutcome outcome = ResultsDatabase::Failed;
    if (database.open(target, error))
        outcome = database.store(record, source, error);
    const bool held = outcome == ResultsDatabase::Stored || outcome == ResultsDatabase::AlreadyStored;
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->outcome = outcome;
        job->error = error;
        job->answered = true;
        // The database holds it: the copy kept in case it would not is not needed.
        if (held && !job->abandoned && !spooledFirst.isEmpty())
            QFile::remove(spooledFirst);
    }
    job->changed.notify_all();
    if (held && spoolFolderProblem(spoolFolder).isEmpty() && !spooledRecords(spoolFolder).isEmpty()) {
        const UploadResult upload = uploadWith(database, spoolFolder, [&job] {
            const std::lock_guard<std::mutex> lock(job->mutex);
            return job->abandoned;
        });
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->upload = upload;
    }
    {
        const std::lock_guard<std::mutex> lock(job->mutex);
        job->finished = true;
    }
    job->changed.notify_all();
}

} // namespace

std::unique_lock<std::mutex> takeResultsTurn(const QString &targetText)
{
    static std::mutex turn;
    ResultsTarget target;
    QString error;
    if (!parseResultsTarget(targetText, target, error) || target.kind != ResultsTarget::SqliteFile)
        return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(turn);
}

QString spoolFolderProblem(const QString &folder)
{
    const QFileInfo info(folder);
    const QString name = QDir::toNativeSeparators(folder);
    if (isLink(folder))
        return QStringLiteral("the spool folder %1 is a link: name the folder itself").arg(name);
    if (info.exists() && !info.isDir())
        return QStringLiteral("the spool folder %1 is not a folder").arg(name);
    return QString();
}

QString resultsTargetProblem(const QString &targetText)
{
    ResultsTarget target;
    QString error;
    if (!parseResultsTarget(targetText, target, error))
        return error;
    return target.kind == ResultsTarget::SqliteFile ? resultsFileProblem(target.path) : QString();
}

QStringList spooledRecords(const QString &spoolFolder)
{
    QFileInfoList entries =
        QDir(spoolFolder).entryInfoList({QStringLiteral("*") + SpoolSuffix}, QDir::Files | QDir::System);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        if (a.lastModified() != b.lastModified())
            return a.lastModified() < b.lastModified();
        return a.fileName() < b.fileName();
    });
    QStringList paths;
    for (const QFileInfo &entry : entries)
        paths << entry.absoluteFilePath();
    return paths;
}

UploadResult uploadSpooled(const QString &targetText, const QString &spoolFolder, int answerBoundMs)
{
    UploadResult result;
    QString problem = spoolFolderProblem(spoolFolder);
    if (problem.isEmpty() && !QFileInfo(spoolFolder).isDir())
        problem = QStringLiteral("the spool folder %1 does not exist").arg(QDir::toNativeSeparators(spoolFolder));
    if (!problem.isEmpty()) {
        result.problems << problem;
        return result;
    }
    result.remaining = spooledRecords(spoolFolder).size();
    ResultsTarget target;
    QString error;
    if (!parseResultsTarget(targetText, target, error)) {
        result.problems << error;
        return result;
    }
    ResultsDatabase database;
    database.setAnswerBound(answerBoundMs);
    if (!database.open(target, error)) {
        result.problems << error;
        return result;
    }
    return uploadWith(database, spoolFolder);
}

StoreResult storeRecord(const QString &targetText, const QString &recordFile, const QString &spoolFolder, int boundMs)
{
    StoreResult result;
    const QString recordName = QDir::toNativeSeparators(recordFile);
    QByteArray text;
    QString error;
    OcpRecord record;
    if (!readInputFile(recordFile, MaximumRecordBytes, text, error) || !parseOcpRecord(text, record, error)) {
        result.message = QStringLiteral("The record %1 was not stored: %2").arg(recordName, error);
        return result;
    }
    result.recordId = record.recordId;

    ResultsTarget target;
    if (!parseResultsTarget(targetText, target, error)) {
        // A target that can never work is the run's mistake, not the database's absence: nothing to retry.
        result.message = QStringLiteral("The record %1 was not stored: %2").arg(recordName, error);
        return result;
    }
    // Spooled first: should the program end while the database takes it, it is there to be uploaded. It is
    // this program's to store until it returns: an upload of another program leaves it alone till then.
    QString spooledFile, spoolError;
    bool madeFolder = false;
    std::unique_ptr<SpoolClaim> claim;
    bool spooled = spoolFileFor(record, spoolFolder, spooledFile, madeFolder, spoolError);
    if (spooled) {
        claim = std::make_unique<SpoolClaim>(spooledFile);
        // Claimed by another: the same record, spooled before, which that program stores now.
        if (claim->take())
            spooled = writeWhole(spooledFile, record.text, spoolError);
    }

    const auto job = std::make_shared<StoreJob>();
    std::thread worker(runStoreJob, job, target, std::min(ResultsAnswerBoundMs, boundMs), record,
                       QFileInfo(recordFile).absoluteFilePath(), spoolFolder, spooled ? spooledFile : QString());
    std::unique_lock<std::mutex> lock(job->mutex);
    const bool finished =
        job->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&job] { return job->finished; });
    // Not finished: it may still be waiting for an answer that never comes. It keeps the job and its own
    // connection, and leaves the spool folder alone.
    job->abandoned = !finished;
    const bool answered = job->answered;
    const ResultsDatabase::StoreOutcome outcome = answered ? job->outcome : ResultsDatabase::Failed;
    error =
        answered ? job->error : QStringLiteral("it did not answer within %1 s").arg(QString::number(boundMs / 1000.0));
    const UploadResult upload = job->upload;
    lock.unlock();
    if (finished)
        worker.join();
    else
        worker.detach();
    claim.reset();

    if (outcome == ResultsDatabase::Failed || outcome == ResultsDatabase::Refused) {
        if (!spooled) {
            result.message =
                QStringLiteral("The record %1 was not stored (%2) nor spooled: %3").arg(recordName, error, spoolError);
            return result;
        }
        result.outcome = StoreResult::Spooled;
        result.spooledFile = spooledFile;
        const QString waiting = outcome == ResultsDatabase::Refused
                                    ? QStringLiteral("The results database refused the record (%1): the record of "
                                                     "unit %2 waits in %3")
                                    : QStringLiteral("The results database is away (%1): the record of unit %2 "
                                                     "waits in %3");
        result.message = waiting.arg(error, record.unitId, QDir::toNativeSeparators(spooledFile));
        return result;
    }
    if (finished && madeFolder)
        QDir().rmdir(spoolFolder); // when empty: nothing needed spooling
    result.outcome = outcome == ResultsDatabase::Stored ? StoreResult::Stored : StoreResult::AlreadyStored;
    result.message = outcome == ResultsDatabase::Stored
                         ? QStringLiteral("The record of unit %1 is stored in %2").arg(record.unitId, target.display)
                         : QStringLiteral("The record of unit %1 was in %2 already").arg(record.unitId, target.display);
    result.uploadedFromSpool = upload.stored + upload.alreadyStored;
    if (result.uploadedFromSpool > 0)
        result.message += QStringLiteral("; %1 spooled before stored too").arg(result.uploadedFromSpool);
    const int remaining = finished ? upload.remaining : spooledRecords(spoolFolder).size();
    if (remaining > 0)
        result.message += QStringLiteral("; %1 still spooled").arg(remaining);
    return result;
}
