// Paints the sample remotes and writes their key maps into a profiles folder.
#include "remoteartist.h"
#include "remotedesign.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QTextStream errors(stderr);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        errors << "usage: " << arguments.value(0) << " <profiles folder>\n";
        return 2;
    }

    const QDir profilesDir(arguments.at(1));
    for (const RemoteDesign &design : sampleRemoteDesigns()) {
        const QStringList problems = designProblems(design);
        if (!problems.isEmpty()) {
            errors << problems.join(QLatin1Char('\n')) << '\n';
            return 1;
        }
        const QString folder = profilesDir.filePath(design.name);
        if (!QDir().mkpath(folder)) {
            errors << "cannot create " << folder << '\n';
            return 1;
        }
        const QDir dir(folder);
        const bool written =
            paintRemote(design, KeyLook::Rest).save(dir.filePath(QStringLiteral("remote.bmp")), "BMP") &&
            paintRemote(design, KeyLook::Lit).save(dir.filePath(QStringLiteral("remoteReleased.bmp")), "BMP") &&
            paintRemote(design, KeyLook::Pushed).save(dir.filePath(QStringLiteral("remotePressed.bmp")), "BMP") &&
            writeBytes(dir.filePath(QStringLiteral("remote.ini")), keyMapText(design));
        if (!written) {
            errors << "cannot write the profile " << folder << '\n';
            return 1;
        }
    }
    return 0;
}
