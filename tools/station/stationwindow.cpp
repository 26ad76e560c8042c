/*
 * Runs the station's window as two stacked pages, sign-in and the working tabs, with one panel per
 * fixture. signIn() hands the operator's name to the panels and turns to the tabs; from then on
 * each panel's unitEnded signal adds to the shift, its list and its totals. Closing waits for
 * running units: closeEvent() refuses and stops them, and unitEnded() closes again after the last.
 * What happens on the way is written to the status file through writeStatus(), which does nothing
 * when there is no such file.
 */
#include "stationwindow.h"

#include "captureevents.h"
#include "resultsspool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// How many of the shift's last units the list keeps in view.
constexpr int LastUnitsShown = 50;

} // namespace

StationWindow::StationWindow(const StationSettings &stationSettings, const StationProfile &stationProfile,
                             const QString &statusFile, QWidget *parent)
    : QWidget(parent), settings(stationSettings), profile(stationProfile)
{
    setWindowTitle(QStringLiteral("%1 – RF4CE station").arg(settings.name));
    if (!statusFile.isEmpty()) {
        // Opened before the panels are made, since their status signals are connected only if it
        // is there. It is appended to, so lines of an earlier run stay. If it cannot be opened,
        // the station works on without it.
        status = std::make_unique<QFile>(statusFile);
        if (!status->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
            status.reset();
    }

    auto *layout = new QVBoxLayout(this);
    auto *header = new QHBoxLayout;
    auto *stationLabel = new QLabel(settings.name);
    QFont big = font();
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    stationLabel->setFont(big);
    header->addWidget(stationLabel);
    header->addStretch(1);
    operatorLabel = new QLabel;
    operatorLabel->setAccessibleName(QStringLiteral("operator"));
    header->addWidget(operatorLabel);
    auto *changeButton = new QPushButton(QStringLiteral("Change operator"));
    // Without focus, a click leaves the keyboard where it was, and the Enter or space a scanner
    // sends cannot press the button.
    changeButton->setFocusPolicy(Qt::NoFocus);
    connect(changeButton, &QPushButton::clicked, this, &StationWindow::changeOperator);
    header->addWidget(changeButton);
    layout->addLayout(header);

    pages = new QStackedWidget;
    // The sign-in page: a badge scanned or a name typed, then Enter.
    auto *signInPage = new QWidget;
    auto *signInLayout = new QVBoxLayout(signInPage);
    signInLayout->addStretch(1);
    auto *signInLabel = new QLabel(QStringLiteral("Your name: scan your badge or type it, then Enter"));
    signInLabel->setFont(big);
    signInLabel->setAlignment(Qt::AlignCenter);
    signInLayout->addWidget(signInLabel);
    operatorField = new QLineEdit;
    operatorField->setFont(big);
    operatorField->setAccessibleName(QStringLiteral("operator field"));
    signInLayout->addWidget(operatorField);
    signInLayout->addStretch(2);
    connect(operatorField, &QLineEdit::returnPressed, this, &StationWindow::signIn);
    pages->addWidget(signInPage);

    tabs = new QTabWidget;
    auto *fixtures = new QWidget;
    auto *fixturesLayout = new QHBoxLayout(fixtures);
    for (const StationFixture &fixture : settings.fixtures) {
        auto *panel = new FixturePanel(settings, fixture, profile);
        connect(panel, &FixturePanel::unitEnded, this, &StationWindow::unitEnded);
        if (status)
            connect(panel, &FixturePanel::statusChanged, this, &StationWindow::writeStatus);
        // The layout makes the panel a child of the fixtures page, which then owns it; equal
        // stretch gives the fixtures equal width.
        fixturesLayout->addWidget(panel, 1);
        // The order here is the order of the function keys: F1 takes the first panel.
        panels.append(panel);
    }
    tabs->addTab(fixtures, QStringLiteral("Units"));

    lastUnits = new QListWidget;
    lastUnits->setAccessibleName(QStringLiteral("last units"));
    connect(lastUnits, &QListWidget::itemActivated, this, [](QListWidgetItem *item) {
        // unitEnded() stores the unit's report file in the item; a unit without one opens nothing.
        const QString page = item->data(Qt::UserRole).toString();
        if (!page.isEmpty())
            QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    });
    tabs->addTab(lastUnits, QStringLiteral("Shift"));

    auto *settingsView = new QPlainTextEdit(stationSettingsLines(settings).join(QLatin1Char('\n')));
    settingsView->setReadOnly(true);
    settingsView->setAccessibleName(QStringLiteral("settings"));
    tabs->addTab(settingsView, QStringLiteral("Settings"));
    // Added second, so its index is 1: signIn() and eventFilter() count on that number,
    // changeOperator() on 0 for the sign-in page.
    pages->addWidget(tabs);
    layout->addWidget(pages, 1);

    auto *footer = new QHBoxLayout;
    shiftLabel = new QLabel;
    shiftLabel->setAccessibleName(QStringLiteral("shift"));
    footer->addWidget(shiftLabel, 1);
    spoolLabel = new QLabel;
    footer->addWidget(spoolLabel);
    layout->addLayout(footer);

    // Needs both footer labels, so it comes after them. It also writes the first shift line to the
    // status file, ahead of the sign_in line that showEvent() writes.
    refreshShift();
    operatorField->setFocus();
    // F1 to F4 take the keyboard to that fixture's scan field, wherever the focus is in the window: looked
    // for before any widget sees the key, and without asking whether the window is the active one, which
    // a bench without a window manager never says.
    qApp->installEventFilter(this);
}

bool StationWindow::eventFilter(QObject *watched, QEvent *event)
{
    // On the sign-in page the function keys are left alone, so the focus cannot move to a hidden
    // panel.
    if (event->type() == QEvent::KeyPress && pages->currentIndex() == 1) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Qt numbers the function keys in sequence, so F3 gives 3 and panel index 2. With two
        // fixtures F3 is out of range and goes on as an ordinary key, as do letters and digits.
        const int number = key - Qt::Key_F1 + 1;
        // A filter on the application sees the events of all objects on its thread, among them
        // other windows and the QWindow that gets a key before its widget does. Only a widget
        // inside this window counts.
        QWidget *target = qobject_cast<QWidget *>(watched);
        if (number >= 1 && number <= panels.size() && target && target->window() == this) {
            panels.at(number - 1)->takeFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void StationWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window is shown again after being hidden or minimised; the flag keeps sign_in to the first
    // time.
    if (!shownOnce)
        writeStatus(QJsonObject{{QStringLiteral("step"), QStringLiteral("sign_in")}});
    shownOnce = true;
}

StationWindow::~StationWindow() = default;

void StationWindow::signIn()
{
    const QString name = operatorField->text().trimmed();
    if (name.isEmpty())
        return;
    operatorName = name;
    operatorLabel->setText(QStringLiteral("Operator: %1").arg(name));
    for (FixturePanel *panel : qAsConst(panels))
        panel->setOperatorName(name);
    pages->setCurrentIndex(1);
    tabs->setCurrentIndex(0);
    // Takes at least one fixture in the settings for granted.
    panels.first()->takeFocus();
    writeStatus(QJsonObject{{QStringLiteral("step"), QStringLiteral("signed_in")}, {QStringLiteral("operator"), name}});
    // Gives a reader of the status file each fixture's state at the start, not only its later
    // changes.
    for (FixturePanel *panel : qAsConst(panels))
        writeStatus(panel->status());
}

void StationWindow::changeOperator()
{
    // A new name only between units: each unit's record names the operator who checked it.
    if (anyUnitRunning())
        return;
    // The label and the panels keep the former name until signIn() replaces it.
    operatorField->clear();
    pages->setCurrentIndex(0);
    operatorField->setFocus();
}

bool StationWindow::anyUnitRunning() const
{
    for (const FixturePanel *panel : panels) {
        if (panel->unitRunning())
            return true;
    }
    return false;
}

void StationWindow::unitEnded(const ShiftUnit &unit, const QString &recordState)
{
    Q_UNUSED(recordState)
    shift.append(unit);
    auto *item = new QListWidgetItem(QStringLiteral("%1  %2  %3  (%4, %5 s)")
                                         .arg(unit.ended.toString(QStringLiteral("HH:mm:ss")),
                                              shiftVerdictText(unit.verdict), unit.unit, unit.fixture)
                                         .arg(unit.durationMs / 1000));
    item->setData(Qt::UserRole, unit.reportFile);
    // Any verdict other than passed or failed gets the third colour.
    item->setForeground(unit.verdict == ShiftUnit::Passed   ? QColor(0x1e, 0x9e, 0x3c)
                        : unit.verdict == ShiftUnit::Failed ? QColor(0xd0, 0x21, 0x21)
                                                            : QColor(0xb0, 0x60, 0x00));
    // The newest unit goes on top, so the ones dropped from the end are the oldest. takeItem()
    // gives up ownership, hence the delete. `shift` keeps them all, so the totals still count
    // units that have left the list.
    lastUnits->insertItem(0, item);
    while (lastUnits->count() > LastUnitsShown)
        delete lastUnits->takeItem(lastUnits->count() - 1);
    refreshShift();
    // With two units stopped, the first to end finds the other running and does nothing; the
    // second closes the window. A panel must therefore no longer count its unit as running when it
    // emits unitEnded.
    if (closing && !anyUnitRunning())
        close();
}

void StationWindow::refreshShift()
{
    // Added up afresh from the whole shift each time, so there are no counters to keep in step.
    const ShiftSummary summary = summarizeShift(shift);
    shiftLabel->setText(shiftSummaryLine(summary));
    QJsonObject line{{QStringLiteral("step"), QStringLiteral("shift")},
                     {QStringLiteral("checked"), summary.checked},
                     {QStringLiteral("passed"), summary.passed},
                     {QStringLiteral("failed"), summary.failed},
                     {QStringLiteral("summary"), shiftLabel->text()}};
    if (!settings.resultsTarget.isEmpty()) {
        // Counted in the spool folder at this moment; the label keeps that number until the next
        // unit ends.
        const int waiting = int(spooledRecords(stationSpoolFolder(settings)).size());
        spoolLabel->setText(QStringLiteral("Spool: %1 waiting").arg(waiting));
        line.insert(QStringLiteral("spooled"), waiting);
    }
    writeStatus(line);
}

void StationWindow::writeStatus(QJsonObject line)
{
    if (!status)
        return;
    line.insert(QStringLiteral("time"), jsonTime(QDateTime::currentDateTime()));
    status->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    // Flushed line by line, so that whoever follows the file need not wait for a buffer to fill.
    status->flush();
}

void StationWindow::closeWhenUnitsEnd(const QString &reason)
{
    // Stored before close(), because closeEvent() passes it to the panels. A window closed by hand
    // passes the default, "window_closed".
    closeReason = reason;
    close();
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    if (!anyUnitRunning()) {
        writeStatus(QJsonObject{{QStringLiteral("step"), QStringLiteral("closed")}});
        event->accept();
        return;
    }
    // Each unit under way ends as a run cut short, its record whole; the window closes after the last.
    event->ignore();
    // A second request to close while the units are ending must not stop them again.
    if (closing)
        return;
    // Set before the loop: a unit that ends within stopUnit() reaches unitEnded() at once, which
    // has to know that a close is waiting.
    closing = true;
    for (FixturePanel *panel : qAsConst(panels))
        panel->stopUnit(closeReason);
}
