#ifndef RESULTSTARGET_H
#define RESULTSTARGET_H

#include <QString>

// Where results are stored: a SQLite file, or a PostgreSQL database named by a URL
//   postgresql://[user@][host][:port]/database[?option=value&...]
// (also postgres://). The URL never carries a password: libpq finds it as PostgreSQL users expect, in the
// password file (~/.pgpass, %APPDATA%\postgresql\pgpass.conf on Windows, or PGPASSFILE), the service file
// or the environment (PGPASSWORD). The options are a few of libpq's connection keywords, each checked: host
// (a socket folder), sslmode, sslrootcert, sslcert, sslkey, sslcrl, service and connect_timeout; any other
// is refused, as one may carry a secret or another keyword. TCP keepalives are always on.
struct ResultsTarget
{
    enum Kind { SqliteFile, PostgreSql };
    Kind kind = SqliteFile;
    QString path; // the SQLite file
    QString user;
    QString host;
    int port = -1;
    QString database;
    QString options; // libpq keywords, "key='value'" separated by ';' as Qt's driver takes them

    // How the target is named to people: the file, or the URL (which has no secret to hide).
    QString display;
};

// Reads TARGET as the programs take it. False with the reason in `error` for a URL that is not one, that
// holds a password, or an option it does not take; the reason never repeats a value of the URL.
bool parseResultsTarget(const QString &text, ResultsTarget &target, QString &error);

#endif // RESULTSTARGET_H
