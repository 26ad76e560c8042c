/*
 * Gives each test a fresh SQLite file or PostgreSQL database and reads it back over a separate Qt
 * SQL connection. make() must succeed first: it only picks the target and registers the
 * connection, which db() opens at the first query. PostgreSQL databases share one server per
 * process, while SQLite files live in the object's own temporary folder.
 */
#include "testdatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

#include <memory>

PrivatePostgres *postgresServer()
{
    // A server that failed to start is kept too, so later calls report the same failure instead of
    // trying again.
    static std::unique_ptr<PrivatePostgres> server;
    if (!server)
        server = std::make_unique<PrivatePostgres>();
    return server.get();
}

bool TestDatabase::make(const QString &engine, QString &problem)
{
    // Qt keeps connections in a process-wide registry by name, and adding a name twice replaces
    // the earlier connection.
    connectionName = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
    if (engine == QLatin1String("sqlite")) {
        const QString path = folder.filePath(QStringLiteral("results.db"));
        target = path;
        raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        raw.setDatabaseName(path);
        // Wait up to 20 seconds for a lock another connection holds before failing as busy.
        raw.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=20000"));
    } else {
        PrivatePostgres *server = postgresServer();
        if (!server->running()) {
            problem = server->failure();
            return false;
        }
        const QString name = QStringLiteral("results_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (!server->createDatabase(name)) {
            problem = server->failure();
            return false;
        }
        target = server->url(name);
        raw = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        raw.setHostName(QStringLiteral("127.0.0.1"));
        raw.setPort(server->port());
        raw.setUserName(QString::fromLatin1(PrivatePostgres::SuperUser));
        raw.setDatabaseName(name);
    }
    return true;
}

TestDatabase::~TestDatabase()
{
    if (raw.isValid()) {
        raw.close();
        // removeDatabase() warns of a connection still in use while a QSqlDatabase refers to it,
        // so the member lets go first.
        raw = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName);
    }
}

QSqlDatabase &TestDatabase::db()
{
    if (!raw.isOpen())
        raw.open();
    return raw;
}

QVariant TestDatabase::value(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(db());
    query.prepare(statement);
    for (const QVariant &bound : values)
        query.addBindValue(bound);
    // A statement that selects no row ends here too, with an empty error text.
    if (!query.exec() || !query.next())
        return QStringLiteral("query failed: ") + query.lastError().text();
    return query.value(0);
}

QStringList TestDatabase::rows(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(db());
    query.prepare(statement);
    for (const QVariant &bound : values)
        query.addBindValue(bound);
    QStringList all;
    if (!query.exec())
        return {QStringLiteral("query failed: ") + query.lastError().text()};
    while (query.next()) {
        QStringList columns;
        // NULL is spelled out to differ from an empty string: 1, NULL, 'a' becomes "1|NULL|a".
        for (int c = 0; c < query.record().count(); ++c)
            columns << (query.value(c).isNull() ? QStringLiteral("NULL") : query.value(c).toString());
        all << columns.join(QLatin1Char('|'));
    }
    return all;
}

void addEngineRows()
{
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}
