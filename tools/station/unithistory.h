#ifndef UNITHISTORY_H
#define UNITHISTORY_H

#include "resultsdatabase.h"

#include <QObject>
#include <QString>

#include <memory>

// A unit's earlier runs as the scan screen says them: "First check of this unit", "Checked 2 times before;
// last: FAIL on 2024-05-02", or why they are not known. `error` is what the store said, empty when it
// answered.
QString unitHistoryLine(const QVector<RunRow> &runs, const QString &error);

// Looks a scanned unit's earlier runs up in the results store without holding the window: each lookup runs
// on a thread of its own with a connection of its own, and its answer is posted back to the thread this
// object lives on. A server that does not answer holds that thread alone, for as long as the results URL
// lets a connection wait; at most one lookup is under way at a time, so a stalled server never gathers
// threads.
class UnitHistoryLookup : public QObject
{
    Q_OBJECT

public:
    explicit UnitHistoryLookup(const QString &resultsTarget, QObject *parent = nullptr);
    // A lookup still under way is left to end by itself; its answer goes nowhere.
    ~UnitHistoryLookup() override;

    // Starts looking `unit` up; false, starting nothing, while the last lookup has not answered.
    bool lookUp(const QString &unit);
    bool waiting() const { return underWay; }

signals:
    // On this object's thread: the line for `unit`, as unitHistoryLine() says it.
    void answered(const QString &unit, const QString &line);

private:
    struct Shared;

    const QString target;
    std::shared_ptr<Shared> shared;
    bool underWay = false;
};

#endif // UNITHISTORY_H
