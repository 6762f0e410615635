#pragma once

#include "access/Devices.h"
#include "common/ConsoleHost.h"
#include "params/ParamFile.h"
#include "recording/Recorder.h"
#include "session/BoardSession.h"
#include "stream/Poll.h"
#include "stream/SampleHistory.h"

#include <QWidget>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QTimer;

namespace tornavex {

class TResponseForm;
class TScopeForm;
class TSpectrumForm;
class TStepForm;
class TBenchForm;
class THistoryForm;
class TTuneForm;

// The main window: board choice, the 56 parameter rows, rate, start command, Test. It shows
// one board session; the windows it opens work on that session and ask it for the rest.
class TMainForm : public QWidget, private ConsoleHost {
    Q_OBJECT
    // First of the members: the others and the windows read from it until they go.
    BoardSession session_;

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Builds the register rows and the device list; called once after both windows exist.
    void SetupForm();

    // The selected position widened with its sign; -1 with nothing selected.
    int64_t SelectedDevice() const;
    // The validity state of an entry field.
    static bool Valid(const QLineEdit *edit);

    QMenu *FileMenu;
    QMenu *BoardMenu;
    QMenu *ViewMenu;
    QMenu *HelpMenu;

    QGroupBox *GroupBox1;
    QComboBox *DeviceCombo;
    QGroupBox *GroupBox2;
    QScrollArea *RegScroll;
    QGroupBox *GroupBox3;
    QLineEdit *RateEdit;
    QGroupBox *GroupBox4;
    QLineEdit *StartEdit;
    QWidget *Panel1;
    QPushButton *TestButton;
    QCheckBox *PollCheck;
    QTimer *PollTime;
    // Red, above the Test panel, while the fields would send an unstable filter or controller.
    QLabel *UnstableLabel;

    QAction *ResetParamsAction;
    QAction *AboutAction;
    QAction *RecordAction;
    QAction *StopRecordAction;
    // Red, in the menu bar's corner, while a recording runs.
    QLabel *RecordMarker;
    QAction *ScopeAction;
    QAction *OpenReferenceAction;
    QAction *ResponseAction;
    QAction *TuneAction;
    QAction *ApplyAction;
    QAction *RevertAction;
    QAction *StepAction;
    QAction *BenchAction;

    // The windows, each made when first shown (the scope with the rows).
    TScopeForm *ScopeForm = nullptr;
    TResponseForm *ResponseForm = nullptr;
    THistoryForm *HistoryForm = nullptr;
    TTuneForm *TuneForm = nullptr;
    TStepForm *StepForm = nullptr;
    TBenchForm *BenchForm = nullptr;

    // What the session's board holds, its last identified plant: the session's own.
    const BoardWords &Board;
    const std::optional<IdentifiedPlant> &Plant;
    // The session's recording, if one goes on.
    struct RecordingView {
        const BoardSession *session;
        explicit operator bool() const { return session->Recording() != nullptr; }
        Recorder *operator->() const { return session->Recording(); }
    } Recording;
    // Stopped recordings whose writers still empty their queues.
    std::vector<std::unique_ptr<Recorder>> ClosingRecordings;
    // Records every sample read from now on; a warning box and false when it can't.
    bool StartRecording(const QString &path);
    // Ends the recording, if any: no sample read after this goes into the file. Every one
    // read before does; the writer finishes on its own thread, and a warning box names the
    // file if it had ended by itself or failed.
    void StopRecording();
    // Waits until every stopped recording is complete on disk.
    void WaitForRecordings();

    // The scope's history, attached by SetupForm so that it holds every sample of the run
    // whether the scope has been shown or not.
    std::unique_ptr<SampleHistory> History;
    // View -> Spectrum (MainSpectrum.cpp); the window is made when first shown.
    QAction *SpectrumAction;
    TSpectrumForm *SpectrumForm = nullptr;
    // A recording drawn dashed in the scope; says why it can't in an error box and returns
    // false.
    bool OpenReference(const QString &path);
    // At start-up, off the GUI thread (a server away takes its connect timeout): a damaged
    // records store is moved aside and a fresh one started, and the window says so in a box
    // (RecordsStoreBox); records still waiting are sent. RecordsChecked follows.
    void CheckRecordsStore();

    ParamSet CurrentParamSet() const override;
    // Both warn in a box on failure and then leave everything as it was.
    bool OpenParamsFile(const QString &path) override;
    bool SaveParamsFile(const QString &path);
    int InvalidEntryCount() const;
    // The fields differ from the set last opened or saved, or from the defaults before any.
    bool HasUnsavedChanges() const;

    // How long one tick may read samples.
    PollBudget TickBudget;

public slots:
    void DeviceComboChange();
    void RateEditChange();
    void StartEditChange();
    void RegHexEditChange();
    void RegFloatEditChange();
    void PollCheckClick();
    void PollTimeTimer();
    void TestButtonClick();
    void RecordTimeTimer();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

signals:
    void RecordsChecked();

private:
    // What the windows this one opens may ask of it.
    void WatchFields(QObject *context, std::function<void()> changed) override;
    void ProposeFields(const FieldProposal &proposal) override;
    void HoldRow(int row, bool held) override;
    bool WarnIfInvalid() override;
    void Test() override;
    bool MayReplaceFields() override;
    void BoardWordsChanged() override;

    // The selected board's part of a run's description.
    RunInfo BoardRun() const;
    QLineEdit *SenderEdit() const;
    static void SetValid(QLineEdit *edit, bool valid);
    void CreateParamsActions();
    void CreateResponseAction();
    void CreateTuneAction();
    void CreateScopeAction();
    void CreateHistoryAction();
    void CreateScopeForm();
    void CreateSpectrumAction();
    void CreateAboutAction();
    void CreateRecordActions();
    void CreateBoardActions();
    void ShowUnstableWarning();
    void WatchParamFields();
    void ShowRowState(int row);
    void ShowParamsTitle();
    // Enables the board actions and marks the rows, rate and start that differ from it.
    void ShowBoardState();
    // Shows a set without reading its texts back into Value, as at start-up.
    void ApplyParamSet(const ParamSet &set);
    // Focus on the first invalid field in tab order, scrolled into view.
    void FocusFirstInvalid();
    // Ends a reference step run or bench run, if one goes on; cause says why, for its status.
    // Ended here, a step run writes its row's field back; otherwise the session's next step
    // (a Test) ends it.
    void EndStepRun(const QString &cause, bool endHere);
    void ShowRecordFailures(const QStringList &failures);

    void OpenParamsActionClick();
    void SaveParamsActionClick();
    void SaveParamsAsActionClick();
    void ResetParamsActionClick();
    void ResponseActionClick();
    void TuneActionClick();
    void OpenReferenceActionClick();
    void ScopeActionClick();
    void SpectrumActionClick();
    void HistoryActionClick();
    void AboutActionClick();
    void RecordActionClick();
    void StopRecordActionClick();
    void CloseRecordTimeTimer();
    void ApplyActionClick();
    void RevertActionClick();
    void StepActionClick();
    void BenchActionClick();

    QMenuBar *MenuBar;
    QAction *OpenParamsAction;
    QAction *SaveParamsAction;
    QAction *SaveParamsAsAction;
    QAction *HistoryAction;
    QTimer *RecordTime;
    // Looks for the stopped recordings that are done.
    QTimer *CloseRecordTime;
    // The file last opened or saved (empty before), and the set it holds.
    QString ParamsPath;
    ParamSet ParamsOnFile;
    // The rate and start command texts the last Test sent; Apply sends neither.
    QString TestRateText, TestStartText;
    // The boards as listed, by position in DeviceCombo.
    QList<BoardEntry> Boards;
    std::future<void> recordsCheck_;
};

extern TMainForm *MainForm;

} // namespace tornavex
