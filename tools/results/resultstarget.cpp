#include "resultstarget.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString PasswordRefusal = QStringLiteral(
    "a results URL takes no password (it would show in process lists and logs): put it in the PostgreSQL "
    "password file (~/.pgpass, or PGPASSFILE), a service file or PGPASSWORD");

// The connection settings a results URL takes, each with what its value may be. Anything else is refused:
// libpq has keywords that carry a secret (sslpassword) or change where a password comes from.
enum class ValueKind { Folder, SslMode, File, Service, Seconds };
struct Setting
{
    const char *name;
    ValueKind kind;
};
const Setting Settings[] = {
    {"host", ValueKind::Folder},      {"sslmode", ValueKind::SslMode},
    {"sslrootcert", ValueKind::File}, {"sslcert", ValueKind::File},
    {"sslkey", ValueKind::File},      {"sslcrl", ValueKind::File},
    {"service", ValueKind::Service},  {"connect_timeout", ValueKind::Seconds},
};

// How long a connection may take unless the URL says: a server that does not answer (a network gone) must
// not hold a run for long.
constexpr int DefaultConnectSeconds = 10;
constexpr int LongestConnectSeconds = 600;

// A connection whose peer has gone silent is noticed within about 11 s (5 s idle, then 3 probes 2 s apart),
// even while waiting for an answer.
const QStringList KeepaliveOptions = {QStringLiteral("keepalives='1'"), QStringLiteral("keepalives_idle='5'"),
                                      QStringLiteral("keepalives_interval='2'"),
                                      QStringLiteral("keepalives_count='3'")};

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Why `value` cannot be the setting's, or empty. The value is never part of the answer: it may be a secret
// put in the wrong place.
QString valueProblem(ValueKind kind, const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("takes a value");
    // Qt's driver splits its options at ';', and libpq its keywords at white space: a control character or
    // ';' could start another setting.
    if (hasControlCharacter(value) || value.contains(QLatin1Char(';')))
        return QStringLiteral("takes no control character or ';'");
    switch (kind) {
    case ValueKind::Folder:
    case ValueKind::File:
        return QString();
    case ValueKind::SslMode: {
        static const QStringList modes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                                          QStringLiteral("prefer"),    QStringLiteral("require"),
                                          QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
        return modes.contains(value) ? QString() : QStringLiteral("takes one of ") + modes.join(QStringLiteral(", "));
    }
    case ValueKind::Service: {
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_.-]+$"));
        return name.match(value).hasMatch() ? QString()
                                            : QStringLiteral("takes a name of letters, digits, '_', '.', '-'");
    }
    case ValueKind::Seconds: {
        bool number = false;
        const int seconds = value.toInt(&number);
        return number && seconds >= 1 && seconds <= LongestConnectSeconds && value == QString::number(seconds)
                   ? QString()
                   : QStringLiteral("takes whole seconds from 1 to %1").arg(LongestConnectSeconds);
    }
    }
    return QString();
}

// A libpq keyword's value in quotes, so that nothing in it is read as another keyword.
QString quotedValue(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

const QString SettingsList = QStringLiteral("host, sslmode, sslrootcert, sslcert, sslkey, sslcrl, service, "
                                            "connect_timeout");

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
        target.path = QDir::cleanPath(QDir::current().absoluteFilePath(text));
        target.display = QDir::toNativeSeparators(target.path);
        return true;
    }

    // Messages name the URL's parts, never repeat it: a secret may be in it where it does not belong.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.password().isEmpty() || url.userInfo().contains(QLatin1Char(':'))) {
        error = PasswordRefusal;
        return false;
    }
    if (!url.isValid()) {
        error = QStringLiteral("the results target is not a valid postgresql:// URL: %1")
                    .arg(url.errorString().section(QLatin1String("; source was"), 0, 0));
        return false;
    }
    if (url.hasFragment() || hasControlCharacter(url.userName()) || hasControlCharacter(url.host()) ||
        hasControlCharacter(url.path())) {
        error = QStringLiteral("the results URL takes postgresql://user@host:port/database?option=value, and "
                               "no control character");
        return false;
    }
    target.kind = ResultsTarget::PostgreSql;
    target.user = url.userName();
    target.host = url.host();
    target.port = url.port(-1);
    target.database = url.path().mid(1);

    QStringList options;
    QStringList given;
    bool service = false;
    bool timeoutGiven = false;
    static const QRegularExpression keyword(QStringLiteral("^[a-z_]+$"));
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        const QString &key = item.first;
        if (key.contains(QLatin1String("password"), Qt::CaseInsensitive)) {
            error = PasswordRefusal;
            return false;
        }
        const auto setting = std::find_if(std::begin(Settings), std::end(Settings),
                                          [&key](const Setting &s) { return key == QLatin1String(s.name); });
        if (setting == std::end(Settings)) {
            error = keyword.match(key).hasMatch()
                        ? QStringLiteral("the results URL takes no option '%1' (it takes %2)").arg(key, SettingsList)
                        : QStringLiteral("the results URL has an option that is none of %1").arg(SettingsList);
            return false;
        }
        if (given.contains(key)) {
            error = QStringLiteral("the results URL gives the option '%1' twice").arg(key);
            return false;
        }
        given << key;
        const QString problem = valueProblem(setting->kind, item.second);
        if (!problem.isEmpty()) {
            error = QStringLiteral("the option '%1' of the results URL %2").arg(key, problem);
            return false;
        }
        if (key == QLatin1String("host")) {
            target.host = item.second;
            continue;
        }
        service = service || key == QLatin1String("service");
        timeoutGiven = timeoutGiven || key == QLatin1String("connect_timeout");
        options << key + QLatin1Char('=') + quotedValue(item.second);
    }
    target.display = url.toString(QUrl::RemovePassword);
    // A service names its database in the service file.
    if ((target.database.isEmpty() && !service) || target.database.contains(QLatin1Char('/'))) {
        error = QStringLiteral("'%1' names no database: postgresql://user@host:port/database").arg(target.display);
        return false;
    }
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=") + quotedValue(QString::number(DefaultConnectSeconds));
    options << KeepaliveOptions;
    target.options = options.join(QLatin1Char(';'));
    return true;
}
