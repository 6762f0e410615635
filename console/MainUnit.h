#pragma once

#include "Devices.h"
#include "LiveWrites.h"
#include "MeasuredResponse.h"
#include "ParamFile.h"
#include "PlantFile.h"
#include "Poll.h"
#include "Recorder.h"
#include "SampleHistory.h"

#include <QWidget>

#include <array>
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

// The main window: board choice, the 56 parameter rows, rate, start command, Test.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget *parent = nullptr);

    // Builds the register rows and the device list; called once after both windows exist.
    void SetupForm();

    // The selected position widened with its sign; -1 with nothing selected.
    int64_t SelectedDevice() const;
    // The validity state of an entry field, and setting it with its look.
    static bool Valid(const QLineEdit *edit);
    static void SetValid(QLineEdit *edit, bool valid);

    // File, View, Help; its height comes out of the register box.
    QMenuBar *MenuBar;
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

    // Parameter sets in files (MainParams.cpp).
    QAction *OpenParamsAction;
    QAction *SaveParamsAction;
    QAction *SaveParamsAsAction;
    QAction *ResetParamsAction;
    // Help -> About Tornavex (MainAbout.cpp).
    QAction *AboutAction;
    // File -> Record Samples... and Stop Recording (MainRecording.cpp).
    QAction *RecordAction;
    QAction *StopRecordAction;
    // Red, in the menu bar's corner, while a recording runs.
    QLabel *RecordMarker;
    QTimer *RecordTime;
    std::unique_ptr<Recorder> Recording;
    // Stopped recordings whose writers still empty their queues, and the timer that looks
    // for the finished ones.
    std::vector<std::unique_ptr<Recorder>> ClosingRecordings;
    QTimer *CloseRecordTime;
    // Records every sample read from now on; a warning box and false when it can't.
    bool StartRecording(const QString &path);
    // Ends the recording, if any: no sample read after this goes into the file. Every one
    // read before does; the writer finishes on its own thread, and a warning box names the
    // file if it had ended by itself or failed.
    void StopRecording();
    // Waits until every stopped recording is complete on disk.
    void WaitForRecordings();
    // View -> Filter Response (MainResponse.cpp); the window is made when first shown.
    QAction *ResponseAction;
    TResponseForm *ResponseForm = nullptr;
    // The scope's history, attached by SetupForm so that it holds every sample of the run
    // whether the scope has been shown or not.
    std::unique_ptr<SampleHistory> History;
    // View -> Scope (MainScope.cpp); the window is made when first shown.
    QAction *ScopeAction;
    TScopeForm *ScopeForm = nullptr;
    // View -> Spectrum (MainSpectrum.cpp); the window is made when first shown.
    QAction *SpectrumAction;
    TSpectrumForm *SpectrumForm = nullptr;
    // File -> Open Reference Trace...: a recording drawn dashed in the scope. OpenReference
    // says why it can't in an error box and returns false.
    QAction *OpenReferenceAction;
    bool OpenReference(const QString &path);
    // View -> Test History (MainHistory.cpp); the window is made when first shown.
    QAction *HistoryAction;
    THistoryForm *HistoryForm = nullptr;
    // At start-up, off the GUI thread (a server away takes its connect timeout): a damaged
    // records store is moved aside and a fresh one started, and the window says so in a box
    // (RecordsStoreBox); records still waiting are sent. RecordsChecked follows.
    void CheckRecordsStore();
    ~TMainForm() override;
    // View -> Tune Loop... (MainTune.cpp); the window is made when first shown.
    QAction *TuneAction;
    TTuneForm *TuneForm = nullptr;
    // The plant the step window identified last: the tune and response windows take it, now
    // or when they are made.
    std::optional<IdentifiedPlant> Plant;
    // The step window's kept edges per channel, from its last run, with their rate: the
    // response window's measured response, now or when it is made.
    struct StepEdgeCodes {
        std::vector<EdgeCodes> edges;
        double rateHz = 0;
    };
    std::array<std::optional<StepEdgeCodes>, 2> MeasuredEdges;
    void EdgesMeasured(int channel, const std::vector<EdgeCodes> &edges, double rateHz);
    // The file last opened or saved (empty before), and the set it holds.
    QString ParamsPath;
    ParamSet ParamsOnFile;
    // The 58 fields as they stand: texts, the rows' Values, rate, start.
    ParamSet CurrentParamSet() const;
    // Shows a set without reading its texts back into Value, as at start-up.
    void ApplyParamSet(const ParamSet &set);
    // Both warn in a box on failure and then leave everything as it was.
    bool OpenParamsFile(const QString &path);
    bool SaveParamsFile(const QString &path);
    int InvalidEntryCount() const;
    // The fields differ from the set last opened or saved, or from the defaults before any.
    bool HasUnsavedChanges() const;
    // Asks "Save changes to NAME?" (Save, Discard, Cancel) when there are unsaved changes;
    // true when the fields may be replaced.
    bool MayReplaceFields();
    // Focus on the first invalid field in tab order, scrolled into view.
    void FocusFirstInvalid();

    // Board -> Apply Changed Rows (F5), Revert Fields to Board, Step Reference... (F6), in
    // MainBoard.cpp: live writes beside the Test, none unless asked for.
    QAction *ApplyAction;
    QAction *RevertAction;
    QAction *StepAction;
    // Board -> Bench Test... (F7): a board judged against a limits file.
    QAction *BenchAction;
    TBenchForm *BenchForm = nullptr;
    // What the selected board holds: the words of its last Test and each live write since.
    BoardWords Board;
    // The rate and start command texts the last Test sent; Apply sends neither.
    QString TestRateText, TestStartText;
    // Red, above the Test panel, while the fields would send an unstable filter or controller.
    QLabel *UnstableLabel;
    TStepForm *StepForm = nullptr;
    // Enables the board actions and marks the rows, rate and start that differ from it.
    void ShowBoardState();
    // Test's invalid-entry warning when any field is invalid; true when it was shown.
    bool WarnIfInvalid();
    // Ends a reference step run, if one goes on, writing its row's field back; cause says
    // why, for its status.
    void EndStepRun(const QString &cause = {});
    // A tick's end, after its reads, with the count it found.
    void EndOfTick(uint32_t count);

    // How long one tick may read samples.
    PollBudget TickBudget;
    // The boards as listed, by position in DeviceCombo.
    QList<BoardEntry> Boards;

public slots:
    void DeviceComboChange();
    void RateEditChange();
    void StartEditChange();
    void RegHexEditChange();
    void RegFloatEditChange();
    void PollCheckClick();
    void PollTimeTimer();
    void TestButtonClick();
    void OpenParamsActionClick();
    void SaveParamsActionClick();
    void SaveParamsAsActionClick();
    void ResetParamsActionClick();
    void ResponseActionClick();
    void TuneActionClick();
    void OpenReferenceActionClick();
    void PlantIdentified(const tornavex::IdentifiedPlant &plant);
    void ScopeActionClick();
    void SpectrumActionClick();
    void HistoryActionClick();
    void AboutActionClick();
    void RecordActionClick();
    void StopRecordActionClick();
    void RecordTimeTimer();
    void CloseRecordTimeTimer();
    void ShowRecordFailures(const QStringList &failures);
    void ApplyActionClick();
    void RevertActionClick();
    void StepActionClick();
    void BenchActionClick();

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

signals:
    void RecordsChecked();

private:
    std::future<void> recordsCheck_;
    // The selected board's part of a run's description.
    RunInfo BoardRun() const;
    QLineEdit *SenderEdit() const;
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
};

extern TMainForm *MainForm;

} // namespace tornavex
