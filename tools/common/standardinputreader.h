#ifndef STANDARDINPUTREADER_H
#define STANDARDINPUTREADER_H

#include <QObject>
#include <QString>

#include <memory>

// Reads standard input line by line on a thread of its own and hands every line to the thread this object
// lives in. A blocking read is the one way to read a console that works on every system (a console handle
// cannot be watched for readiness on Windows); the reading thread is left to end with the process, since
// nothing interrupts a blocking read portably. It never touches this object once it is destroyed.
class StandardInputReader : public QObject
{
    Q_OBJECT

public:
    explicit StandardInputReader(QObject *parent = nullptr);
    ~StandardInputReader() override;

    // Starts reading; call once.
    void start();

signals:
    // One line without its line end, decoded from the local 8-bit encoding.
    void lineRead(const QString &line);
    // The input has ended (or failed); no line follows.
    void ended();

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
};

#endif // STANDARDINPUTREADER_H
