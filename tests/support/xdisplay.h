#ifndef XDISPLAY_H
#define XDISPLAY_H

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

// Real programs on a virtual X server, for the tests that look at a window as a user's screen shows it: the
// server, the X client programs run on it, its windows found by title and photographed.

// How long a helper waits for a program or a window before it gives up.
constexpr int xStartTimeoutMs = 30000;
constexpr int xCommandTimeoutMs = 15000;

bool readXwd(const QByteArray &bytes, QImage *picture, QString *error);

void endProcess(QProcess &process);
struct ProcessEnder
{
    QProcess &process;
    ~ProcessEnder() { endProcess(process); }
};

// How a program that should still run has ended, with what it printed.
QString endedText(QProcess &process);

// The virtual X server here now and then closes a new connection at once while another client connects;
// a client turned away that way is started again, this many times.
constexpr int displayConnectionTries = 5;
bool turnedAwayByDisplay(const QString &output);

// Runs one X client program to its end on the display, feeding it `input`; false with the reason when it
// cannot start, takes too long or fails. Tried again when the display turned it away.
bool runOnDisplay(const QString &display, const QString &program, const QStringList &arguments, const QByteArray &input,
                  QByteArray *output, QString *error);

// The id and size of the viewable top-level window with the title, from the display's window tree; an
// empty id while there is none.
struct FoundWindow
{
    QString id;
    QSize size;
};

// The first viewable window with the title that is not `other`.
bool findWindow(const QString &display, const QString &title, FoundWindow *window, QString *error,
                const QString &other = QString());

// A virtual X server on a free display, at the given resolution, with the same resolution in the
// resources that desktop sessions set for their programs (Xft.dpi).
class VirtualScreen
{
public:
    ~VirtualScreen() { endProcess(server); }

    bool start(int dpi, QString *error);

    QString display;

private:
    QProcess server;
};

// The window's picture, as the X server holds it.
bool photograph(const QString &display, const QString &windowId, QImage *picture, QString *error);

// False with what is missing when one of the programs is not installed.
bool haveXTools(const QStringList &programs, QString *missing);

#endif // XDISPLAY_H
