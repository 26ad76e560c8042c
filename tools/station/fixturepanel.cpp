/*
 * Takes one fixture through its cycle: scan, run, verdict, a short lockout, next scan.
 * scanEntered() checks the ID and startUnit() makes a UnitRun, which reports back through its
 * signals and the output calls such as prompt() and guideLine(), while the operator's answers go
 * to it through answer(). unitFinished() turns the run's report into the verdict, lets go of the
 * run and starts the lockout, whose timeout opens the scan field again. `run` is set only while a
 * unit is being started or checked, so the handlers test it first. Changes the operator can see
 * end in publish(), which sends status() to whoever listens.
 */
#include "fixturepanel.h"

#include "audio/voiceblock.h"
#include "audio/wavefile.h"
#include "benchguide.h"
#include "recordnames.h"
#include "resultsspool.h"
#include "unithistory.h"
#include "unitnames.h"

#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

// A recording's waveform, small: the level of each column as a bar about the middle line.
class WaveformView : public QWidget
{
public:
    explicit WaveformView(QWidget *parent = nullptr) : QWidget(parent)
    {
        // The widget gives no size hint, so with a fixed vertical policy this minimum is also its
        // height in the layout.
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QStringLiteral("waveform"));
    }
    // An empty recording is allowed: the next paint then shows the bare background.
    void setSamples(const QVector<int16_t> &recording)
    {
        samples = recording;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().base());
        if (samples.isEmpty() || width() <= 0)
            return;
        painter.setPen(palette().text().color());
        const int middle = height() / 2;
        const int columns = width();
        for (int column = 0; column < columns; ++column) {
            // Each column covers its share of the samples: with 1000 samples in 400 columns,
            // column 0 takes samples 0 and 1, and column 1 takes 2 to 4. The product is made in 64
            // bits, as a long recording times the column number can pass the range of int.
            const int from = int(qint64(samples.size()) * column / columns);
            // At least one sample per column, so a recording shorter than the widget is wide
            // leaves no gaps: with 100 samples in 400 columns, column 1 would otherwise run from 0
            // to 0.
            const int to = qMax(from + 1, int(qint64(samples.size()) * (column + 1) / columns));
            int peak = 0;
            // Widened to int before the absolute value is taken, since the lowest sample, -32768,
            // has no positive counterpart in 16 bits.
            for (int i = from; i < to && i < samples.size(); ++i)
                peak = qMax(peak, std::abs(int(samples.at(i))));
            // Scaled so that full level just reaches the edge: at a height of 48 the middle is 24,
            // a peak of 16384 gives 12 pixels each way and 32768 gives 24.
            const int half = peak * middle / 32768;
            painter.drawLine(column, middle - half, column, middle + half);
        }
    }

private:
    QVector<int16_t> samples;
};

namespace {

// One source for this text, because unitFinished() recognises the note by comparing the label with
// it. A differing copy would leave the note standing beside the verdict.
QString storingNote()
{
    return QStringLiteral("Storing the unit's record...");
}

// Sizes are relative to the font passed in, so the panel follows the application's font: 10 points
// at 1.2 give 12. Bold is set either way, so a bold font comes back normal unless asked for.
QFont scaledFont(const QFont &font, qreal factor, bool bold = false)
{
    QFont scaled = font;
    scaled.setPointSizeF(font.pointSizeF() * factor);
    scaled.setBold(bold);
    return scaled;
}

// A check in words: "Key MUTE: skipped by the operator", "Pairing: no key report within 10 s ...".
QString checkInWords(const BenchReport &report, const UnitCheck &check)
{
    // The check's name alone tells whether it is about a key and which one; the key's name is used
    // if it has one, its code otherwise.
    const RecordStepSubject subject = stepSubjectOf(check.name);
    QString what = check.name;
    // What failed, not the first finding: a recording's first diagnoses may be ones that passed.
    QStringList failedFindings;
    for (const RecordDiagnosis &diagnosis : check.diagnoses) {
        if (diagnosis.type == DiagnosisType::Fail && !diagnosis.message.isEmpty())
            failedFindings.append(diagnosis.message);
    }
    // Several failed findings are joined with "; ". Without a failed finding that has a message,
    // the check's general message stands in.
    QString message = failedFindings.isEmpty() ? checkMessage(check) : failedFindings.join(QStringLiteral("; "));
    if (subject.kind == RecordStepKind::Key) {
        what = QStringLiteral("Key %1").arg(subject.keyName.trimmed().isEmpty() ? QString::number(subject.keyCode)
                                                                                : subject.keyName.trimmed());
        // The key's own words for how it failed, without its code again.
        for (const BenchKey &key : report.keys) {
            // The report's keys carry no link to their checks, so the step name is built again
            // from name and code and compared. A failure text found this way replaces the findings
            // gathered above.
            if (keyStepName(key.key.name, key.key.code) == check.name && !key.failureText.isEmpty())
                message = key.failureText;
        }
    } else if (!what.isEmpty()) {
        // Only the first letter changes, "pairing" to "Pairing". The test for an empty name above
        // keeps at(0) within the string.
        what[0] = what.at(0).toUpper();
    }
    return message.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, message);
}

// Custom settings are taken from the run's setup and not from the options, which is why
// startUnit() calls this once the run has started. Hardware leaves the switch for the last return,
// which also covers a value outside the enum.
CodecSettings codecOf(const CaptureOptions &options, const RunSetup &setup)
{
    switch (options.codec) {
    case CaptureCodec::Software:
        return SoftwareCodecPreset.settings;
    case CaptureCodec::Custom:
        return setup.customCodec;
    case CaptureCodec::Hardware:
        break;
    }
    return HardwareCodecPreset.settings;
}

} // namespace

// Builds the widgets once; later units only change their texts and visibility. They are made
// without a parent and get one, and with it an owner, when their layout is attached under this
// panel. The run's signals are not connected here, as each unit has a run of its own and
// startUnit() connects it.
FixturePanel::FixturePanel(const StationSettings &settings, const StationFixture &fixture,
                           const StationProfile &profile, QWidget *parent)
    : QFrame(parent), settings(settings), fixture(fixture), profile(profile)
{
    setFrameShape(QFrame::StyledPanel);
    // The panel itself must be able to hold the keyboard focus: keyPressEvent() gets Enter, Y, N
    // and S only while it does.
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("fixture%1").arg(fixture.number));
    setAccessibleName(QStringLiteral("fixture %1").arg(fixture.number));

    // The fixture's name, its scan field and the verdict across the column; below them the painted remote
    // and the steps, side by side or one above the other, whichever shows the remote larger.
    auto *layout = new QVBoxLayout(this);
    // A widget of its own rather than a bare layout, so that arrangeRemote() can ask for its
    // height and subtract it from the room for the remote.
    header = new QWidget;
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(header);
    body = new QBoxLayout(QBoxLayout::LeftToRight);
    layout->addLayout(body, 1);
    stepsColumn = new QWidget;
    auto *stepsLayout = new QVBoxLayout(stepsColumn);
    stepsLayout->setContentsMargins(0, 0, 0, 0);

    title = new QLabel(QStringLiteral("%1  (F%2, %3)").arg(fixture.name).arg(fixture.number).arg(fixture.port));
    title->setFont(scaledFont(font(), 1.2, true));
    headerLayout->addWidget(title);

    scanField = new QLineEdit;
    scanField->setPlaceholderText(QStringLiteral("Scan the unit"));
    scanField->setFont(scaledFont(font(), 1.6));
    scanField->setAccessibleName(QStringLiteral("scan field %1").arg(fixture.number));
    headerLayout->addWidget(scanField);
    scanNote = new QLabel;
    scanNote->setWordWrap(true);
    headerLayout->addWidget(scanNote);

    verdictLabel = new QLabel;
    verdictLabel->setAlignment(Qt::AlignCenter);
    verdictLabel->setFont(scaledFont(font(), 3.5, true));
    verdictLabel->setAutoFillBackground(true);
    verdictLabel->setAccessibleName(QStringLiteral("verdict %1").arg(fixture.number));
    verdictLabel->hide();
    // Its room kept while no verdict is shown: the remote does not move when one comes.
    QSizePolicy verdictPolicy = verdictLabel->sizePolicy();
    verdictPolicy.setRetainSizeWhenHidden(true);
    verdictLabel->setSizePolicy(verdictPolicy);
    headerLayout->addWidget(verdictLabel);
    // Placed with the steps and not in the header: a long list of failures then does not change
    // the header height that arrangeRemote() subtracts.
    verdictDetails = new QLabel;
    verdictDetails->setWordWrap(true);
    verdictDetails->setFont(scaledFont(font(), 1.2));
    verdictDetails->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verdictDetails->hide();
    stepsLayout->addWidget(verdictDetails);

    stepLabel = new QLabel(QStringLiteral("Scan the unit"));
    stepLabel->setWordWrap(true);
    stepLabel->setFont(scaledFont(font(), 1.8, true));
    stepLabel->setAccessibleName(QStringLiteral("step %1").arg(fixture.number));
    stepsLayout->addWidget(stepLabel);
    detailLabel = new QLabel;
    detailLabel->setWordWrap(true);
    detailLabel->setFont(scaledFont(font(), 1.5));
    stepsLayout->addWidget(detailLabel);
    noteLabel = new QLabel;
    noteLabel->setWordWrap(true);
    noteLabel->setFont(scaledFont(font(), 1.3, true));
    noteLabel->setAccessibleName(QStringLiteral("note %1").arg(fixture.number));
    stepsLayout->addWidget(noteLabel);
    timeLabel = new QLabel;
    stepsLayout->addWidget(timeLabel);
    levelMeter = new QProgressBar;
    // One unit is one decibel above -60 dBFS, as voiceData() computes it.
    levelMeter->setRange(0, 60);
    levelMeter->setTextVisible(false);
    levelMeter->setAccessibleName(QStringLiteral("voice level %1").arg(fixture.number));
    levelMeter->hide();
    stepsLayout->addWidget(levelMeter);
    // Started by voiceData() when a level comes in and the timer is idle, so the bar is redrawn at
    // most once per LevelFrameMs and not at all without voice.
    levelTimer.setSingleShot(true);
    levelTimer.setInterval(LevelFrameMs);
    connect(&levelTimer, &QTimer::timeout, this, &FixturePanel::showLevel);
    waveform = new WaveformView;
    waveform->hide();
    stepsLayout->addWidget(waveform);

    auto *buttons = new QHBoxLayout;
    readyButton = new QPushButton(QStringLiteral("Ready (Enter)"));
    yesButton = new QPushButton(QStringLiteral("Yes (Y)"));
    noButton = new QPushButton(QStringLiteral("No (N)"));
    skipButton = new QPushButton(QStringLiteral("Skip key (S)"));
    for (QPushButton *button : {readyButton, yesButton, noButton, skipButton}) {
        // Large for a finger; never the keyboard's focus, which stays on the fixture for Enter, Y, N and S.
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumHeight(fontMetrics().height() * 3);
        button->setFont(scaledFont(font(), 1.3));
        button->hide();
        buttons->addWidget(button);
    }
    stepsLayout->addLayout(buttons);
    // The buttons send the same lines as the keys, an empty one for Ready, so the checks in
    // answer() hold for both.
    connect(readyButton, &QPushButton::clicked, this, [this] { answer(QString()); });
    connect(yesButton, &QPushButton::clicked, this, [this] { answer(QStringLiteral("y")); });
    connect(noButton, &QPushButton::clicked, this, [this] { answer(QStringLiteral("n")); });
    connect(skipButton, &QPushButton::clicked, this, [this] { answer(QStringLiteral("s")); });

    remote = new StationRemote;
    remote->setProfile(profile.basePicture, profile.litPicture, profile.keys);
    recordLabel = new QLabel;
    recordLabel->setWordWrap(true);
    recordLabel->setAccessibleName(QStringLiteral("record %1").arg(fixture.number));
    stepsLayout->addStretch(1);
    stepsLayout->addWidget(recordLabel);
    // The remote takes the room up to its picture's width; the steps what it leaves.
    body->addWidget(remote, 1);
    body->addWidget(stepsColumn);

    connect(scanField, &QLineEdit::returnPressed, this, &FixturePanel::scanEntered);
    // Without a results database there is nothing to look up: `history` stays null, and
    // startUnit() tests for that.
    if (!settings.resultsTarget.isEmpty()) {
        history = std::make_unique<UnitHistoryLookup>(settings.resultsTarget);
        connect(history.get(), &UnitHistoryLookup::answered, this, &FixturePanel::historyAnswered);
    }
    // The time is shown in whole seconds; looking five times a second keeps a change of the number
    // at most about 0.2 s late.
    timeLeftTimer.setInterval(200);
    connect(&timeLeftTimer, &QTimer::timeout, this, &FixturePanel::refreshTimeLeft);
    lockout.setSingleShot(true);
    // A key pressed late on the last unit, or a scan typed at the verdict, does not start the next unit.
    lockout.setInterval(1000);
    // This opens the field again after a verdict, which setPhase() had closed. The phase stays at
    // Verdict, so the verdict remains on screen and in status() until the next unit starts.
    // Clearing the field removes the last unit's ID, which a new scan would otherwise be added to.
    connect(&lockout, &QTimer::timeout, this, [this] {
        scanField->setEnabled(true);
        scanField->clear();
        scanField->setFocus();
        publish();
    });
}

// Defined here, where UnitHistoryLookup and QFile are complete types, as unique_ptr needs them to
// be in order to delete what it holds.
FixturePanel::~FixturePanel() = default;

void FixturePanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    arrangeRemote();
}

// Works out the room left inside the frame once the margins, the header and the gap below it are
// taken, lets arrangeRemoteBesideSteps() choose, and turns the one body layout accordingly. It
// runs at each resize, as the better arrangement depends on the panel's shape.
void FixturePanel::arrangeRemote()
{
    const QMargins margins = layout()->contentsMargins();
    const int spacing = layout()->spacing();
    const QSize area(contentsRect().width() - margins.left() - margins.right(),
                     contentsRect().height() - margins.top() - margins.bottom() - header->sizeHint().height() -
                         spacing);
    // The steps need room for their prompt in large type beside the remote, and their usual height above it.
    const QSize steps(fontMetrics().averageCharWidth() * 40, stepsColumn->sizeHint().height() + spacing);
    const RemoteArrangement arrangement = arrangeRemoteBesideSteps(area, profile.basePicture.size(), steps);
    // The remote was added to the body first, so left to right puts it on the left, and bottom to
    // top puts it below the steps.
    body->setDirection(arrangement.besideSteps ? QBoxLayout::LeftToRight : QBoxLayout::BottomToTop);
    // A bound, not a fixed width: the window may still be made smaller.
    remote->setMaximumWidth(arrangement.besideSteps ? arrangement.remoteWidth : QWIDGETSIZE_MAX);
}

// While a unit runs the focus must be on the panel, where Y, N and S are answers; otherwise it
// belongs in the field, where a scanner types.
void FixturePanel::takeFocus()
{
    if (phase == Phase::Running)
        setFocus();
    else
        scanField->setFocus();
}

// Only a request, and nothing at all without a run. The unit ends when the run emits finished(),
// so the verdict still comes through unitFinished().
void FixturePanel::stopUnit(const QString &reason)
{
    if (run)
        run->requestStop(reason);
}

// Takes the same path as a scanner, so an ID given this way meets the same checks and starts
// nothing during a run or the lockout.
void FixturePanel::scan(const QString &unit)
{
    scanField->setText(unit);
    scanEntered();
}

void FixturePanel::scanEntered()
{
    // A disabled field stops typing but not scan(), which calls this directly, so the state is
    // tested here too.
    if (phase == Phase::Running || lockout.isActive() || !scanField->isEnabled())
        return;
    const QString unit = scanField->text().trimmed();
    if (!unitIdAccepted(settings, unit)) {
        // Kept for correction, in red, with what the station takes.
        scanField->setStyleSheet(QStringLiteral("QLineEdit { color: #d02121; border: 2px solid #d02121; }"));
        scanNote->setStyleSheet(QStringLiteral("color: #d02121;"));
        scanNote->setText(
            unit.isEmpty()
                ? QStringLiteral("Scan or type the unit's ID, then Enter")
                : QStringLiteral("\"%1\" is not a unit ID of this station (%2)").arg(unit, settings.unitPattern));
        // Selected so that the next scan replaces the refused text instead of being appended to
        // it.
        scanField->selectAll();
        // More than a label: this name makes status() include the note and makes historyAnswered()
        // leave it alone. The phase does not change, so an earlier verdict stays up.
        stepName = QStringLiteral("scan_refused");
        publish();
        return;
    }
    // Takes away the red of an earlier refusal.
    scanField->setStyleSheet(QString());
    scanNote->setStyleSheet(QString());
    startUnit(unit);
}

void FixturePanel::historyAnswered(const QString &unit, const QString &line)
{
    // An answer for the unit on the fixture now; a refused scan keeps its note until it is put right.
    if (unit != unitId || stepName == QLatin1String("scan_refused"))
        return;
    // Kept apart from the label, which also shows refusals, so that status() can report the
    // history on its own.
    historyText = line;
    scanNote->setText(line);
    publish();
}

// Clears what the last unit left, picks a folder, then makes and starts the run. If any step
// fails, the run is dropped and the panel shows NOT CHECKED with the reason; if all succeed, the
// event log is opened and the marks are drawn. The order matters: events can arrive before the log
// exists, and the codec is known only from the run's setup.
void FixturePanel::startUnit(const QString &unit)
{
    unitId = unit;
    pairingFailureActedOn = false;
    pendingEvents.clear();
    stopReason.clear();
    askedKey = 0;
    lastVerdict.clear();
    lastFailures.clear();
    lastRecordState.clear();
    verdictLabel->hide();
    verdictDetails->hide();
    waveform->hide();
    noteLabel->clear();
    recordLabel->clear();
    historyText.clear();
    // The lookup does not hold up the check: its answer comes later through historyAnswered(), and
    // if it cannot be taken now the unit runs without one.
    if (history) {
        historyText = history->lookUp(unit)
                          ? QStringLiteral("Looking up earlier runs...")
                          : QStringLiteral("Earlier runs unknown: the results database has not answered the last "
                                           "lookup yet");
    }
    scanNote->setText(historyText);

    // Each unit's files in a folder of their own, named by the unit and the time: no unit's files take
    // another's names, on this fixture or another.
    const QDateTime now = QDateTime::currentDateTime();
    QString folder = unitFileName(QDir(settings.outputFolder).filePath(QStringLiteral("unit")), unit, now);
    // `now` is read once, so the candidates differ only in their suffix: if the folder exists,
    // "-2" is tried, then "-3", until a name is free.
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = unitFileName(QDir(settings.outputFolder).filePath(QStringLiteral("unit")), unit, now) +
                 QStringLiteral("-%1").arg(n);

    CaptureOptions options;
    QString error;
    int exitCode = ExitBadUsage;
    bool started = unitRunOptions(settings, fixture, unit, operatorName, folder, options, error);
    if (started) {
        run = std::make_unique<UnitRun>(options, static_cast<UnitRunOutput &>(*this));
        // Connected before prepare() and start(), so that nothing the run reports while starting
        // is missed.
        connect(run.get(), &UnitRun::keyReported, this, &FixturePanel::keyRead);
        connect(run.get(), &UnitRun::keyStatesChanged, this, &FixturePanel::refreshKeys);
        connect(run.get(), &UnitRun::voiceDataReceived, this, &FixturePanel::voiceData);
        connect(run.get(), &UnitRun::recordStoreStarted, this, [this] {
            // A database slow to answer holds this fixture until the store gives up: the operator sees why.
            showNote(storingNote(), QStringLiteral("color: #505050;"));
            publish();
        });
        connect(run.get(), &UnitRun::finished, this, &FixturePanel::unitFinished);
        // Set before the run starts, because prompts can come during start(): the field is then
        // closed to a second scan and the focus is where the answers are read.
        setPhase(Phase::Running);
        unitTime.start();
        // The unit's page goes into its folder, which is there before the run checks where its files go.
        started = QDir().mkpath(folder) && run->prepare(&error) && run->start(&error, &exitCode);
        // An empty message here means that the folder could not be made, as the other steps are
        // expected to give their own reason.
        if (!started && error.isEmpty())
            error = QStringLiteral("cannot make the unit's folder %1").arg(QDir::toNativeSeparators(folder));
    }
    if (!started) {
        // The run goes first, so that whatever the lines below call finds no run.
        run.reset();
        // rmdir() removes only an empty folder: files a failed start has already written stay
        // where they are.
        QDir().rmdir(folder);
        // A start that failed uses the verdict phase for its message but does not emit
        // unitEnded(), so it is not reported as a checked unit.
        setPhase(Phase::Verdict);
        verdictLabel->setText(QStringLiteral("NOT CHECKED"));
        verdictLabel->setStyleSheet(QStringLiteral("background: #e89a00; color: black;"));
        verdictLabel->show();
        verdictDetails->setText(error);
        verdictDetails->show();
        stepLabel->setText(QStringLiteral("Scan the unit to try again"));
        lastVerdict = QStringLiteral("NOT CHECKED");
        lastFailures = QStringList{error};
        stepName = QStringLiteral("verdict");
        // Needed here as well: setPhase() has just disabled the scan field, and the lockout's
        // timeout is what enables it again.
        lockout.start();
        publish();
        return;
    }
    // Read now that the run has its setup. voiceData() cuts the voice bytes into blocks of this
    // size and ignores them if it is 0 or less.
    voiceCodec = codecOf(options, run->runSetup());
    voiceBlockSize = voiceCodec.audioCompressedBufferSize;
    // The events of the unit beside its files, as rf4ce-capture --json prints them.
    eventLog = std::make_unique<QFile>(QDir(folder).filePath(QStringLiteral("events.jsonl")));
    // A log that cannot be opened does not stop the check. When it opens, the events held back
    // during the start are written first, so the file keeps the order in which they came.
    if (!eventLog->open(QIODevice::WriteOnly | QIODevice::Append))
        eventLog.reset();
    else
        eventLog->write(pendingEvents);
    pendingEvents.clear();
    refreshKeys();
    publish();
}

bool FixturePanel::runEvent(const CaptureEvent &event)
{
    if (eventLog) {
        eventLog->write(eventJsonLine(event) + '\n');
        // Flushed after each event, so the file can be followed during the run and does not lose
        // buffered lines if the program ends abruptly.
        eventLog->flush();
    } else {
        // The run's first events come while it starts, before its folder is sure to stay.
        pendingEvents += eventJsonLine(event) + '\n';
    }
    // A unit that does not pair ends its check here, unless the engineer asked to go on.
    if (run && settings.stopWhenPairingFails && !pairingFailureActedOn &&
        run->pairingCheck().state() == PairingCheck::State::Failed) {
        // Set before the stop is requested, so that events raised by the stop itself find it set
        // and do not ask again.
        pairingFailureActedOn = true;
        run->requestStop(QStringLiteral("pairing_failed"));
    }
    return true;
}

void FixturePanel::warning(const QString &text)
{
    showNote(text, QStringLiteral("color: #b06000;"));
}

// Translates the session's step into a step name for status(), the texts and the buttons that fit
// it. `askedKey` is 0 outside the Keys step. The meter is hidden first and comes back only for the
// voice key; NotStarted and Stopped leave the texts and buttons as they are.
void FixturePanel::prompt(const GuidedSession::Prompt &prompt)
{
    levelMeter->hide();
    switch (prompt.step) {
    case GuidedSession::Step::PairingReady:
        askedKey = 0;
        setStep(QStringLiteral("pairing"), QStringLiteral("Put the remote in pairing mode"),
                QStringLiteral("then press Ready (Enter)"));
        setButtons(true, false, false);
        break;
    case GuidedSession::Step::PairingKey:
        askedKey = 0;
        setStep(QStringLiteral("pairing_wait"), QStringLiteral("Press any key on the remote"),
                QStringLiteral("The pair request went out: the unit's first key pairs it."));
        setButtons(false, false, false);
        break;
    case GuidedSession::Step::Identify:
        askedKey = 0;
        setStep(QStringLiteral("identify"), QStringLiteral("Did the target show it was found?"),
                QStringLiteral("Yes (Y) or No (N)"));
        setButtons(false, true, false);
        break;
    case GuidedSession::Step::Keys:
        askedKey = prompt.key.code;
        // The voice key is one of the keys of this step and not a step of its own, so it can be
        // skipped like the others.
        if (prompt.key.code == VoiceKeyCode) {
            setStep(QStringLiteral("voice"), QStringLiteral("Hold the microphone key and read:"),
                    settings.sentence.isEmpty() ? QStringLiteral("(any sentence)") : settings.sentence);
            // Must follow setStep(), which puts the detail font back to its usual size.
            detailLabel->setFont(scaledFont(font(), 2.2, true));
            // -1 means no level is waiting. It drops a level left from an earlier recording, which
            // the timer could otherwise still show.
            pendingLevel = -1;
            levelMeter->setValue(0);
            levelMeter->show();
        } else if (settings.anyKeyOrder) {
            // No key is named here: refreshKeys() outlines each one still open.
            setStep(QStringLiteral("keys"), QStringLiteral("Press each outlined key"),
                    QStringLiteral("%1 to go, in any order").arg(prompt.remaining.size()));
        } else {
            setStep(QStringLiteral("keys"), QStringLiteral("Press %1").arg(keyLabel(prompt.key)),
                    QStringLiteral("%1 to go").arg(prompt.remaining.size()));
        }
        setButtons(false, false, true);
        break;
    case GuidedSession::Step::NotStarted:
    case GuidedSession::Step::Stopped:
        break;
    }
    refreshKeys();
    publish();
}

void FixturePanel::guideLine(const QString &line)
{
    // The run's verdict line belongs to the terminal; the verdict screen says it here.
    if (run && run->isFinishing() && !run->report().stopReason.isEmpty())
        return;
    // The colour is taken from the wording alone: "FAIL" at the start or ": FAIL" further on makes
    // the line red, as in "Recording 1: FAIL", and anything else is green.
    const bool failed = line.startsWith(QLatin1String("FAIL")) || line.contains(QLatin1String(": FAIL"));
    showNote(line, failed ? QStringLiteral("color: #d02121;") : QStringLiteral("color: #1e9e3c;"));
    // A recording judged: its figures and waveform.
    if (run && !run->report().recordings.isEmpty() && line.startsWith(QLatin1String("Recording"))) {
        // The line is about the recording just judged, which is the last in the report.
        const BenchRecording &recording = run->report().recordings.last();
        QVector<int16_t> samples;
        QString problem;
        if (!recording.sampleFile.isEmpty() && readRecordingSamples(recording.sampleFile, samples, problem)) {
            waveform->setSamples(samples);
            waveform->show();
        }
        levelMeter->hide();
        // The number of recordings so far serves as the number of the last one, counted from 1:
        // the second recording asks for 2.
        if (const UnitCheck *check = recordingCheckOf(run->report(), run->report().recordings.size())) {
            QStringList figures;
            for (const RecordMeasurement &measurement : check->measurements) {
                // Measurements that are text or true/false are left out. Numbers get four
                // significant digits, so 0.123456 shows as 0.1235, and trimming removes the blank
                // that a missing unit leaves.
                if (measurement.value.isDouble())
                    figures.append(QStringLiteral("%1 %2 %3")
                                       .arg(measurement.name)
                                       .arg(measurement.value.toDouble(), 0, 'g', 4)
                                       .arg(measurement.unit)
                                       .trimmed());
            }
            // Smaller, as the figures make a long line; setStep() restores the size at the next
            // prompt.
            detailLabel->setFont(scaledFont(font(), 1.1));
            detailLabel->setText(figures.join(QStringLiteral(" · ")));
        }
    }
    publish();
}

// The four answers are taken only during a run. Other keys, and all keys outside a run, go to the
// base class, so that the window around the panel can still use them.
void FixturePanel::keyPressEvent(QKeyEvent *event)
{
    if (phase != Phase::Running || !run) {
        QFrame::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        answer(QString());
        return;
    case Qt::Key_Y:
        answer(QStringLiteral("y"));
        return;
    case Qt::Key_N:
        answer(QStringLiteral("n"));
        return;
    case Qt::Key_S:
        answer(QStringLiteral("s"));
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

// The one gate between the operator and the run, for buttons and keys alike. A run that is
// finishing takes no more answers.
void FixturePanel::answer(const QString &line)
{
    if (!run || run->isFinishing())
        return;
    const GuidedSession::Step step = run->guidedSession().step();
    // Enter counts only where it is the answer: a scanner's Enter at the keys does nothing.
    if (line.isEmpty() && step != GuidedSession::Step::PairingReady)
        return;
    // Y and N count only at the question they answer. An "s" is not held back here: the run
    // decides what it means at its current step.
    if ((line == QLatin1String("y") || line == QLatin1String("n")) && step != GuidedSession::Step::Identify)
        return;
    run->answer(line);
}

void FixturePanel::keyRead(const KeyReport &report)
{
    // Releases and the end of voice are not presses, so they must not change the note.
    if (!run || report.keyFlags == ReleaseKeyFlags || report.keyCode == VoiceEndKeyCode)
        return;
    // A new recording starts on a block boundary with sequence 0. Bytes left from the one before
    // would shift each block that follows.
    if (report.keyCode == VoiceStartKeyCode) {
        voiceBytes.clear();
        voiceSequence = 0;
        return;
    }
    if (run->guidedSession().step() != GuidedSession::Step::Keys)
        return;
    // Three outcomes: a code the profile does not have gives a red note, another key than the one
    // asked for gives an amber one, and otherwise the old note is cleared. In any order no key is
    // the wrong one. This concerns the note only: the marks come from the run's own key test in
    // refreshKeys().
    const KeyProfile *pressed = firstKeyWithCode(profile.keys, report.keyCode);
    const KeyProfile *asked = firstKeyWithCode(profile.keys, askedKey);
    if (!pressed) {
        showNote(QStringLiteral("That was a key this remote does not have (code %1)").arg(report.keyCode),
                 QStringLiteral("color: #d02121;"));
    } else if (!settings.anyKeyOrder && asked && pressed->code != asked->code) {
        showNote(QStringLiteral("That was %1, press %2").arg(keyLabel(*pressed), keyLabel(*asked)),
                 QStringLiteral("color: #b06000;"));
    } else {
        noteLabel->clear();
    }
    publish();
}

void FixturePanel::refreshKeys()
{
    if (!run)
        return;
    const KeyTest &keys = run->keys();
    const int next = run->guidedSession().keyAskedFor();
    QHash<int, StationRemote::KeyMark> marks;
    for (const KeyProfile &key : keys.keys()) {
        const KeyTest::Failure verdict = keys.verdict(key.code);
        StationRemote::KeyMark mark = StationRemote::KeyMark::None;
        // The order of these tests is the precedence: a failure outranks a key being held, and
        // held outranks passed, so a passed key pressed again shows as held until it is released.
        // Failure::None means passed, while NotPressed means not judged yet, so it falls through
        // to Next or no mark.
        if (verdict != KeyTest::Failure::None && verdict != KeyTest::Failure::NotPressed)
            mark = StationRemote::KeyMark::Failed;
        else if (keys.held(key.code))
            mark = StationRemote::KeyMark::Held;
        else if (verdict == KeyTest::Failure::None)
            mark = StationRemote::KeyMark::Passed;
        else if (run->guidedSession().step() == GuidedSession::Step::Keys && (key.code == next || settings.anyKeyOrder))
            mark = StationRemote::KeyMark::Next;
        marks.insert(key.code, mark);
    }
    // Publishes only when setMarks() returns true, as this runs for each change of a key's state.
    if (remote->setMarks(marks))
        publish();
}

void FixturePanel::refreshTimeLeft()
{
    if (!run) {
        timeLabel->clear();
        return;
    }
    // The session's deadline comes first; the pairing check's is used only when the session has
    // none and pairing is still awaited.
    QDateTime deadline = run->guidedSession().deadline();
    QString what = QStringLiteral("for this key");
    if (!deadline.isValid() && run->pairingCheck().waiting()) {
        deadline = run->pairingCheck().deadline();
        what = QStringLiteral("to pair");
    }
    if (!deadline.isValid()) {
        timeLabel->clear();
        return;
    }
    const qint64 left = qMax<qint64>(0, QDateTime::currentDateTime().msecsTo(deadline));
    // Rounded up, so 0 appears only when the time is really over: 4200 ms shows 5 s and 1 ms shows
    // 1 s. A deadline already past counts as 0.
    timeLabel->setText(QStringLiteral("%1 s left %2").arg((left + 999) / 1000).arg(what));
}

// Packets need not end where blocks do, so bytes collect until a block is whole and the rest
// waits. With blocks of 100 bytes and packets of 80, the first packet decodes nothing and the
// second gives one block and leaves 60 bytes.
void FixturePanel::voiceData(const ReceivedPacket &packet)
{
    if (voiceBlockSize <= 0)
        return;
    voiceBytes += packet.payload;
    int peak = -1;
    while (voiceBytes.size() >= voiceBlockSize) {
        // The expected sequence number is carried from block to block, so the blocks must be
        // decoded in order and none left out.
        const VoiceBlockResult block = decodeVoiceBlock(voiceBytes.left(voiceBlockSize), voiceCodec, voiceSequence);
        voiceSequence = block.nextExpectedSequence;
        voiceBytes.remove(0, voiceBlockSize);
        peak = qMax(peak, block.peak);
    }
    // Still -1 when no block was completed, which is not the same as silence: a peak of 0 goes on
    // and lowers the meter.
    if (peak < 0)
        return;
    // 60 dB of range: -60 dBFS and below show nothing. The meter shows the loudest block of each of its
    // frames: a voice packet comes every few milliseconds, and the bar redraws itself at once when set.
    const double dbfs = levelInDbfs(peak);
    // For example, -18 dBFS gives 42 and -70 dBFS gives 0.
    pendingLevel = qMax(pendingLevel, int(qBound(0.0, 60.0 + dbfs, 60.0)));
    // An active timer is not restarted: a steady stream of packets would otherwise keep putting it
    // off and the meter would never move.
    if (!levelTimer.isActive())
        levelTimer.start();
}

// Going back to -1 lets the next frame start from its own loudest block instead of holding an old
// peak. The test covers a level that prompt() has dropped while the timer was running.
void FixturePanel::showLevel()
{
    if (pendingLevel >= 0)
        levelMeter->setValue(pendingLevel);
    pendingLevel = -1;
}

void FixturePanel::showNote(const QString &text, const QString &style)
{
    // Setting a style sheet polishes the label again even when it is the same: a flood of key reports
    // would redo that for each.
    if (noteLabel->styleSheet() != style)
        noteLabel->setStyleSheet(style);
    noteLabel->setText(text);
}

void FixturePanel::unitFinished(int exitCode)
{
    // The verdict says where the record went.
    if (noteLabel->text() == storingNote())
        noteLabel->clear();
    // Comes before the run is released, as the verdict is read from the run's report, setup and
    // store result.
    const ShiftUnit unit = showVerdict(exitCode);
    if (eventLog)
        eventLog->close();
    eventLog.reset();
    // The run is still on the stack that told of its end.
    run.release()->deleteLater();
    // With the run released, this clears the remaining time.
    refreshTimeLeft();
    lockout.start();
    publish();
    // Comes last, when the verdict is shown, the log closed and the run let go, so a receiver
    // finds the panel settled.
    emit unitEnded(unit, lastRecordState);
}

// Reads the finished run's report and fills both the screen and the fields that status() repeats.
// The ShiftUnit it returns is the record of this unit that unitFinished() passes on.
ShiftUnit FixturePanel::showVerdict(int exitCode)
{
    const BenchReport &report = run->report();
    const RecordResult result = unitResult(report.checks);
    ShiftUnit unit;
    unit.unit = unitId;
    unit.fixture = fixture.name;
    unit.ended = QDateTime::currentDateTime();
    unit.durationMs = unitTime.elapsed();
    unit.reportFile = run->runSetup().reportPath;
    QString background;
    // Passing needs both the checks and a run that ended properly: passed checks with another exit
    // code are not judged. A failed check makes the unit failed whatever the exit code.
    if (result == RecordResult::Pass && exitCode == ExitDone) {
        unit.verdict = ShiftUnit::Passed;
        background = QStringLiteral("#1e9e3c");
    } else if (result == RecordResult::Fail) {
        unit.verdict = ShiftUnit::Failed;
        background = QStringLiteral("#d02121");
    } else {
        unit.verdict = ShiftUnit::NotJudged;
        background = QStringLiteral("#e89a00");
    }
    lastVerdict = shiftVerdictText(unit.verdict);
    lastFailures.clear();
    for (const UnitCheck &check : report.checks) {
        if (checkVerdict(check) == CheckVerdict::Fail)
            lastFailures.append(checkInWords(report, check));
    }
    // A copy, so that the stop reason and the warnings added below reach the screen without
    // entering the list that status() gives as "failed".
    QStringList details = lastFailures;
    if (unit.verdict == ShiftUnit::NotJudged && !report.stopReason.isEmpty())
        details.append(QStringLiteral("Not judged: %1").arg(stopReasonText(report.stopReason)));
    else if (report.stopReason == QLatin1String("pairing_failed"))
        details.append(QStringLiteral("The check ended there: the unit did not pair"));
    for (const QString &warning : report.warnings)
        details.append(QStringLiteral("Warning: %1").arg(warning));
    verdictLabel->setText(QStringLiteral("%1  %2").arg(lastVerdict, unitId));
    verdictLabel->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(background));
    verdictLabel->show();
    verdictDetails->setText(details.isEmpty() ? QStringLiteral("Every check passed") : details.join(QLatin1Char('\n')));
    verdictDetails->show();

    // Each failed key stays marked on the picture until the next scan; keys never judged are not marked.
    QHash<int, StationRemote::KeyMark> marks;
    for (const KeyProfile &key : profile.keys) {
        const UnitCheck *check = keyCheckOf(report, key.code);
        if (!check)
            continue;
        const CheckVerdict verdict = checkVerdict(*check);
        marks.insert(key.code, verdict == CheckVerdict::Fail   ? StationRemote::KeyMark::Failed
                               : verdict == CheckVerdict::Pass ? StationRemote::KeyMark::Passed
                                                               : StationRemote::KeyMark::None);
    }
    remote->setMarks(marks);

    // Where the record went.
    const QString recordFile = QDir::toNativeSeparators(run->recordFile());
    if (run->recordStoreTried()) {
        const StoreResult &stored = run->recordStored();
        // Counted after the attempt to store, so the number is the spool as this unit leaves it.
        const int waiting = spooledRecords(stationSpoolFolder(settings)).size();
        switch (stored.outcome) {
        // A record that was there already counts as stored, since either way the database has it.
        case StoreResult::Stored:
        case StoreResult::AlreadyStored:
            lastRecordState = QStringLiteral("stored");
            recordLabel->setText(QStringLiteral("Record stored in %1; %2 waiting in the spool")
                                     .arg(QDir::toNativeSeparators(settings.resultsTarget))
                                     .arg(waiting));
            break;
        case StoreResult::Spooled:
            lastRecordState = QStringLiteral("spooled");
            recordLabel->setText(
                QStringLiteral("Record kept in the spool (the database is away): %1 waiting").arg(waiting));
            break;
        case StoreResult::Failed:
            lastRecordState = QStringLiteral("failed");
            recordLabel->setText(QStringLiteral("Record NOT stored: %1").arg(stored.message));
            break;
        }
    } else {
        // No store was attempted, so the state tells only whether the run names a record file.
        lastRecordState = recordFile.isEmpty() ? QStringLiteral("none") : QStringLiteral("written");
        recordLabel->setText(QStringLiteral("Record written to %1").arg(recordFile));
    }

    // Closes the scan field and hides the buttons and the meter; unitFinished() then starts the
    // lockout that opens the field again.
    setPhase(Phase::Verdict);
    stepName = QStringLiteral("verdict");
    stepLabel->setText(QStringLiteral("Scan the next unit"));
    detailLabel->clear();
    return unit;
}

// Keeps the field, the countdown, the buttons and the focus consistent with the phase. Going to
// Running also moves the focus to the panel, where keys are read as answers.
void FixturePanel::setPhase(Phase newPhase)
{
    phase = newPhase;
    const bool running = phase == Phase::Running;
    scanField->setEnabled(!running && !lockout.isActive());
    if (running) {
        timeLeftTimer.start();
        setFocus();
    } else {
        timeLeftTimer.stop();
        setButtons(false, false, false);
        levelMeter->hide();
        // The lockout starts only after this call, so the test of its timer above would leave the
        // field open. It is closed here and stays so until the timeout.
        if (phase == Phase::Verdict)
            scanField->setEnabled(false);
    }
}

// `step` is the name status() reports, while `text` and `detail` are for the operator. The font is
// set each time because the voice prompt and a recording's figures leave another size behind.
void FixturePanel::setStep(const QString &step, const QString &text, const QString &detail)
{
    stepName = step;
    stepLabel->setText(text);
    detailLabel->setFont(scaledFont(font(), 1.5));
    detailLabel->setText(detail);
}

void FixturePanel::setButtons(bool ready, bool yesNo, bool skip)
{
    readyButton->setVisible(ready);
    yesButton->setVisible(yesNo);
    noButton->setVisible(yesNo);
    skipButton->setVisible(skip);
}

// A snapshot taken largely from the labels themselves, so a reader gets the words the operator
// sees. Entries that do not apply are left out rather than sent empty, so a reader must test for
// them. The scan counts as ready only with the field enabled, which excludes the lockout.
QJsonObject FixturePanel::status() const
{
    QJsonObject status{{QStringLiteral("fixture"), fixture.number},
                       {QStringLiteral("name"), fixture.name},
                       {QStringLiteral("step"), stepName},
                       {QStringLiteral("unit"), unitId},
                       {QStringLiteral("prompt"), stepLabel->text()},
                       {QStringLiteral("note"), noteLabel->text()},
                       {QStringLiteral("scan_ready"), phase != Phase::Running && scanField->isEnabled()}};
    if (stepName == QLatin1String("scan_refused"))
        status.insert(QStringLiteral("scan_note"), scanNote->text());
    // 0 while the run asks for no key.
    if (run)
        status.insert(QStringLiteral("asked_key"), askedKey);
    if (!historyText.isEmpty())
        status.insert(QStringLiteral("history"), historyText);
    if (!detailLabel->text().isEmpty())
        status.insert(QStringLiteral("detail"), detailLabel->text());
    // How the picture marks each key, by its code: what the operator sees on the remote.
    QJsonObject marks;
    for (const KeyProfile &key : profile.keys) {
        const QString word = keyMarkWord(remote->mark(key.code));
        if (!word.isEmpty())
            marks.insert(QString::number(key.code), word);
    }
    if (!marks.isEmpty())
        status.insert(QStringLiteral("marks"), marks);
    // The phase stays at Verdict after the lockout, so these entries remain until the next unit
    // starts.
    if (phase == Phase::Verdict) {
        status.insert(QStringLiteral("verdict"), lastVerdict);
        status.insert(QStringLiteral("failed"), QJsonArray::fromStringList(lastFailures));
        status.insert(QStringLiteral("record"), lastRecordState);
        status.insert(QStringLiteral("record_note"), recordLabel->text());
    }
    return status;
}

void FixturePanel::publish()
{
    // Set whether or not anyone listens to the signal, so that assistive tools can read the
    // reasons along with the verdict.
    verdictLabel->setAccessibleDescription(verdictDetails->text());
    // Made only for whoever reads it (the status file): it is made again for each key report.
    if (isSignalConnected(QMetaMethod::fromSignal(&FixturePanel::statusChanged)))
        emit statusChanged(status());
}
