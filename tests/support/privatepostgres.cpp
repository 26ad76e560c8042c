/*
 * Sets up and runs a throwaway PostgreSQL server through its own command-line programs. The
 * constructor goes step by step from finding the programs to starting the server, and the first
 * step that fails stores its reason and leaves the server not running. initdb, start() and stop()
 * go through runAsServerUser(), which switches to another user when the test is root. The data
 * folder and port stay fixed for the object's life, so a restarted server keeps its address and
 * its databases.
 */
#include "support/privatepostgres.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP port on 127.0.0.1 that nothing listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port at bind(); getsockname() then tells which one it
    // was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    // Still 0 when bind() or getsockname() failed, which the constructor takes as no free port.
    return port;
}

// Looks in Debian's folder first, since Debian keeps initdb out of the PATH. The folder found must
// hold pg_ctl too, as both are run from it.
QString serverBinaries()
{
    for (const QString &folder : {QStringLiteral("/usr/lib/postgresql/15/bin")}) {
        if (QFileInfo(folder + QStringLiteral("/initdb")).isExecutable())
            return folder;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    return initdb.isEmpty() ? QString() : QFileInfo(initdb).absolutePath();
}

} // namespace

PrivatePostgres::PrivatePostgres()
{
    binaries = serverBinaries();
    if (binaries.isEmpty()) {
        why = QStringLiteral("PostgreSQL's server programs are not installed (Debian: postgresql-15)");
        return;
    }
    // Twelve hex digits of a random UUID keep parallel runs apart, and the short name helps the
    // socket path below it fit the limit of about 100 bytes for Unix sockets.
    root = QDir::temp().absoluteFilePath(QStringLiteral("rf4ce-postgres-") +
                                         QUuid::createUuid().toString(QUuid::Id128).left(12));
    if (!QDir().mkpath(root + QStringLiteral("/socket"))) {
        why = QStringLiteral("cannot make %1").arg(root);
        return;
    }
    // The server refuses to run as root: as root, the folder is handed to nobody and the server runs as it.
    if (::geteuid() == 0) {
        serverUser = QStringLiteral("nobody");
        // Done after the socket folder exists, so that -R hands that over as well. The data folder
        // needs no such step: initdb makes it as the server user.
        if (QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), serverUser, root}) != 0) {
            why = QStringLiteral("cannot hand %1 to %2").arg(root, serverUser);
            return;
        }
    }
    // The watcher: once this process has ended, however it ended, the server stops and its folder goes.
    const QString stopCommand = (serverUser.isEmpty() ? QString() : QStringLiteral("runuser -u nobody -- ")) +
                                QStringLiteral("\"$2/pg_ctl\" -D \"$1/data\" -m immediate stop");
    // kill -0 sends no signal and only tests whether the process exists. The steps are joined by
    // semicolons, so the folder is removed even when pg_ctl fails because no server runs.
    const QString script = QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 0.2; done; "
                                          "%2 >/dev/null 2>&1; rm -rf \"$1\"")
                               .arg(QCoreApplication::applicationPid())
                               .arg(stopCommand);
    // The word after the script becomes $0, so root is $1 and binaries is $2. Started before
    // initdb, the watcher also clears the folder when a later step fails.
    QProcess::startDetached(QStringLiteral("sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), root, binaries});

    QString output;
    // Trust logins need no password, which is why createDatabase() and url() give none.
    if (!runAsServerUser({binaries + QStringLiteral("/initdb"), QStringLiteral("-D"), root + QStringLiteral("/data"),
                          QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-U"),
                          QString::fromLatin1(SuperUser), QStringLiteral("-E"), QStringLiteral("UTF8"),
                          QStringLiteral("--no-sync")},
                         120000, &output)) {
        why = QStringLiteral("initdb failed: ") + output.right(2000);
        return;
    }
    // Chosen once, here, and kept: start() after a stop() uses the same port, so URLs handed out
    // earlier stay right.
    serverPort = freePort();
    if (serverPort == 0) {
        why = QStringLiteral("no free port");
        return;
    }
    start();
}

PrivatePostgres::~PrivatePostgres()
{
    // A server the test has already stopped is left alone; pg_ctl would only report an error for
    // it.
    if (isRunning)
        stop();
}

bool PrivatePostgres::runAsServerUser(const QStringList &command, int timeoutMs, QString *output)
{
    QProcess process;
    // One stream holds both outputs in order, so a program's error text ends up in the reason for
    // the failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The server's folder is nobody's; the current folder may not be readable to it.
    process.setWorkingDirectory(root);
    if (serverUser.isEmpty())
        process.start(command.first(), command.mid(1));
    else
        process.start(QStringLiteral("runuser"),
                      QStringList{QStringLiteral("-u"), serverUser, QStringLiteral("--")} + command);
    // Also false when the program could not be started at all; the kill then has nothing to do and
    // the output is empty.
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (output != nullptr)
        *output = QString::fromLocal8Bit(process.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PrivatePostgres::start()
{
    QString output;
    const QString options = QStringLiteral("-k %1/socket -p %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c max_connections=60")
                                .arg(root)
                                .arg(serverPort);
    // pg_ctl waits up to 60 s for the server to be ready. The 90 s limit here is longer, so that
    // pg_ctl gives up first and its own message is kept.
    isRunning =
        runAsServerUser({binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), root + QStringLiteral("/data"),
                         QStringLiteral("-l"), root + QStringLiteral("/server.log"), QStringLiteral("-o"), options,
                         QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                        90000, &output);
    if (!isRunning)
        why = QStringLiteral("the server did not start: ") + output.right(2000);
    return isRunning;
}

bool PrivatePostgres::stop()
{
    QString output;
    // Immediate mode skips the shutdown checkpoint; the next start() recovers from the write-ahead
    // log.
    const bool stopped = runAsServerUser({binaries + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                          root + QStringLiteral("/data"), QStringLiteral("-m"),
                                          QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                                         60000, &output);
    // After a failed stop isRunning stays true, so the destructor tries again.
    if (stopped)
        isRunning = false;
    else
        why = QStringLiteral("the server did not stop: ") + output.right(2000);
    return stopped;
}

bool PrivatePostgres::createDatabase(const QString &name)
{
    const QString connection = QStringLiteral("private-postgres-admin");
    bool made = false;
    {
        // The block ends the life of the query and the connection object before removeDatabase(),
        // which needs a connection that nothing uses any more.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(serverPort);
        db.setUserName(QString::fromLatin1(SuperUser));
        // A client must connect to some existing database to create another; initdb always makes
        // this one.
        db.setDatabaseName(QStringLiteral("postgres"));
        if (!db.open()) {
            why = db.lastError().text();
        } else {
            // A name cannot be bound: the tests give plain ones, quoted as an identifier.
            QSqlQuery query(db);
            made = query.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!made)
                why = query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return made;
}

QString PrivatePostgres::url(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3")
        .arg(QString::fromLatin1(SuperUser))
        .arg(serverPort)
        .arg(database);
}
