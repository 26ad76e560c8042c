#ifndef FIXTUREPANEL_H
#define FIXTUREPANEL_H

#include "shifttally.h"
#include "stationfile.h"
#include "stationremote.h"
#include "unitrun.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QJsonObject>
#include <QTimer>

#include <memory>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QFile;
class UnitHistoryLookup;
class WaveformView;

// The profile as the station shows it: its pictures and keys, read once for every fixture.
struct StationProfile
{
    QString name;
    QString folder;
    QImage basePicture;
    QImage litPicture;
    QVector<KeyProfile> keys;
};

// One fixture's column: its scan field, the steps of the unit on it with the painted remote, and the
// verdict. It runs one unit at a time through UnitRun, independently of the other fixtures, and shows what
// the run says; it judges nothing of its own.
class FixturePanel : public QFrame, private UnitRunOutput
{
    Q_OBJECT

public:
    FixturePanel(const StationSettings &settings, const StationFixture &fixture, const StationProfile &profile,
                 QWidget *parent = nullptr);
    ~FixturePanel() override;

    void setOperatorName(const QString &name) { operatorName = name; }
    // Puts the keyboard in this fixture's scan field (or on its steps while a unit runs).
    void takeFocus();
    bool unitRunning() const { return run != nullptr; }
    // Ends the unit on this fixture as a run cut short (its record whole); unitEnded() follows.
    void stopUnit(const QString &reason);
    // What the operator sees now, for the test rigs' status file and the accessible names.
    QJsonObject status() const;

    // For the station's scanner: a scanned or typed ID, as if Enter was pressed in the scan field.
    void scan(const QString &unit);

signals:
    void unitEnded(const ShiftUnit &unit, const QString &recordState);
    void statusChanged(const QJsonObject &status);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Phase { Scan, Running, Verdict };

    bool runEvent(const CaptureEvent &event) override;
    void warning(const QString &text) override;
    void prompt(const GuidedSession::Prompt &prompt) override;
    void guideLine(const QString &line) override;

    // The remote beside the steps or below them, whichever shows it larger in the column's size now.
    void arrangeRemote();
    void scanEntered();
    void startUnit(const QString &unit);
    void answer(const QString &line);
    void keyRead(const KeyReport &report);
    void refreshKeys();
    void refreshTimeLeft();
    void voiceData(const ReceivedPacket &packet);
    void showLevel();
    // The note under the step, in the colour of `style`.
    void showNote(const QString &text, const QString &style);
    void unitFinished(int exitCode);
    // Shows the unit's verdict and where its record went; the unit as the shift counts it.
    ShiftUnit showVerdict(int exitCode);
    void setPhase(Phase phase);
    void setStep(const QString &step, const QString &text, const QString &detail = QString());
    void setButtons(bool ready, bool yesNo, bool skip);
    void publish();
    // The unit's earlier runs from the results store, when they come: the run does not wait for them.
    void historyAnswered(const QString &unit, const QString &line);

    const StationSettings &settings;
    const StationFixture fixture;
    const StationProfile &profile;
    QString operatorName;

    Phase phase = Phase::Scan;
    QString stepName = QStringLiteral("scan");
    QString unitId;
    std::unique_ptr<UnitRun> run;
    std::unique_ptr<QFile> eventLog;
    QByteArray pendingEvents;
    QElapsedTimer unitTime;
    QString stopReason;
    bool pairingFailureActedOn = false;
    // The key asked for before the report now being read.
    int askedKey = 0;
    QString lastVerdict;
    QStringList lastFailures;
    QString lastRecordState;
    // The scanned unit's earlier runs, looked up off the window's thread; none without a results store.
    std::unique_ptr<UnitHistoryLookup> history;
    QString historyText;

    // Voice: the bytes of the block being cut, for the level meter.
    QByteArray voiceBytes;
    int voiceBlockSize = 103;
    CodecSettings voiceCodec;
    int voiceSequence = 0;

    QWidget *header = nullptr;
    QBoxLayout *body = nullptr;
    QWidget *stepsColumn = nullptr;
    QLabel *title = nullptr;
    QLineEdit *scanField = nullptr;
    QLabel *scanNote = nullptr;
    QLabel *stepLabel = nullptr;
    QLabel *detailLabel = nullptr;
    QLabel *noteLabel = nullptr;
    QLabel *timeLabel = nullptr;
    QProgressBar *levelMeter = nullptr;
    // The loudest level since the meter was last drawn, -1 for none; drawn once a frame.
    static constexpr int LevelFrameMs = 40;
    int pendingLevel = -1;
    QTimer levelTimer;
    WaveformView *waveform = nullptr;
    QPushButton *readyButton = nullptr;
    QPushButton *yesButton = nullptr;
    QPushButton *noButton = nullptr;
    QPushButton *skipButton = nullptr;
    StationRemote *remote = nullptr;
    QLabel *verdictLabel = nullptr;
    QLabel *verdictDetails = nullptr;
    QLabel *recordLabel = nullptr;
    QTimer timeLeftTimer;
    QTimer lockout;
};

#endif // FIXTUREPANEL_H
