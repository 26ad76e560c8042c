/*
 * Turns the text given as a results target into either an absolute SQLite path or the separate
 * fields of a PostgreSQL connection, without touching the file or the network. Text with no
 * postgres scheme becomes a path at once; a URL goes through QUrl, and its query items are then
 * checked one by one and joined into a single option string. The target is reset on entry and
 * filled along the way, so its fields can be relied on only when the result is true.
 */
#include "resultstarget.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString PasswordRefusal = QStringLiteral(
    "a results URL takes no password (it would show in process lists and logs): put it in the PostgreSQL "
    "password file (~/.pgpass, or PGPASSFILE), a service file or PGPASSWORD");

} // namespace

bool parseResultsTarget(const QString &text, ResultsTarget &target, QString &error)
{
    target = ResultsTarget();
    if (text.isEmpty()) {
        error = QStringLiteral("no results target given");
        return false;
    }
    const bool isUrl = text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
                       text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
    if (!isUrl) {
        if (text.contains(QLatin1String("://"))) {
            error = QStringLiteral("'%1' is neither a file nor a postgresql:// URL").arg(text);
            return false;
        }
        target.kind = ResultsTarget::SqliteFile;
        // Made absolute here, so a later change of working folder does not move the file:
        // results.db given in /data becomes /data/results.db.
        target.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
        target.display = QDir::toNativeSeparators(target.path);
        return true;
    }

    const QUrl url(text, QUrl::StrictMode);
    // The colon test also catches user:@host, where password() is empty.
    if (!url.password().isEmpty() || url.userInfo().contains(QLatin1Char(':'))) {
        error = PasswordRefusal;
        return false;
    }
    if (!url.isValid()) {
        error = QStringLiteral("'%1' is not a valid postgresql:// URL: %2").arg(text, url.errorString());
        return false;
    }
    target.kind = ResultsTarget::PostgreSql;
    target.user = url.userName();
    target.host = url.host();
    target.port = url.port(-1);
    // Drops the leading slash: /results gives results, while /a/b leaves a/b, which the slash test
    // below refuses.
    target.database = url.path().mid(1);
    // A service names its database in the service file.
    const bool service = QUrlQuery(url).hasQueryItem(QStringLiteral("service"));
    if ((target.database.isEmpty() && !service) || target.database.contains(QLatin1Char('/'))) {
        error = QStringLiteral("'%1' names no database: postgresql://user@host:port/database").arg(text);
        return false;
    }
    QStringList options;
    bool timeoutGiven = false;
    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("password")) {
            error = PasswordRefusal;
            return false;
        }
        // Qt's driver splits its options at ';' and libpq its keywords at blanks: neither may hide in a value.
        if (!keyword.match(item.first).hasMatch() || item.second.contains(QLatin1Char(';')) ||
            item.second.contains(QLatin1Char(' ')) || item.second.contains(QLatin1Char('\'')) ||
            item.second.contains(QLatin1Char('\\'))) {
            error = QStringLiteral("the option '%1' of '%2' cannot be handed to PostgreSQL").arg(item.first, text);
            return false;
        }
        // This replaces the host of the URL's authority, which cannot hold a folder path, and
        // stays out of the options.
        if (item.first == QLatin1String("host")) {
            target.host = item.second;
            continue;
        }
        timeoutGiven = timeoutGiven || item.first == QLatin1String("connect_timeout");
        options << item.first + QLatin1Char('=') + item.second;
    }
    // A server that does not answer (a network gone) must not hold a run for minutes.
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=10");
    // With sslmode=require alone in the URL this gives sslmode=require;connect_timeout=10.
    target.options = options.join(QLatin1Char(';'));
    target.display = url.toString(QUrl::RemovePassword);
    return true;
}
