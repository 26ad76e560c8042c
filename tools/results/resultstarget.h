#ifndef RESULTSTARGET_H
#define RESULTSTARGET_H

#include <QString>

// Where results are stored: a SQLite file, or a PostgreSQL database named by a URL
//   postgresql://[user@][host][:port]/database[?option=value&...]
// (also postgres://). The URL never carries a password: libpq finds it as PostgreSQL users expect, in the
// password file (~/.pgpass, %APPDATA%\postgresql\pgpass.conf on Windows, or PGPASSFILE), the service file
// or the environment (PGPASSWORD). Options are libpq's connection keywords (host for a socket folder,
// sslmode, service, connect_timeout, ...), handed over as they are.
struct ResultsTarget
{
    enum Kind { SqliteFile, PostgreSql };
    Kind kind = SqliteFile;
    QString path; // the SQLite file
    QString user;
    QString host;
    int port = -1;
    QString database;
    QString options; // libpq keywords, "key=value" separated by ';' as Qt's driver takes them

    // How the target is named to people: the file, or the URL (which has no secret to hide).
    QString display;
};

// Reads TARGET as the programs take it. False with the reason in `error` for a URL that is not one, or that
// holds a password.
bool parseResultsTarget(const QString &text, ResultsTarget &target, QString &error);

#endif // RESULTSTARGET_H
