// The test history window: the kept records, filtered, with their yield; export, and the
// selected record's parameters or recording. Reads the shared store when one is set, the
// local store otherwise.
#pragma once

#include "testrecords/RecordQuery.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tornavex {

class RecordStore;
class RecordsModel;
class ConsoleHost;

class THistoryForm : public QWidget {
    Q_OBJECT
public:
    // Opens a record's parameters in the host's fields.
    THistoryForm(ConsoleHost &host, QWidget *parent = nullptr);
    ~THistoryForm() override;

    QLineEdit *RecordsStoreEdit;
    QLineEdit *HistorySerialEdit;
    QLineEdit *HistoryBoardEdit;
    QComboBox *HistoryVerdictCombo;
    QLineEdit *HistorySinceEdit;
    QLineEdit *HistoryUntilEdit;
    QTableView *HistoryTable;
    QLabel *YieldLabel;
    QLabel *HistoryStatus;
    QPushButton *HistoryExportButton;
    QPushButton *OpenParamsButton;
    QPushButton *OpenRecordingButton;
    RecordsModel *Model;

    // Sends what waits (when a shared store is set), then opens the store and shows it.
    void Reopen();
    // Runs the filters again; false (with the reason in the status) when one can't be read.
    bool Refresh();
    // Writes the filtered records to path (.jsonl or .csv); the status says how it went.
    bool ExportTo(const QString &path);
    // The filters as they stand; false when a date can't be read.
    bool ReadFilter(RecordFilter &filter);

public slots:
    void RecordsStoreEditDone();
    void HistoryExportButtonClick();
    void OpenParamsButtonClick();
    void OpenRecordingButtonClick();

private:
    ConsoleHost *host_;
    std::unique_ptr<RecordStore> store_;
    void ShowStatus(const QString &text, bool problem);
    int SelectedRow() const;
};

} // namespace tornavex
