#ifndef MESSAGEBOXANSWERER_H
#define MESSAGEBOXANSWERER_H

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// What a test saw of one modal message box before it answered it.
struct SeenMessageBox
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString detailedText;
    QMessageBox::StandardButtons buttons;
    bool hadParent = false;
};

// Watches for message boxes while it lives and answers each one with the given button, so that no test
// blocks on a modal box. Every box it answered is recorded in order.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    explicit MessageBoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok, QObject *parent = nullptr);

    void setAnswer(QMessageBox::StandardButton answer) { this->answer = answer; }
    const QList<SeenMessageBox> &seen() const { return boxes; }
    void clear() { boxes.clear(); }

    // Called just before a box is answered, with the box still open (for checks that must see the
    // window's state while the box shows).
    std::function<void(QMessageBox *)> onShown;

private:
    void poll();

    QMessageBox::StandardButton answer;
    QList<SeenMessageBox> boxes;
    QTimer timer;
};

#endif // MESSAGEBOXANSWERER_H
