#ifndef PRIVATEPOSTGRES_H
#define PRIVATEPOSTGRES_H

#include <QString>

// A PostgreSQL 15 server of one test process: its own data folder (made by initdb), socket folder and TCP
// port on 127.0.0.1, run as an unprivileged user (nobody when the test runs as root), every login trusted.
// A watcher stops it and removes its folder once the test process has ended, also when the test fails or
// crashes.
class PrivatePostgres
{
public:
    static constexpr const char *SuperUser = "rf4ce";

    PrivatePostgres();
    // Stops the server now; the watcher removes the folder.
    ~PrivatePostgres();

    bool running() const { return isRunning; }
    // Why the server is not running.
    QString failure() const { return why; }
    int port() const { return serverPort; }

    // Stops the server at once, as a crash or a power cut would (clients lose their connections).
    bool stop();
    // Starts it again on the same port and data.
    bool start();
    // Makes a database, owned by the super user; false with the reason in failure().
    bool createDatabase(const QString &name);
    // The URL rf4ce-results takes for `database`.
    QString url(const QString &database) const;

private:
    bool runAsServerUser(const QStringList &command, int timeoutMs, QString *output = nullptr);

    QString root;
    QString binaries;
    QString serverUser; // empty when the test does not run as root
    int serverPort = 0;
    bool isRunning = false;
    QString why;
};

#endif // PRIVATEPOSTGRES_H
