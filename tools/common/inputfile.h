#ifndef INPUTFILE_H
#define INPUTFILE_H

#include <QByteArray>
#include <QString>

// Reads a whole regular file of at most `maximumBytes`, as the programs beside the tool read the files
// named on their command lines (scripts, captures, WAV files). A FIFO or a device is refused rather than
// read: it would block the read or never end it. Anything else that fails gives the reason in `error`.
bool readInputFile(const QString &path, qint64 maximumBytes, QByteArray &bytes, QString &error);

#endif // INPUTFILE_H
