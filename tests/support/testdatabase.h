#ifndef TESTDATABASE_H
#define TESTDATABASE_H

#include "privatepostgres.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>

// The results suites' databases: a SQLite file or a database on the test process's private PostgreSQL
// server.

// The server of this test process, started on first use.
PrivatePostgres *postgresServer();

// A database to store into, made fresh for one test, with a plain connection of the test's own to read it
// back (not the store's code).
class TestDatabase
{
public:
    TestDatabase() = default;
    ~TestDatabase();
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;

    // `engine` is "sqlite" or "postgresql"; false with `problem` set when it cannot be made.
    bool make(const QString &engine, QString &problem);
    // The plain connection, opened on first use (after the store made the database).
    QSqlDatabase &db();
    // The one value `statement` selects, with `values` bound in order.
    QVariant value(const QString &statement, const QVariantList &values = {});
    // Every row `statement` selects, its columns joined by '|'.
    QStringList rows(const QString &statement, const QVariantList &values = {});

    QTemporaryDir folder;
    QString target;

private:
    QString connectionName;
    QSqlDatabase raw;
};

// The column "engine" of a data table, with a row for each: "sqlite" and "postgresql".
void addEngineRows();

#endif // TESTDATABASE_H
