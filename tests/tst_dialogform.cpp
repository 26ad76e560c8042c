// The window's form: widgets, classes, grid cells, captions, window properties and the start-up state.
#include "app/dialog.h"
#include "support/dialogwidgets.h"
#include "support/messageboxanswerer.h"

#include <QMetaMethod>
#include <QSharedPointer>
#include <QtTest>

namespace {

// One row per widget that holds the keyboard focus when a key is pressed.
void addFocusRows(std::initializer_list<const char *> names)
{
    // QtTest wants the column declared before the first row. Each name serves as both row tag and
    // data, so a failure report names the widget, and the tests must fetch the value as
    // "focusName".
    QTest::addColumn<QString>("focusName");
    for (const char *name : names)
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Shows the window, makes it the active one and gives the named widget the focus.
QWidget *showWithFocusOn(Dialog &window, const QString &focusName)
{
    // Keyboard focus belongs to the active window, so the window has to be shown and active before
    // a child can become the application's focus widget.
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        return nullptr;
    QWidget *focus = window.findChild<QWidget *>(focusName);
    if (!focus)
        return nullptr;
    focus->setFocus(Qt::TabFocusReason);
    // setFocus() reports nothing, so the result is read back. A widget that is hidden, disabled or
    // hands its focus to another one yields nullptr, and the caller's QVERIFY stops the test
    // before a key goes to the wrong place.
    return QApplication::focusWidget() == focus ? focus : nullptr;
}

} // namespace

// QtTest runs the private slots in declaration order. A test that needs a window builds its own
// Dialog on the stack, so no trace text, focus or visibility carries over from one test or data
// row to the next.
class TestDialogForm : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs a test with its data function by name alone: the test's name plus "_data".
    // Rename both together, or the test runs without its rows and QFETCH fails.
    void widgetPlacement_data();
    void widgetPlacement();
    void creationOrder();
    void windowProperties();
    void hiddenAtStartWithoutProfiles();
    void slotsInMetaObjectOrder();
    void slotsBoundByName_data();
    void slotsBoundByName();
    void closeButtonClosesWindow();
    void enterClicksNoButton_data();
    void enterClicksNoButton();
    void escapeLeavesTheWindowOpen_data();
    void escapeLeavesTheWindowOpen();
};

void TestDialogForm::widgetPlacement_data()
{
    // The order of these columns must match the order in which the row lambda below streams its
    // values, as the values are assigned by position.
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("rowSpan");
    QTest::addColumn<int>("columnSpan");
    QTest::addColumn<QString>("caption");

    auto row = [](const char *name, const char *cls, int r, int c, int rs, int cs, const char *caption) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(cls) << r << c << rs << cs
                            << QString::fromLatin1(caption);
    };
    // Numbers are row, column, row span, column span. This label (1, 0, 1, 2) covers columns 0 and
    // 1 of row 1, while a separator such as line_trace (6, 0, 1, 3) covers all three columns of
    // row 6.
    row("profileSelectLabel", "QLabel", 1, 0, 1, 2, "Select Remote:");
    row("line_trace", "QFrame", 6, 0, 1, 3, "");
    row("line_comport", "QFrame", 4, 0, 1, 3, "");
    row("targetHeartbeatLabel", "QLabel", 9, 2, 1, 1, "Target Heartbeat:");
    row("clearTraceButton", "QPushButton", 7, 2, 1, 1, "Clear Trace");
    row("zentraButton", "QPushButton", 16, 0, 1, 3, "Zentra IR Setup (Linux Only)...");
    row("line_audio", "QFrame", 10, 0, 1, 3, "");
    row("showHeartbeatCheckBox", "QCheckBox", 9, 0, 1, 1, "Show Heartbeat Traces");
    row("codecTypeComboBox", "QComboBox", 11, 1, 1, 2, "");
    row("clearAudioPushButton", "QPushButton", 12, 2, 1, 1, "Clear Audio");
    row("playSelectedAudioPushButton", "QPushButton", 12, 1, 1, 1, "Play Selected");
    row("identifyButton", "QPushButton", 3, 1, 1, 1, "Find Me");
    row("pairButton", "QPushButton", 3, 2, 1, 1, "Pair");
    row("line_zentra", "QFrame", 15, 0, 1, 3, "");
    row("audioDataLabel", "QLabel", 11, 0, 1, 1, "Audio Data:");
    row("controllerHeartbeatLabel", "QLabel", 9, 1, 1, 1, "Controller Heartbeat:");
    row("waveFileListWidget", "QListWidget", 13, 0, 1, 3, "");
    row("traceDataLabel", "QLabel", 7, 0, 1, 1, "Trace Data:");
    row("comPortLabel", "QLabel", 5, 0, 1, 1, "COM Port:");
    row("traceDataTextEdit", "QTextEdit", 8, 0, 1, 3, "");
    row("comPortComboBox", "QComboBox", 5, 1, 1, 1, "");
    row("profileComboBox", "QComboBox", 2, 0, 1, 3, "");
    row("realtimeAudioCheckBox", "QCheckBox", 14, 0, 1, 3, "Play Audio Real Time Over Speakers");
    row("saveTraceDataPushButton", "QPushButton", 7, 1, 1, 1, "Save to File");
    row("refreshPortsButton", "QPushButton", 5, 2, 1, 1, "Refresh Ports");
}

void TestDialogForm::widgetPlacement()
{
    QFETCH(QString, objectName);
    QFETCH(QString, className);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, rowSpan);
    QFETCH(int, columnSpan);
    QFETCH(QString, caption);

    Dialog window;
    const DialogWidgets ui(window);
    QWidget *widget = window.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    // The class name is compared exactly, so a subclass put in the widget's place fails here,
    // which a qobject_cast would let through.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    // Widgets placed in a nested layout still belong to the window that owns the outermost layout,
    // hence the window itself is the expected parent.
    QCOMPARE(widget->parentWidget(), static_cast<QWidget *>(&window));

    // indexOf() gives -1 for a widget that is not in this layout. That has to be ruled out first,
    // because the four integers below start uninitialised and are filled only for a valid index.
    const int index = ui.gridLayout->indexOf(widget);
    QVERIFY(index >= 0);
    int r, c, rs, cs;
    ui.gridLayout->getItemPosition(index, &r, &c, &rs, &cs);
    QCOMPARE(r, row);
    QCOMPARE(c, column);
    QCOMPARE(rs, rowSpan);
    QCOMPARE(cs, columnSpan);
    // An empty alignment means that the widget fills its whole cell instead of keeping its size
    // hint at one edge.
    QCOMPARE(ui.gridLayout->itemAt(index)->alignment(), Qt::Alignment());

    QString text;
    // Labels and buttons (push buttons and check boxes alike) have a caption to read. For combo
    // boxes, lists, text edits and lines the text stays a null string, which compares equal to the
    // empty caption in their rows.
    if (auto label = qobject_cast<QLabel *>(widget))
        text = label->text();
    else if (auto button = qobject_cast<QAbstractButton *>(widget))
        text = button->text();
    QCOMPARE(text, caption);

    // QLabel, QTextEdit and QListWidget derive from QFrame too, so the cast alone would also pick
    // them up. The class name narrows the check to the plain separator lines.
    if (auto line = qobject_cast<QFrame *>(widget); line && className == QLatin1String("QFrame")) {
        QCOMPARE(line->frameShape(), QFrame::HLine);
        QCOMPARE(line->frameShadow(), QFrame::Sunken);
    }
}

void TestDialogForm::creationOrder()
{
    Dialog window;
    // The first 25 names follow the rows of widgetPlacement_data(). remoteViewWidget comes last
    // and has no row there, because it sits in gridLayout_2 and not in gridLayout.
    const QStringList expected = {"profileSelectLabel",
                                  "line_trace",
                                  "line_comport",
                                  "targetHeartbeatLabel",
                                  "clearTraceButton",
                                  "zentraButton",
                                  "line_audio",
                                  "showHeartbeatCheckBox",
                                  "codecTypeComboBox",
                                  "clearAudioPushButton",
                                  "playSelectedAudioPushButton",
                                  "identifyButton",
                                  "pairButton",
                                  "line_zentra",
                                  "audioDataLabel",
                                  "controllerHeartbeatLabel",
                                  "waveFileListWidget",
                                  "traceDataLabel",
                                  "comPortLabel",
                                  "traceDataTextEdit",
                                  "comPortComboBox",
                                  "profileComboBox",
                                  "realtimeAudioCheckBox",
                                  "saveTraceDataPushButton",
                                  "refreshPortsButton",
                                  "remoteViewWidget"};
    QStringList actual;
    // children() lists objects in the order they were added, and raise() or lower() on a child
    // would change that. Layouts and widgets that are not in the list are passed over, so an
    // additional widget does not fail this test, but a missing or moved one does.
    for (QObject *child : window.children()) {
        if (child->isWidgetType() && expected.contains(child->objectName()))
            actual << child->objectName();
    }
    QCOMPARE(actual, expected);

    // No explicit tab order: focus moves through the widgets in creation order.
    const DialogWidgets ui(window);
    // The chain holds every widget, including labels and lines that take no focus. Only two links
    // are checked here, one at the start and one at the end of the form.
    QCOMPARE(ui.profileSelectLabel->nextInFocusChain(), static_cast<QWidget *>(ui.line_trace));
    QCOMPARE(ui.refreshPortsButton->nextInFocusChain(), ui.remoteViewWidget);
}

void TestDialogForm::windowProperties()
{
    Dialog window;
    const DialogWidgets ui(window);
    QCOMPARE(window.objectName(), QStringLiteral("Dialog"));
    QCOMPARE(window.windowTitle(), QStringLiteral("DI4RI Zidede Reze"));
    // The window is not shown in this test, so this is the size set during construction, before
    // any window manager can change it.
    QCOMPARE(window.size(), QSize(736, 678));
    QCOMPARE(window.layout(), static_cast<QLayout *>(ui.gridLayout_2));
    QCOMPARE(ui.gridLayout_2->spacing(), 6);
    QCOMPARE(ui.gridLayout_2->contentsMargins(), QMargins(11, 11, 11, 11));
    QCOMPARE(ui.gridLayout->spacing(), 6);
    QCOMPARE(ui.gridLayout->sizeConstraint(), QLayout::SetDefaultConstraint);

    int r, c, rs, cs;
    ui.gridLayout_2->getItemPosition(ui.gridLayout_2->indexOf(ui.remoteViewWidget), &r, &c, &rs, &cs);
    // Packing the four numbers into a list lets one comparison cover the whole cell and print it
    // on failure.
    QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({0, 0, 1, 1}));
    // A widget's item returns null from layout(), so only the item that holds gridLayout can
    // match. The index stays -1 if the layout is not nested here, and the check after the loop
    // catches that before the position is read.
    int layoutIndex = -1;
    for (int i = 0; i < ui.gridLayout_2->count(); ++i) {
        if (ui.gridLayout_2->itemAt(i)->layout() == ui.gridLayout)
            layoutIndex = i;
    }
    QVERIFY(layoutIndex >= 0);
    ui.gridLayout_2->getItemPosition(layoutIndex, &r, &c, &rs, &cs);
    QCOMPARE(QList<int>({r, c, rs, cs}), QList<int>({0, 1, 1, 1}));

    QCOMPARE(ui.remoteViewWidget->minimumSize(), QSize(100, 0));
    // 16777215 is Qt's largest widget size, so the height is unlimited while the width stays
    // between 100 and 245.
    QCOMPARE(ui.remoteViewWidget->maximumSize(), QSize(245, 16777215));
    QVERIFY(ui.remoteViewWidget->children().isEmpty());
    QCOMPARE(ui.traceDataTextEdit->frameShape(), QFrame::WinPanel);
    QVERIFY(ui.traceDataTextEdit->isReadOnly());
    QCOMPARE(ui.waveFileListWidget->frameShape(), QFrame::WinPanel);
    QVERIFY(!ui.comPortComboBox->isEditable());
    QVERIFY(!ui.profileComboBox->isEditable());
    QVERIFY(!ui.showHeartbeatCheckBox->isChecked());
    QVERIFY(!ui.realtimeAudioCheckBox->isChecked());
    QVERIFY(ui.zentraButton->isEnabled());
    // A palette keeps separate colours for active, inactive and disabled windows. Setting only one
    // of them would let the background change when the window loses focus, so all three are
    // compared.
    QCOMPARE(window.palette().color(QPalette::Active, QPalette::Window), QColor(Qt::white));
    QCOMPARE(window.palette().color(QPalette::Inactive, QPalette::Window), QColor(Qt::white));
    QCOMPARE(window.palette().color(QPalette::Disabled, QPalette::Window), QColor(Qt::white));
    QVERIFY(window.autoFillBackground());

    // The cells (3, 0) and (12, 0) stay blank.
    QVERIFY(!ui.gridLayout->itemAtPosition(3, 0));
    QVERIFY(!ui.gridLayout->itemAtPosition(12, 0));
}

void TestDialogForm::hiddenAtStartWithoutProfiles()
{
    // This test executable has no profiles folder next to it: no profile, the audio group stays hidden.
    Dialog window;
    // isVisible() is false for every child until the window itself is shown, so the visibility
    // checks below mean nothing before this.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const DialogWidgets ui(window);
    QCOMPARE(ui.profileComboBox->count(), 0);
    QCOMPARE(ui.profileComboBox->currentIndex(), -1);

    // This list decides both ways: a widget in it must be hidden, and a direct child missing from
    // it must be visible. A new widget that starts hidden has to be added here.
    const QList<QWidget *> hidden = {ui.audioDataLabel,
                                     ui.clearAudioPushButton,
                                     ui.playSelectedAudioPushButton,
                                     ui.realtimeAudioCheckBox,
                                     ui.codecTypeComboBox,
                                     ui.waveFileListWidget,
                                     ui.line_audio,
                                     ui.zentraButton,
                                     ui.line_zentra};
    // Direct children only: the viewports and scroll bars inside the text edit, the list and the
    // combo boxes have a visibility of their own.
    for (QWidget *widget : window.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A child that is a window in its own right, such as a popup, is shown independently of
        // the form.
        if (widget->isWindow())
            continue;
        QCOMPARE(widget->isVisible(), !hidden.contains(widget));
        // Hidden widgets must be enabled as well, so that showing them is enough to make them
        // usable.
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    }

    // With the audio group hidden the heartbeat row is the last one that takes space.
    QVERIFY(ui.targetHeartbeatLabel->geometry().bottom() > ui.traceDataTextEdit->geometry().bottom());
    QVERIFY(ui.remoteViewWidget->width() >= 100 && ui.remoteViewWidget->width() <= 245);
    // 22 is the top and bottom margin of gridLayout_2, 11 each. In a window 678 high the remote
    // view gets 678 - 22 = 656.
    QCOMPARE(ui.remoteViewWidget->height(), window.height() - 22);
}

void TestDialogForm::slotsInMetaObjectOrder()
{
    const QMetaObject &meta = Dialog::staticMetaObject;
    QStringList slotSignatures;
    // Starting at methodOffset() leaves out the methods inherited from QDialog and its bases.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Slot)
            slotSignatures << QString::fromLatin1(method.methodSignature());
    }
    // The comparison covers order as well as content, so adding, removing, renaming or moving a
    // slot in the class means updating this list. Signatures are in Qt's normalised form, without
    // spaces or parameter names.
    const QStringList expected = {"keyCodePressed(int,uchar)",
                                  "postTrace(QString)",
                                  "addWaveFile(QString)",
                                  "serialPortLost(QString)",
                                  "on_simulateButton_clicked()",
                                  "on_profileComboBox_currentIndexChanged(int)",
                                  "on_timeout()",
                                  "on_refreshPortsButton_clicked()",
                                  "on_clearTraceButton_clicked()",
                                  "on_waveFileListWidget_doubleClicked(QModelIndex)",
                                  "on_playSelectedAudioPushButton_clicked()",
                                  "on_clearAudioPushButton_clicked()",
                                  "on_comPortComboBox_currentIndexChanged(int)",
                                  "on_saveTraceDataPushButton_clicked()",
                                  "on_realtimeAudioCheckBox_clicked()",
                                  "on_zentraButton_clicked()",
                                  "on_pairButton_clicked()",
                                  "on_identifyButton_clicked()",
                                  "on_codecTypeComboBox_currentIndexChanged(QString)"};
    QCOMPARE(slotSignatures, expected);
    // indexOfSlot() returns -1 for an unknown signature. The list comparison above has already
    // proved that both slots exist.
    QCOMPARE(meta.method(meta.indexOfSlot("keyCodePressed(int,uchar)")).access(), QMetaMethod::Public);
    QCOMPARE(meta.method(meta.indexOfSlot("on_timeout()")).access(), QMetaMethod::Private);
}

void TestDialogForm::slotsBoundByName_data()
{
    QTest::addColumn<QString>("objectName");
    // SIGNAL() puts a marker character in front of the signature, and receivers() expects the
    // string in exactly that form.
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("profileComboBox") << "profileComboBox" << QByteArray(SIGNAL(currentIndexChanged(int)));
    QTest::newRow("identifyButton") << "identifyButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("pairButton") << "pairButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("comPortComboBox") << "comPortComboBox" << QByteArray(SIGNAL(currentIndexChanged(int)));
    QTest::newRow("refreshPortsButton") << "refreshPortsButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("saveTraceDataPushButton") << "saveTraceDataPushButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("clearTraceButton") << "clearTraceButton" << QByteArray(SIGNAL(clicked()));
    // This box is bound through the QString overload, unlike the two other combo boxes. The
    // signature must match the parameter of its slot, or the count comes out one short.
    QTest::newRow("codecTypeComboBox") << "codecTypeComboBox" << QByteArray(SIGNAL(currentIndexChanged(QString)));
    QTest::newRow("playSelectedAudioPushButton") << "playSelectedAudioPushButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("clearAudioPushButton") << "clearAudioPushButton" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("waveFileListWidget") << "waveFileListWidget" << QByteArray(SIGNAL(doubleClicked(QModelIndex)));
    QTest::newRow("realtimeAudioCheckBox") << "realtimeAudioCheckBox" << QByteArray(SIGNAL(clicked()));
    QTest::newRow("zentraButton") << "zentraButton" << QByteArray(SIGNAL(clicked()));
}

// Reads how many receivers a widget's signal has through the protected QObject::receivers(), reached by
// a pointer to the member taken in a derived class (no cast of the object itself).
class ReceiverCounter : public QObject
{
public:
    static int count(QObject *object, const char *signal)
    {
        // Access is checked against the class named in the expression, so the protected member may
        // be named through ReceiverCounter. As it is inherited, the pointer still has type int
        // (QObject::*)(const char *) const and works on any QObject.
        int (QObject::*receivers)(const char *) const = &ReceiverCounter::receivers;
        return (object->*receivers)(signal);
    }
};

void TestDialogForm::slotsBoundByName()
{
    QFETCH(QString, objectName);
    QFETCH(QByteArray, signal);
    Dialog window;
    QWidget *widget = window.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    // Some widgets connect to their own signals (a list view to its double click): count ours on top.
    QScopedPointer<QWidget> fresh;
    // The baseline needs a widget with the same built-in connections. The push button also stands
    // in for the check box row, since clicked() comes from QAbstractButton in both.
    if (qobject_cast<QListWidget *>(widget))
        fresh.reset(new QListWidget);
    else if (qobject_cast<QComboBox *>(widget))
        fresh.reset(new QComboBox);
    else
        fresh.reset(new QPushButton);
    const int ownReceivers = ReceiverCounter::count(fresh.data(), signal.constData());
    // Exactly one connection must be added: if a fresh list has 1 receiver, the window's list must
    // have 2. A difference of 0 means the slot name no longer matches the object name, and 2 would
    // run the slot twice per signal.
    QCOMPARE(ReceiverCounter::count(widget, signal.constData()) - ownReceivers, 1);
}

void TestDialogForm::closeButtonClosesWindow()
{
    Dialog window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // close() returns true only if the close event was accepted. The window is merely hidden
    // afterwards and lives on the stack, so its widgets can still be read.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    const DialogWidgets ui(window);
    QCOMPARE(ui.comPortComboBox->currentIndex(), 0);
    QCOMPARE(ui.comPortComboBox->itemText(0), QStringLiteral("Select a port..."));
}

void TestDialogForm::enterClicksNoButton_data()
{
    // Every widget named here must be visible at start-up, because showWithFocusOn() returns
    // nullptr for a hidden one. That keeps the audio widgets and zentraButton out of the list.
    addFocusRows({"traceDataTextEdit", "clearTraceButton", "saveTraceDataPushButton", "refreshPortsButton",
                  "pairButton", "identifyButton", "profileComboBox", "comPortComboBox", "showHeartbeatCheckBox"});
}

void TestDialogForm::enterClicksNoButton()
{
    QFETCH(QString, focusName);
    Dialog window;
    QWidget *focus = showWithFocusOn(window, focusName);
    QVERIFY(focus);
    // A marker line: a click that clears the trace would remove it, and a handler that reports
    // something would add a line next to it.
    window.postTrace(QStringLiteral("a line worth keeping"));

    QList<QSharedPointer<QSignalSpy>> clicks;
    // This finds hidden buttons too, so a click on one that the user cannot see is noticed as
    // well.
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    // A QSignalSpy cannot be copied, so the list holds shared pointers. Spies are appended in the
    // order of the buttons, which lets one index serve both lists below.
    for (QPushButton *button : buttons)
        clicks.append(QSharedPointer<QSignalSpy>::create(button, &QPushButton::clicked));

    // Created before the keys are sent, so that a message box opened by them is recorded in
    // seen().
    MessageBoxAnswerer answerer;
    QTest::keyClick(focus, Qt::Key_Return);
    // Return and the keypad's Enter are different key codes, and a QDialog reacts to both by
    // clicking its default button, so each is tried.
    QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);

    for (int i = 0; i < buttons.size(); ++i)
        QVERIFY2(clicks.at(i)->isEmpty(), qPrintable(buttons.at(i)->objectName()));
    // The exact comparison also shows that neither key put a line break into the trace when the
    // text edit has the focus.
    QCOMPARE(DialogWidgets(window).traceLines(), QStringList{QStringLiteral("a line worth keeping")});
    QVERIFY(answerer.seen().isEmpty());
    QVERIFY(window.isVisible());
}

void TestDialogForm::escapeLeavesTheWindowOpen_data()
{
    // One text edit, one button and one combo box, as each kind of widget may handle or pass on
    // the key differently before the dialog sees it.
    addFocusRows({"traceDataTextEdit", "clearTraceButton", "comPortComboBox"});
}

void TestDialogForm::escapeLeavesTheWindowOpen()
{
    QFETCH(QString, focusName);
    Dialog window;
    QWidget *focus = showWithFocusOn(window, focusName);
    QVERIFY(focus);
    window.postTrace(QStringLiteral("a line worth keeping"));
    // By default Escape makes a QDialog call reject(), which hides it and emits finished(). The
    // spy has to be connected before the key is sent, and both effects are checked below.
    QSignalSpy finished(&window, &QDialog::finished);

    QTest::keyClick(focus, Qt::Key_Escape);

    QVERIFY(window.isVisible());
    QVERIFY(finished.isEmpty());
    QCOMPARE(DialogWidgets(window).traceLines(), QStringList{QStringLiteral("a line worth keeping")});
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestDialogForm)
#include "tst_dialogform.moc"
