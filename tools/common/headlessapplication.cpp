/*
 * Builds the application object for programs without a window, a core or a GUI one depending on
 * what they draw. For a GUI application the message filter, the platform variable and the scaling
 * settings all come before the object is made, because its construction already uses them. Two
 * helpers answer a request for help once the command line is parsed.
 */
#include "headlessapplication.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>

namespace {

QtMessageHandler otherMessages = nullptr;

void withoutRuntimeFolderNotice(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Matched by its beginning only: Qt goes on to name the folder it falls back to, which differs
    // between users.
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    otherMessages(type, context, message);
}

void choosePlatform(HeadlessDrawing drawing)
{
    switch (drawing) {
    case HeadlessDrawing::None:
        return;
    case HeadlessDrawing::OffscreenWhereDisplayNeeded:
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        return;
    case HeadlessDrawing::OffscreenUnlessChosen:
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
}

std::unique_ptr<QCoreApplication> makeApplicationObject(int &argc, char *argv[], const HeadlessApplicationSetup &setup)
{
    if (setup.drawing == HeadlessDrawing::None)
        return std::make_unique<QCoreApplication>(argc, argv);
    // The handler replaced here is kept, so that all other messages still reach it.
    otherMessages = qInstallMessageHandler(withoutRuntimeFolderNotice);
    choosePlatform(setup.drawing);
    if (setup.scaledLikeTheTool) {
        QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    }
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

std::unique_ptr<QCoreApplication> makeHeadlessApplication(int &argc, char *argv[],
                                                          const HeadlessApplicationSetup &setup)
{
    std::unique_ptr<QCoreApplication> application = makeApplicationObject(argc, argv, setup);
    QCoreApplication::setApplicationName(setup.name);
    return application;
}

bool helpRequested(const QCommandLineParser &parser)
{
    return parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"));
}

int printHelp(const QCommandLineParser &parser)
{
    const bool written = std::fputs(parser.helpText().toLocal8Bit().constData(), stdout) >= 0;
    // Standard output may be buffered, so fputs() can succeed although nothing can be written; the
    // flush brings that failure out.
    return written && std::fflush(stdout) == 0 ? 0 : 1;
}
