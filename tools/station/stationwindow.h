#ifndef STATIONWINDOW_H
#define STATIONWINDOW_H

#include "fixturepanel.h"
#include "shifttally.h"
#include "stationfile.h"

#include <QFile>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QTabWidget;

// The station's window: the operator signs in once per shift, then checks unit after unit on one to four
// fixtures side by side; the shift at a glance below them, the settings in force on a page of their own.
class StationWindow : public QWidget
{
    Q_OBJECT

public:
    // `statusFile`: where the test rigs read what each fixture shows, one JSON object a line; empty for none.
    StationWindow(const StationSettings &settings, const StationProfile &profile, const QString &statusFile,
                  QWidget *parent = nullptr);
    ~StationWindow() override;

    // Ends every unit under way as a run cut short (its record whole), then closes the window.
    void closeWhenUnitsEnd(const QString &reason);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void signIn();
    void changeOperator();
    void unitEnded(const ShiftUnit &unit, const QString &recordState);
    void refreshShift();
    void writeStatus(QJsonObject status);
    bool anyUnitRunning() const;

    const StationSettings settings;
    const StationProfile profile;
    QString operatorName;
    QVector<FixturePanel *> panels;
    QVector<ShiftUnit> shift;
    bool closing = false;
    bool shownOnce = false;
    QString closeReason = QStringLiteral("window_closed");
    std::unique_ptr<QFile> status;

    QStackedWidget *pages = nullptr;
    QLineEdit *operatorField = nullptr;
    QLabel *operatorLabel = nullptr;
    QLabel *shiftLabel = nullptr;
    QLabel *spoolLabel = nullptr;
    QListWidget *lastUnits = nullptr;
    QTabWidget *tabs = nullptr;
};

#endif // STATIONWINDOW_H
