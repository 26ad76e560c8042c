#include "unithistory.h"

#include "resultsspool.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

QString unitHistoryLine(const QVector<RunRow> &runs, const QString &error)
{
    if (!error.isEmpty())
        return QStringLiteral("Earlier runs unknown: %1").arg(error);
    if (runs.isEmpty())
        return QStringLiteral("First check of this unit");
    const RunRow &last = runs.last();
    return QStringLiteral("Checked %1 time%2 before; last: %3 on %4")
        .arg(runs.size())
        .arg(runs.size() == 1 ? QString() : QStringLiteral("s"))
        .arg(last.result, last.day);
}

// What a lookup's thread and the object that started it share: whether the object is still there to be told.
struct UnitHistoryLookup::Shared
{
    std::mutex mutex;
    bool abandoned = false;
};

UnitHistoryLookup::UnitHistoryLookup(const QString &resultsTarget, QObject *parent)
    : QObject(parent), target(resultsTarget), shared(std::make_shared<Shared>())
{
}

UnitHistoryLookup::~UnitHistoryLookup()
{
    // Under the lock: a thread that answers now has posted its answer before this object goes, and Qt drops
    // what was posted to an object it deletes.
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->abandoned = true;
}

bool UnitHistoryLookup::lookUp(const QString &unit)
{
    if (underWay)
        return false;
    underWay = true;
    std::thread([shared = shared, targetText = target, unit, receiver = this] {
        QString line;
        {
            const std::unique_lock<std::mutex> turn = takeResultsTurn(targetText);
            ResultsTarget parsed;
            QString error;
            ResultsDatabase database;
            QVector<RunRow> runs;
            if (parseResultsTarget(targetText, parsed, error) && database.open(parsed, error))
                runs = database.unitRuns(unit, error);
            line = unitHistoryLine(runs, error);
        }
        const std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->abandoned)
            return;
        QMetaObject::invokeMethod(
            receiver,
            [receiver, unit, line] {
                receiver->underWay = false;
                emit receiver->answered(unit, line);
            },
            Qt::QueuedConnection);
    }).detach();
    return true;
}
