#ifndef HEADLESSAPPLICATION_H
#define HEADLESSAPPLICATION_H

#include <QCoreApplication>
#include <QString>

#include <memory>

class QCommandLineParser;

// Where a program beside the window draws its pictures, if it draws any. Pictures are drawn into images;
// their text needs the platform's fonts and so a GUI application, on a platform that needs no display: the
// programs run in a rig's shell, a CI job or a build.
enum class HeadlessDrawing {
    // Nothing is drawn: a core application, which loads no platform at all.
    None,
    // Off screen on the systems whose windowing needs a display (X11, Wayland), whatever QT_QPA_PLATFORM
    // says; elsewhere on the system's own platform, which needs none.
    OffscreenWhereDisplayNeeded,
    // Off screen on every system, unless QT_QPA_PLATFORM names another platform.
    OffscreenUnlessChosen,
};

struct HeadlessApplicationSetup
{
    QString name;
    HeadlessDrawing drawing = HeadlessDrawing::None;
    // High-DPI scaling as the tool's window has it, for a program that may measure on a screen.
    bool scaledLikeTheTool = false;
};

// The application object of a program beside the window, made from main()'s arguments, which must outlive
// it. A GUI application leaves out the runtime folder notice it would print where none is set (a rig's
// shell, a CI job): it does not use that folder, and a clean run writes nothing on standard error.
std::unique_ptr<QCoreApplication> makeHeadlessApplication(int &argc, char *argv[],
                                                          const HeadlessApplicationSetup &setup);

// Whether a parsed command line asks for the help that QCommandLineParser::addHelpOption() offers: --help (-h,
// and -? on Windows) or --help-all.
bool helpRequested(const QCommandLineParser &parser);

// Prints the parser's help text on standard output, as QCommandLineParser::process() would on a terminal.
// process() shows it in a message box instead on Windows when the program has no console of its own (its
// output redirected by a program that has none either, a service, a CI runner), and the program waits there
// until someone closes the box. --help-all prints the same: the one option of Qt's own that a program
// without a window has, the QML debugger's, means nothing to these programs. Returns the exit code: 0, or 1
// when the text could not be written (standard output closed).
int printHelp(const QCommandLineParser &parser);

#endif // HEADLESSAPPLICATION_H
