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
#include <QSaveFile>

#include <algorithm>

namespace {

// A record is a few hundred lines; a file far larger is no record of ours.
constexpr qint64 MaximumRecordBytes = 64 * 1024 * 1024;

const QString SpoolSuffix = QStringLiteral(".jsonl");

// The spooled copy's name comes from the record's id, hashed since an id is data: spooling the same record
// twice leaves one copy.
QString spoolFileName(const QString &recordId)
{
    return QStringLiteral("record-") +
           QString::fromLatin1(
               QCryptographicHash::hash(recordId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32)) +
           SpoolSuffix;
}

bool isLink(const QString &path)
{
    return pathKind(path) == PathKind::Link;
}

bool spool(const QByteArray &text, const QString &recordId, const QString &spoolFolder, QString &spooledFile,
           QString &error)
{
    const QString problem = spoolFolderProblem(spoolFolder);
    if (!problem.isEmpty()) {
        error = problem;
        return false;
    }
    if (!QDir().mkpath(spoolFolder)) {
        error = QStringLiteral("the spool folder %1 cannot be made").arg(QDir::toNativeSeparators(spoolFolder));
        return false;
    }
    spooledFile = QDir(spoolFolder).absoluteFilePath(spoolFileName(recordId));
    if (isLink(spooledFile)) {
        error = QStringLiteral("%1 in the spool folder is a link").arg(QDir::toNativeSeparators(spooledFile));
        return false;
    }
    // Written whole beside its name and renamed, so that an upload never reads half a record.
    QSaveFile file(spooledFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(spooledFile), file.errorString());
        return false;
    }
    return true;
}

} // namespace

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

namespace {

UploadResult uploadWith(ResultsDatabase &database, const QString &spoolFolder)
{
    UploadResult result;
    result.reachable = true;
    const QStringList waiting = spooledRecords(spoolFolder);
    for (int i = 0; i < waiting.size(); ++i) {
        const QString &path = waiting[i];
        const QString name = QDir::toNativeSeparators(path);
        QByteArray text;
        QString error;
        OcpRecord record;
        if (isLink(path) || !readInputFile(path, MaximumRecordBytes, text, error) ||
            !parseOcpRecord(text, record, error)) {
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
        (outcome == ResultsDatabase::Stored ? result.stored : result.alreadyStored) += 1;
        // Another upload may have removed it first: the database holds it either way.
        QFile::remove(path);
    }
    return result;
}

} // namespace

UploadResult uploadSpooled(const QString &targetText, const QString &spoolFolder)
{
    UploadResult result;
    const QString problem = spoolFolderProblem(spoolFolder);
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
    if (!database.open(target, error)) {
        result.problems << error;
        return result;
    }
    return uploadWith(database, spoolFolder);
}

StoreResult storeRecord(const QString &targetText, const QString &recordFile, const QString &spoolFolder)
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
    ResultsDatabase database;
    ResultsDatabase::StoreOutcome outcome = ResultsDatabase::Failed;
    if (database.open(target, error))
        outcome = database.store(record, QFileInfo(recordFile).absoluteFilePath(), error);
    if (outcome == ResultsDatabase::Failed) {
        QString spoolError;
        if (!spool(text, record.recordId, spoolFolder, result.spooledFile, spoolError)) {
            result.message =
                QStringLiteral("The record %1 was not stored (%2) nor spooled: %3").arg(recordName, error, spoolError);
            return result;
        }
        result.outcome = StoreResult::Spooled;
        result.message = QStringLiteral("The results database is away (%1): the record of unit %2 waits in %3")
                             .arg(error, record.unitId, QDir::toNativeSeparators(result.spooledFile));
        return result;
    }
    result.outcome = outcome == ResultsDatabase::Stored ? StoreResult::Stored : StoreResult::AlreadyStored;
    result.message =
        outcome == ResultsDatabase::Stored
            ? QStringLiteral("The record of unit %1 is stored in %2").arg(record.unitId, database.display())
            : QStringLiteral("The record of unit %1 was in %2 already").arg(record.unitId, database.display());
    if (!spoolFolderProblem(spoolFolder).isEmpty() || !QFileInfo(spoolFolder).isDir())
        return result;
    const UploadResult upload = uploadWith(database, spoolFolder);
    result.uploadedFromSpool = upload.stored + upload.alreadyStored;
    if (result.uploadedFromSpool > 0)
        result.message += QStringLiteral("; %1 spooled before stored too").arg(result.uploadedFromSpool);
    if (upload.remaining > 0)
        result.message += QStringLiteral("; %1 still spooled").arg(upload.remaining);
    return result;
}
