#include "runchecks.h"

#include "common/regularfile.h"
#include "remote/profilefolder.h"
#include "voiceanalysis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iterator>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

// Where a path leads: the canonical path of what exists, or for a file not made yet the canonical path of
// its folder and its name, so that a link or a "./" in the folder's part does not give one file two names.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

bool readProfile(const CaptureOptions &options, const QString &profilesFolder, RunSetup &setup, QString &error)
{
    if (!options.profile.isEmpty()) {
        ProfileKeyMap keyMap;
        if (!loadProfileKeyMap(options.profile, profilesFolder, keyMap, error))
            return false;
        setup.profileName = keyMap.name;
        setup.profileFolder = keyMap.folder;
        setup.profileKeys = keyMap.contents.keys;
        setup.customCodecAvailable = keyMap.codec.available;
        setup.customCodec = keyMap.codec.settings;
    }
    if (options.codec == CaptureCodec::Custom) {
        if (!setup.customCodecAvailable) {
            error = QStringLiteral("profile %1 has no codec settings (AudioDecodeType=, AudioCompressedBufferSize=, "
                                   "Offset=, Gain=) for --codec custom")
                        .arg(setup.profileName);
            return false;
        }
        const QString problem = blockSizeProblem(setup.customCodec);
        if (!problem.isEmpty()) {
            error = QStringLiteral("the custom codec of profile %1 cannot be used: %2").arg(setup.profileName, problem);
            return false;
        }
    }
    if (options.keyTest && setup.profileKeys.isEmpty()) {
        error = QStringLiteral("profile %1 has no keys to test").arg(setup.profileName);
        return false;
    }
    return true;
}

// A file named on the command line, with the option that names it.
struct NamedFile
{
    const char *option;
    QString given;
    QString path;
};

// Files named on the command line are where the user stood, not in the output folder. They are only checked
// here: nothing the user named is created or emptied before the port is open.
bool checkNamedFiles(const QVector<NamedFile> &named, RunSetup &setup, QString &error)
{
    // No file of the run may be another one, nor the reference it reads.
    for (auto first = named.cbegin(); first != named.cend(); ++first) {
        for (auto second = std::next(first); second != named.cend(); ++second) {
            if (!first->path.isEmpty() && !second->path.isEmpty() && sameFile(first->path, second->path)) {
                error = QStringLiteral("%1 and %2 name the same file %3")
                            .arg(QLatin1String(first->option), QLatin1String(second->option), first->given);
                return false;
            }
        }
    }
    for (const QString *path : {&setup.tracePath, &setup.capturePath, &setup.pcapngPath, &setup.eventsPath,
                                &setup.reportPath, &setup.junitPath}) {
        if (path->isEmpty())
            continue;
        // A folder not there yet is made when the run starts, if it can be.
        const QString folder = QFileInfo(*path).absolutePath();
        if (!QFileInfo(folder).exists()) {
            QString folderProblem;
            missingFolders(folder, folderProblem);
            if (!folderProblem.isEmpty()) {
                error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(*path), folderProblem);
                return false;
            }
            if (!setup.foldersToMake.contains(folder))
                setup.foldersToMake.append(folder);
            continue;
        }
        const QString problem =
            path == &setup.reportPath || path == &setup.junitPath ? replacedFileProblem(*path) : fileProblem(*path);
        if (!problem.isEmpty()) {
            error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(*path), problem);
            return false;
        }
    }
    return true;
}

bool readReference(RunSetup &setup, QString &error)
{
    if (setup.referencePath.isEmpty())
        return true;
    QString problem;
    if (!readReferenceWave(setup.referencePath, VoiceSampleRateHz, setup.referenceSamples, problem) ||
        !(problem = referenceProblem(setup.referenceSamples, VoiceSampleRateHz)).isEmpty()) {
        error = QStringLiteral("cannot use %1 as the reference: %2")
                    .arg(QDir::toNativeSeparators(setup.referencePath), problem);
        return false;
    }
    return true;
}

bool checkOutFolder(const CaptureOptions &options, const QVector<NamedFile> &named, RunSetup &setup, QString &error)
{
    const QString folder = options.outFolder.isEmpty() ? QDir::currentPath() : options.outFolder;
    // A file of the run named like the output folder would be made a folder, or keep the folder from being
    // made, only when the run is under way.
    for (const NamedFile &file : named) {
        if (!options.outFolder.isEmpty() && !file.path.isEmpty() && sameFile(file.path, folder)) {
            error = QStringLiteral("--out and %1 name the same path %2").arg(QLatin1String(file.option), file.given);
            return false;
        }
    }
    QString problem;
    missingFolders(folder, problem);
    if (!problem.isEmpty()) {
        error = QStringLiteral("cannot use %1 as the output folder: %2").arg(folder, problem);
        return false;
    }
    setup.outFolder = QFileInfo(folder).absoluteFilePath();
    return true;
}

} // namespace

bool checkRunSetup(const CaptureOptions &options, const QString &profilesFolder, RunSetup &setup, QString &error)
{
    setup = RunSetup();
    if (!readProfile(options, profilesFolder, setup, error))
        return false;

    const auto absolute = [](const QString &path) {
        return path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    };
    setup.tracePath = absolute(options.traceFile);
    setup.capturePath = absolute(options.captureFile);
    setup.pcapngPath = absolute(options.pcapngFile);
    setup.eventsPath = options.eventsFile == QLatin1String("-") ? QString() : absolute(options.eventsFile);
    setup.replayCapturePath = absolute(options.replayCaptureFile);
    setup.reportPath = absolute(options.reportFile);
    setup.junitPath = absolute(options.junitFile);
    setup.referencePath = absolute(options.referenceFile);
    const QVector<NamedFile> named{{"--trace", options.traceFile, setup.tracePath},
                                   {"--capture", options.captureFile, setup.capturePath},
                                   {"--pcapng", options.pcapngFile, setup.pcapngPath},
                                   {"--events", options.eventsFile, setup.eventsPath},
                                   {"--report", options.reportFile, setup.reportPath},
                                   {"--junit", options.junitFile, setup.junitPath},
                                   {"--reference", options.referenceFile, setup.referencePath},
                                   {"--replay-capture", options.replayCaptureFile, setup.replayCapturePath},
                                   // The record is checked for what it is where the run opens it; here only
                                   // that it is none of the run's other files.
                                   {"--record", options.recordFile, absolute(options.recordFile)}};
    return checkNamedFiles(named, setup, error) && readReference(setup, error) &&
           checkOutFolder(options, named, setup, error);
}

QString fileProblem(const QString &path)
{
    const QFileInfo info(path);
    // A link is taken for what it leads to: the run opens the file by its name, which follows it.
    const PathKind kind = pathKind(path, FinalLink::Followed);
    if (kind == PathKind::Folder || kind == PathKind::Special)
        return pathKindProblem(kind);
    if (kind == PathKind::RegularFile)
        return info.isWritable() ? QString() : QStringLiteral("it cannot be written to");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("there is no folder %1").arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 cannot be written to").arg(QDir::toNativeSeparators(folder.filePath()));
    return QString();
}

QString replacedFileProblem(const QString &path)
{
    const QString problem = fileProblem(path);
    if (!problem.isEmpty())
        return problem;
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 cannot be written to").arg(QDir::toNativeSeparators(folder.filePath()));
    return QString();
}

QStringList missingFolders(const QString &path, QString &problem)
{
    QStringList missing;
    QFileInfo info(QFileInfo(path).absoluteFilePath());
    while (!info.exists()) {
        missing.prepend(info.absoluteFilePath());
        const QFileInfo parent(info.absolutePath());
        if (parent.absoluteFilePath() == info.absoluteFilePath())
            break;
        info = parent;
    }
    if (!info.exists())
        problem = QStringLiteral("no part of it exists");
    else if (!info.isDir())
        problem = missing.isEmpty()
                      ? QStringLiteral("it is not a folder")
                      : QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(info.filePath()));
    else if (!info.isWritable())
        problem =
            missing.isEmpty()
                ? QStringLiteral("it cannot be written to")
                : QStringLiteral("the folder %1 cannot be written to").arg(QDir::toNativeSeparators(info.filePath()));
    return missing;
}

bool sameFile(const QString &first, const QString &second)
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#endif
    if (resolvedPath(first).compare(resolvedPath(second), names) == 0)
        return true;
#ifdef Q_OS_UNIX
    struct stat a;
    struct stat b;
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
    return false;
}
