// The trace view: time stamps, heartbeat read-outs and their filter, clearing and saving.
#include "common/tracelog.h"
#include "support/dialogaccess.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"
#include "support/profilefixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Captions as the two read-outs show them. A heartbeat switches a read-out between its plain text
// and the same text followed by " ***".
const char *const plainController = "Controller Heartbeat:";
const char *const blinkController = "Controller Heartbeat: ***";
const char *const plainTarget = "Target Heartbeat:";
const char *const blinkTarget = "Target Heartbeat: ***";

// The trace view's lines with their stamps removed; checks that every line carries a well-formed stamp.
QStringList unstampedLines(Dialog &window)
{
    // Reads the trace as plain text, so the lines compared are the ones a user sees, without
    // document formatting.
    const QString text = DialogWidgets(window).traceDataTextEdit->toPlainText();
    // Splitting an empty string yields one empty element, which would be reported as an unstamped
    // line, so an empty trace gives an empty list here.
    if (text.isEmpty())
        return {};
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d \\| "));
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamp.match(line);
        // One bad line replaces the whole result with a single marked entry, so the caller's
        // comparison fails and prints the offending line.
        if (!match.hasMatch())
            return {QStringLiteral("<unstamped> ") + line};
        // Cuts only the matched stamp, 15 characters as in "14:03:22:517 | ". A later " | " inside
        // the posted text is kept.
        lines << line.mid(match.capturedLength());
    }
    return lines;
}

// Where the window and every widget in it sit, in window coordinates, keyed by object name (or by class
// and position among the window's children for the widgets a widget makes for itself).
QMap<QString, QRect> widgetGeometries(Dialog &window)
{
    QMap<QString, QRect> geometries;
    // The window's own rectangle is recorded too, so growth of the window is noticed even if its
    // children stay where they are.
    geometries.insert(QStringLiteral("the window"), window.geometry());
    const QList<QWidget *> widgets = window.findChildren<QWidget *>();
    for (int i = 0; i < widgets.size(); ++i) {
        QWidget *widget = widgets.at(i);
        // The index makes keys unique for unnamed widgets, but keys of two snapshots match only
        // while the list of children stays the same between them. For widgets sharing an object
        // name, the last one found replaces the earlier ones.
        const QString name = widget->objectName().isEmpty()
                                 ? QStringLiteral("%1 #%2").arg(QLatin1String(widget->metaObject()->className())).arg(i)
                                 : widget->objectName();
        // A widget's own position is relative to its parent, so a widget carried along by a moving
        // parent would look unmoved. Mapping to the window makes such a shift visible.
        geometries.insert(name, QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
    }
    return geometries;
}

// The widgets whose geometry differs, each with both rectangles.
QStringList movedWidgets(const QMap<QString, QRect> &before, const QMap<QString, QRect> &after)
{
    QStringList moved;
    // Walks the keys of the first snapshot only. A widget missing from the second gets a default
    // rectangle and shows up as "-> 0,0 0x0"; a widget that is new in the second is not reported.
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        const QRect now = after.value(it.key());
        if (now != it.value())
            moved << QStringLiteral("%1 %2,%3 %4x%5 -> %6,%7 %8x%9")
                         .arg(it.key())
                         .arg(it.value().x())
                         .arg(it.value().y())
                         .arg(it.value().width())
                         .arg(it.value().height())
                         .arg(now.x())
                         .arg(now.y())
                         .arg(now.width())
                         .arg(now.height());
    }
    return moved;
}

} // namespace

// Each private slot is a test, and a slot ending in _data supplies the rows for the test of the
// same name. init and cleanup run around every row, giving it an empty temporary working folder
// and no leftover fixture profiles. The stamp, file name and marker tests call free functions
// directly; the others build their own Dialog, feed it through postTrace or button clicks, and
// read the result back from its widgets.
class TestTraceLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stampFormat_data();
    void stampFormat();
    void fileNames();
    void heartbeatMarkers_data();
    void heartbeatMarkers();
    void heartbeatBlinkSequence_data();
    void heartbeatBlinkSequence();
    void heartbeatBlinkMovesNothing_data();
    void heartbeatBlinkMovesNothing();
    void silentHeartbeatShowsPlainCaption();
    void heartbeatSilenceIsTrackedPerKind();
    void ordinaryLinesAreAppendedInOrder();
    void postedTextIsPlainText();
    void appendFollowsBottomOnly();
    void clearLeavesLabelsAlone();
    void saveWritesExactBytes();
    void saveEmptyTrace();
    void saveFailureShowsErrorAndWritesNothing_data();
    void saveFailureShowsErrorAndWritesNothing();

private:
    // Owned by the test object: made in init, deleted and set back to null in cleanup.
    QTemporaryDir *workDir = nullptr;
    // Working folder to return to before the temporary one is deleted.
    QString previousDir;
};

void TestTraceLog::init()
{
    // Profiles left by an interrupted run would change what a new window shows, so they are
    // removed before the test as well as after it.
    QVERIFY(removeFixtureProfiles());
    previousDir = QDir::currentPath();
    workDir = new QTemporaryDir;
    QVERIFY(workDir->isValid());
    // Saved logs are looked up in the current folder. Moving into a fresh one keeps them out of
    // the caller's folder and lets a test count the files it finds.
    QVERIFY(QDir::setCurrent(workDir->path()));
}

void TestTraceLog::cleanup()
{
    removeFixtureProfiles();
    // Leaves the temporary folder before deleting it, so the process does not stay in a folder
    // that no longer exists.
    QDir::setCurrent(previousDir);
    delete workDir;
    workDir = nullptr;
}

void TestTraceLog::stampFormat_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("afternoon") << QTime(14, 3, 22, 517) << "Pairing Request Sent"
                               << "14:03:22:517 | Pairing Request Sent";
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << "x"
                              << "00:00:00:000 | x";
    // Empty text still gets the full stamp and separator, so the expected line ends in a space.
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << ""
                                      << "23:59:59:999 | ";
    // The posted text must not be treated as a format string: a "%1" or "%2" in it has to come out
    // unchanged.
    QTest::newRow("percent signs survive") << QTime(9, 5, 3, 7) << "100% %1 %2 done"
                                           << "09:05:03:007 | 100% %1 %2 done";
}

void TestTraceLog::stampFormat()
{
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(stampedTraceLine(time, text), expected);
}

void TestTraceLog::fileNames()
{
    const QDateTime moment(QDate(2026, 3, 7), QTime(9, 5, 3));
    // The month's short name depends on the system locale, so the expected name is built from the
    // same locale. With English names the moment below gives "Mar-07_09-05-03".
    const QString month = QLocale::system().monthName(3, QLocale::ShortFormat);
    QCOMPARE(fileTimeStamp(moment), month + QStringLiteral("-07_09-05-03"));
    QCOMPARE(traceLogFileName(moment), month + QStringLiteral("-07_09-05-03-trace_log.txt"));
    QCOMPARE(fileTimeStamp(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58))),
             QLocale::system().monthName(12, QLocale::ShortFormat) + QStringLiteral("-31_23-59-58"));
}

void TestTraceLog::heartbeatMarkers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("controller");
    QTest::addColumn<bool>("target");
    QTest::newRow("controller heartbeat") << "PACKET -- Ver: 0x0, Type: 0x1e, Len: 0: END" << true << false;
    QTest::newRow("target heartbeat") << "PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END" << false << true;
    // The target marker is matched as a substring: "Type: 0x0a" begins with "Type: 0x0" and
    // therefore counts.
    QTest::newRow("two-digit type also matches target") << "Type: 0x0a" << false << true;
    // The payload holds 0x0 values, but only one directly after "Type: " counts, and here that
    // value is 0xa.
    QTest::newRow("key event") << "PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END" << false << false;
    // This row and the next pin down that matching is case-sensitive, in the word and in the hex
    // digits.
    QTest::newRow("lower-case first letter") << "type: 0x0 and type: 0x1e" << false << false;
    QTest::newRow("upper-case hex") << "Type: 0x1E" << false << false;
    QTest::newRow("both markers") << "Type: 0x1e Type: 0x0" << true << true;
}

void TestTraceLog::heartbeatMarkers()
{
    QFETCH(QString, text);
    QFETCH(bool, controller);
    QFETCH(bool, target);
    QCOMPARE(isControllerHeartbeatLine(text), controller);
    QCOMPARE(isTargetHeartbeatLine(text), target);
}

void TestTraceLog::heartbeatBlinkSequence_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("showHeartbeats");
    QTest::addColumn<QStringList>("controllerLabels"); // after the first, second and third post
    QTest::addColumn<QStringList>("targetLabels");
    // Lines expected in the trace after all three posts: 3 when they are kept, 0 when the filter
    // drops them.
    QTest::addColumn<int>("tracedLines");

    // Each heartbeat flips the read-out, starting from the plain caption: asterisks on, off, on.
    const QStringList controllerBlinks = {blinkController, plainController, blinkController};
    const QStringList controllerPlain = {plainController, plainController, plainController};
    const QStringList targetBlinks = {blinkTarget, plainTarget, blinkTarget};
    const QStringList targetPlain = {plainTarget, plainTarget, plainTarget};

    const QString controller = QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x5, END");
    const QString target = QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END");
    const QString both = QStringLiteral("Type: 0x1e and Type: 0x0");

    QTest::newRow("controller, filtered") << controller << false << controllerBlinks << targetPlain << 0;
    QTest::newRow("controller, shown") << controller << true << controllerBlinks << targetPlain << 3;
    QTest::newRow("target, filtered") << target << false << controllerPlain << targetBlinks << 0;
    QTest::newRow("target, shown") << target << true << controllerPlain << targetBlinks << 3;
    // With the filter on, a line recognised as a controller heartbeat is finished with, so the
    // target read-out stays plain. With heartbeats shown, both read-outs flip, yet the line is
    // traced once per post, giving 3 lines rather than 6.
    QTest::newRow("both markers, filtered: second test skipped")
        << both << false << controllerBlinks << targetPlain << 0;
    QTest::newRow("both markers, shown: both blink") << both << true << controllerBlinks << targetBlinks << 3;
    // The filter concerns heartbeat lines only; other text is traced even with the box unchecked.
    QTest::newRow("no marker") << "Pairing Request Sent" << false << controllerPlain << targetPlain << 3;
}

void TestTraceLog::heartbeatBlinkSequence()
{
    QFETCH(QString, text);
    QFETCH(bool, showHeartbeats);
    QFETCH(QStringList, controllerLabels);
    QFETCH(QStringList, targetLabels);
    QFETCH(int, tracedLines);

    // A new window for each row, so both read-outs start from the plain caption and the flip
    // sequence is predictable.
    Dialog window;
    const DialogWidgets ui(window);
    ui.showHeartbeatCheckBox->setChecked(showHeartbeats);
    for (int i = 0; i < 3; ++i) {
        window.postTrace(text);
        // Checked after each post, because the state after the third post equals that after the
        // first and would hide a missing flip.
        QCOMPARE(ui.controllerHeartbeatLabel->text(), controllerLabels.at(i));
        QCOMPARE(ui.targetHeartbeatLabel->text(), targetLabels.at(i));
    }
    const QStringList lines = unstampedLines(window);
    QCOMPARE(lines.size(), tracedLines);
    for (const QString &line : lines)
        QCOMPARE(line, text);
}

void TestTraceLog::heartbeatBlinkMovesNothing_data()
{
    QTest::addColumn<bool>("audioGroupShown");
    QTest::newRow("audio group hidden: the heartbeat row is the last") << false;
    QTest::newRow("audio group shown") << true;
}

void TestTraceLog::heartbeatBlinkMovesNothing()
{
    QFETCH(bool, audioGroupShown);

    // The audio group shows for the remote with a microphone.
    if (audioGroupShown) {
        QString error;
        // The profile is written before the window is built, since the audio group's state is
        // checked right after construction.
        QVERIFY2(writeFixtureProfiles({bandedProfile(QStringLiteral("Korvath"), {11})}, &error), qPrintable(error));
    }
    Dialog window;
    const DialogWidgets ui(window);
    // Asks whether the list would be visible once the window is shown. A plain visibility test
    // would be false here for both rows, as the window is still hidden.
    QCOMPARE(ui.waveFileListWidget->isVisibleTo(&window), audioGroupShown);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets pending layout work finish, so that the first snapshot is the settled layout and not an
    // intermediate one.
    QCoreApplication::processEvents();
    const QMap<QString, QRect> before = widgetGeometries(window);

    // Every combination of the two read-outs' texts, each laid out before it is compared.
    const QString controller = QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x5, END");
    const QString target = QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END");
    // The five posts take the controller and target read-outs through on/off, on/on, off/on,
    // off/off and on/off, so each of the four combinations is compared.
    for (const QString &line : {controller, target, controller, target, controller}) {
        window.postTrace(line);
        // A changed label text asks for a new layout through a posted event. Delivering it now
        // makes sure the snapshot shows the effect of the new text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QStringList moved = movedWidgets(before, widgetGeometries(window));
        QVERIFY2(moved.isEmpty(),
                 qPrintable(QStringLiteral("after \"%1\" / \"%2\": %3")
                                .arg(ui.controllerHeartbeatLabel->text(), ui.targetHeartbeatLabel->text(),
                                     moved.join(QLatin1String("; ")))));
    }
    // Proves that the read-outs really changed during the loop; otherwise the geometry check would
    // pass with nothing having happened.
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(plainTarget));
}

void TestTraceLog::silentHeartbeatShowsPlainCaption()
{
    Dialog window;
    const DialogWidgets ui(window);
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x5, END"));
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END"));
    // Both read-outs must show asterisks first, so that the plain captions awaited below can only
    // come from the silence.
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(blinkTarget));

    // Runs the event loop while waiting, which lets the window's silence check fire. It goes on as
    // soon as the text matches, and 10 seconds is only the upper bound.
    QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(plainController), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ui.targetHeartbeatLabel->text(), QString::fromLatin1(plainTarget), 10000);

    // The first heartbeat after the silence shows the asterisks again.
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x6, END"));
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));
}

void TestTraceLog::heartbeatSilenceIsTrackedPerKind()
{
    Dialog window;
    const DialogWidgets ui(window);
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x0, Len: 0: END"));
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0x1e, Len: 1: 0x5, END"));

    // The silence check runs while both heartbeats are fresh: nothing changes.
    DialogInspector::checkHeartbeatSilence(window);
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(blinkTarget));
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));

    // The target has been silent for its whole period while the controller's heartbeat is fresh: only
    // the target's read-out falls back to its caption.
    DialogInspector::targetHeartbeatSilence(window).setRemainingTime(0);
    DialogInspector::checkHeartbeatSilence(window);
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(plainTarget));
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));

    // The check left itself armed for the controller's period.
    QTRY_COMPARE_WITH_TIMEOUT(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(plainController), 10000);
    // The later check for the controller must not touch the target's read-out again.
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(plainTarget));
}

void TestTraceLog::ordinaryLinesAreAppendedInOrder()
{
    Dialog window;
    window.postTrace(QStringLiteral("first"));
    window.postTrace(QStringLiteral("second 50% %1"));
    window.postTrace(QStringLiteral("third"));
    QCOMPARE(unstampedLines(window), QStringList({"first", "second 50% %1", "third"}));
}

void TestTraceLog::postedTextIsPlainText()
{
    Dialog window;
    // Inserted as rich text, the tags would vanish and "&amp;" would read back as "&", so the
    // comparison would fail.
    const QString markup = QStringLiteral("<b>bold</b> &amp; <i>not</i>");
    window.postTrace(markup);
    window.postTrace(QStringLiteral("<h1>x</h1>"));
    QCOMPARE(unstampedLines(window), QStringList({markup, QStringLiteral("<h1>x</h1>")}));
}

void TestTraceLog::appendFollowsBottomOnly()
{
    Dialog window;
    // The window has to be on screen for the scroll bar to get a real range.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = DialogWidgets(window).traceDataTextEdit->verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        window.postTrace(QStringLiteral("line %1").arg(i));
    // Without this, a view that needs no scrolling would pass the next comparison as 0 equal to 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    window.postTrace(QStringLiteral("one more"));
    QCOMPARE(bar->value(), bar->maximum());

    bar->setValue(bar->maximum() / 2);
    // The position is read back after setting it, so the later comparison uses the value the bar
    // really took.
    const int scrolledTo = bar->value();
    for (int i = 0; i < 20; ++i)
        window.postTrace(QStringLiteral("while scrolled up %1").arg(i));
    QCOMPARE(bar->value(), scrolledTo);
    // The 20 lines were added below the visible part: the position held while the end of the trace
    // stayed out of reach.
    QVERIFY(bar->value() < bar->maximum());
}

void TestTraceLog::clearLeavesLabelsAlone()
{
    Dialog window;
    const DialogWidgets ui(window);
    // With the filter on, both heartbeat lines would be dropped and the clear button would have
    // nothing to remove.
    ui.showHeartbeatCheckBox->setChecked(true);
    window.postTrace(QStringLiteral("Type: 0x1e"));
    window.postTrace(QStringLiteral("Type: 0x0"));
    QTest::mouseClick(ui.clearTraceButton, Qt::LeftButton);
    QCOMPARE(ui.traceDataTextEdit->toPlainText(), QString());
    QCOMPARE(ui.controllerHeartbeatLabel->text(), QString::fromLatin1(blinkController));
    QCOMPARE(ui.targetHeartbeatLabel->text(), QString::fromLatin1(blinkTarget));

    window.postTrace(QStringLiteral("after clear"));
    // The new line is the only one, so clearing leaves no empty first line behind.
    QCOMPARE(unstampedLines(window), QStringList({"after clear"}));
}

void TestTraceLog::saveWritesExactBytes()
{
    Dialog window;
    const DialogWidgets ui(window);
    window.postTrace(QStringLiteral("PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END"));
    window.postTrace(QStringLiteral("Pairing Request Sent"));

    // Must exist before the click, because the box appears and is answered and recorded while the
    // click is being handled.
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    // The save can fall on either side of a second's change, so the names for the times just
    // before and just after the click are both accepted.
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(ui.saveTraceDataPushButton, Qt::LeftButton);
    const QDateTime after = QDateTime::currentDateTime();

    const QStringList files = QDir().entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString fileName = files.first();
    QVERIFY2(fileName == traceLogFileName(before) || fileName == traceLogFileName(after), qPrintable(fileName));

    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes, ui.traceDataTextEdit->toPlainText().toLocal8Bit());
    // Two posted lines are joined by a single newline with none at the end, so the file matches
    // the view byte for byte.
    QCOMPARE(bytes.count('\n'), 1);
    QVERIFY(!bytes.endsWith('\n'));
    QVERIFY(bytes.contains(" | PACKET -- Ver: 0x0, Type: 0xa, Len: 4: 0x3, 0x0, 0x0, 0x2d, END\n"));
    QVERIFY(bytes.endsWith(" | Pairing Request Sent"));

    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox &box = answerer.seen().first();
    // A successful save shows the question icon, while the failure test expects the information
    // icon.
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.title, QStringLiteral("DI4RI Zidede Reze"));
    QCOMPARE(box.text, QStringLiteral("Wrote trace log to ") + fileName);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hadParent);
}

void TestTraceLog::saveEmptyTrace()
{
    Dialog window;
    // An earlier log of the same second is kept: the save takes the next free name.
    QStringList earlier;
    // Occupies the names for this second and the next, so the save meets a taken name even if the
    // clock moves on before the click.
    for (const QDateTime &moment : {QDateTime::currentDateTime(), QDateTime::currentDateTime().addSecs(1)}) {
        QFile stale(traceLogFileName(moment));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("earlier log");
        earlier << stale.fileName();
    }
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(DialogWidgets(window).saveTraceDataPushButton, Qt::LeftButton);
    QCOMPARE(answerer.seen().size(), 1);
    // The exact second is not known here, so the file name is taken from the message itself.
    const QString fileName = answerer.seen().first().text.mid(QStringLiteral("Wrote trace log to ").size());
    // The stamp's seconds have two digits, so "-2-" can only be the added number: a save at second
    // 02 would end in "-02-trace_log.txt".
    QVERIFY2(fileName.endsWith(QLatin1String("-2-trace_log.txt")), qPrintable(fileName));
    QCOMPARE(QFileInfo(fileName).size(), 0);
    for (const QString &name : earlier) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier log"));
    }
}

void TestTraceLog::saveFailureShowsErrorAndWritesNothing_data()
{
    QTest::addColumn<bool>("folderRemoved");
    QTest::addColumn<QString>("reason");

    // No file can be made in a working folder that was removed under the tool.
    QTest::newRow("cannot create") << true << QStringLiteral("No such file or directory");
    // A file size limit stops the write part-way; the fragment must not stay behind.
    QTest::newRow("fails part-way") << false << QStringLiteral("File too large");
}

void TestTraceLog::saveFailureShowsErrorAndWritesNothing()
{
    QFETCH(bool, folderRemoved);
    QFETCH(QString, reason);
    Dialog window;
    // Each line takes at least 45 characters with its stamp, so the trace exceeds 90,000 bytes,
    // far beyond the 4096-byte limit set below.
    for (int i = 0; i < 2000; ++i)
        window.postTrace(QStringLiteral("line %1 of a long trace to save").arg(i));
    // A subfolder is used so that it can be removed while the temporary folder around it remains
    // for the rest of the test and for cleanup.
    const QString folder = QDir::currentPath() + QStringLiteral("/work");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir::setCurrent(folder));
    // Removed only after it was entered: the process then stands in a folder without a name, and
    // creating a file there fails.
    if (folderRemoved)
        QVERIFY(QDir().rmdir(folder));

    rlimit previousLimit;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error the save can report.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previousLimit;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // afterwards without extra rights.
    limit.rlim_cur = 4096;
    if (!folderRemoved)
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    MessageBoxAnswerer answerer(QMessageBox::Ok);
    QTest::mouseClick(DialogWidgets(window).saveTraceDataPushButton, Qt::LeftButton);
    // Limit, signal handling and folder are restored before the checks, because a failing check
    // returns from the function at once and would leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    std::signal(SIGXFSZ, previousSignal);
    QDir::setCurrent(workDir->path());

    // In the other row the folder no longer exists, so there is nothing to list.
    if (!folderRemoved)
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    QCOMPARE(answerer.seen().size(), 1);
    const SeenMessageBox &box = answerer.seen().first();
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.title, QStringLiteral("DI4RI Zidede Reze"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!box.hadParent);
    // The file name carries the time of the save, so the message is checked in parts: fixed start,
    // end of the file name with a colon, and the system's reason at the very end.
    QVERIFY2(box.text.startsWith(QStringLiteral("Could not write trace log to ")) &&
                 box.text.contains("-trace_log.txt: ") && box.text.endsWith(reason),
             qPrintable(box.text));
}

// Supplies a main function with an application object, which widgets need. The include after it
// brings in the meta-object code, as the class with Q_OBJECT is declared in a source file and not
// a header.
QTEST_MAIN(TestTraceLog)
#include "tst_tracelog.moc"
