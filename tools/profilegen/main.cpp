// Paints the sample remotes and writes their key maps into a profiles folder; on request also the tool's
// icon, drawn from the voice remote.
#include "remoteartist.h"
#include "remotedesign.h"

#include "headlessapplication.h"
#include "programversion.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <memory>

namespace {

// The icon shows the voice remote with its OK key lit.
const char *const iconRemoteName = "Korvath";
const int iconLitKeyCode = 12;
// The sizes a desktop's icon theme expects of an application icon.
const int iconSizes[] = {16, 32, 48, 64, 128, 256};

// Replaced whole or not at all. QSaveFile holds small writes back: a full disk shows only when they are
// flushed, which commit() does without telling.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush() && file.commit())
        return true;
    file.cancelWriting();
    return false;
}

// A picture goes through memory and then to its file like any other, rather than through an image writer
// that closes its file without a word about what the close lost.
bool writeImage(const QString &path, const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    return buffer.open(QIODevice::WriteOnly) && image.save(&buffer, format) && writeBytes(path, bytes);
}

bool writeProfiles(const QDir &profilesDir, QTextStream &errors)
{
    for (const RemoteDesign &design : sampleRemoteDesigns()) {
        const QStringList problems = designProblems(design);
        if (!problems.isEmpty()) {
            errors << problems.join(QLatin1Char('\n')) << '\n';
            return false;
        }
        const QString folder = profilesDir.filePath(design.name);
        if (!QDir().mkpath(folder)) {
            errors << "cannot create " << folder << '\n';
            return false;
        }
        const QDir dir(folder);
        const bool written =
            writeImage(dir.filePath(QStringLiteral("remote.bmp")), paintRemote(design, KeyLook::Rest), "BMP") &&
            writeImage(dir.filePath(QStringLiteral("remoteReleased.bmp")), paintRemote(design, KeyLook::Lit), "BMP") &&
            writeImage(dir.filePath(QStringLiteral("remotePressed.bmp")), paintRemote(design, KeyLook::Pushed),
                       "BMP") &&
            writeBytes(dir.filePath(QStringLiteral("remote.ini")), keyMapText(design));
        if (!written) {
            errors << "cannot write the profile " << folder << '\n';
            return false;
        }
    }
    return true;
}

bool writeIcons(const QDir &iconsDir, QTextStream &errors)
{
    const QVector<RemoteDesign> designs = sampleRemoteDesigns();
    const auto design = std::find_if(designs.begin(), designs.end(), [](const RemoteDesign &candidate) {
        return candidate.name == QLatin1String(iconRemoteName);
    });
    if (design == designs.end()) {
        errors << "no sample remote named " << iconRemoteName << " to draw the icon from\n";
        return false;
    }
    if (!QDir().mkpath(iconsDir.path())) {
        errors << "cannot create " << iconsDir.path() << '\n';
        return false;
    }
    for (int size : iconSizes) {
        const QString path = iconsDir.filePath(QStringLiteral("%1x%1.png").arg(size));
        if (!writeImage(path, paintIcon(*design, size, iconLitKeyCode), "PNG")) {
            errors << "cannot write " << path << '\n';
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The generator only paints into images and never opens a window, so it needs no display. It is scaled
    // as the tool is, should it ever measure or show something on a screen. What it paints goes into images
    // of fixed size and resolution, so the pictures are the same on any screen.
    HeadlessApplicationSetup setup{QStringLiteral("rf4ce-profilegen"), HeadlessDrawing::OffscreenUnlessChosen};
    setup.scaledLikeTheTool = true;
    const std::unique_ptr<QCoreApplication> application = makeHeadlessApplication(argc, argv, setup);
    QTextStream output(stdout);
    QTextStream errors(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Paints the sample remote profiles (the three pictures and remote.ini of each) into a "
                       "profiles folder.\nWith --icons it also writes the tool's icon as PNG files named "
                       "<size>x<size>.png, from 16 to 256 pixels square."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption iconsOption(QStringLiteral("icons"), QStringLiteral("Write the icon files into <folder>."),
                                         QStringLiteral("folder"));
    parser.addOption(iconsOption);
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print the generator's version and exit."));
    parser.addOption(versionOption);
    parser.addPositionalArgument(QStringLiteral("profiles"), QStringLiteral("The profiles folder to write into."),
                                 QStringLiteral("[profiles]"));

    // Nothing is written unless the line names where: a stray option is never taken for a folder.
    QString problem;
    if (!parser.parse(QCoreApplication::arguments()))
        problem = parser.errorText();
    else if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        output << parser.helpText();
        return 0;
    } else if (parser.isSet(versionOption)) {
        return printVersionLine(QCoreApplication::applicationName().toStdString());
    } else if (parser.positionalArguments().size() > 1)
        problem = QStringLiteral("Only one profiles folder can be given.");
    else if (parser.positionalArguments().isEmpty() && !parser.isSet(iconsOption))
        problem = QStringLiteral("Nothing to write: give a profiles folder, --icons <folder>, or both.");
    if (!problem.isEmpty()) {
        errors << problem << "\n\n" << parser.helpText();
        return 2;
    }

    if (!parser.positionalArguments().isEmpty() &&
        !writeProfiles(QDir(parser.positionalArguments().constFirst()), errors))
        return 1;
    if (parser.isSet(iconsOption) && !writeIcons(QDir(parser.value(iconsOption)), errors))
        return 1;
    return 0;
}
