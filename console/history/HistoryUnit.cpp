/*
 * Shows kept test records in a table model over one open store, narrowed by the filter fields,
 * with their yield. Reopen chooses the store, first sending waiting records when a connection is
 * set, and calls Refresh, which reads the fields through ReadFilter, loads the model and asks for
 * the yield. Export reads the same fields again, while the two record buttons work on the selected
 * row. The model is given a bare pointer to the store that store_ owns, so it is cleared before
 * the store goes. After a failed open store_ is null, and Refresh and ExportTo return false.
 */
#include "history/HistoryUnit.h"

#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "common/FieldLook.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordStore.h"
#include "testrecords/RecordsConnection.h"
#include "testrecords/RecordsModel.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryFile>
#include <QVBoxLayout>

namespace tornavex {

namespace {

// Gives the widget back with its own type, so a field can be created, named and assigned in one
// expression.
template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// Reopen comes last because it writes to the edits, labels and model made before it.
THistoryForm::THistoryForm(ConsoleHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), host_(&host) {
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(QStringLiteral("Test History"));
    // Qt quits once the last window with this attribute closes; with it off, an open history
    // doesn't keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);

    RecordsStoreEdit = Named(new QLineEdit(this), "RecordsStoreEdit");
    RecordsStoreEdit->setPlaceholderText(QStringLiteral("Local store: ") + LocalStorePath());
    RecordsStoreEdit->setToolTip(
        QStringLiteral("The shared store: a PostgreSQL connection string or URI, such as "
                       "host=db.lab dbname=tests user=bench. Its password goes in ~/.pgpass, "
                       "never here. Empty: this computer's store only."));
    HistorySerialEdit = Named(new QLineEdit(this), "HistorySerialEdit");
    HistorySerialEdit->setPlaceholderText(QStringLiteral("Serial"));
    HistoryBoardEdit = Named(new QLineEdit(this), "HistoryBoardEdit");
    HistoryBoardEdit->setPlaceholderText(QStringLiteral("Board contains"));
    HistoryVerdictCombo = Named(new QComboBox(this), "HistoryVerdictCombo");
    HistoryVerdictCombo->addItems({QStringLiteral("Any verdict"), QStringLiteral("PASS"),
                                   QStringLiteral("MARGINAL"), QStringLiteral("FAIL"),
                                   QStringLiteral("ERROR")});
    HistorySinceEdit = Named(new QLineEdit(this), "HistorySinceEdit");
    HistorySinceEdit->setPlaceholderText(QStringLiteral("Since (YYYY-MM-DD)"));
    HistoryUntilEdit = Named(new QLineEdit(this), "HistoryUntilEdit");
    HistoryUntilEdit->setPlaceholderText(QStringLiteral("Until (YYYY-MM-DD)"));
    HistoryUntilEdit->setToolTip(QStringLiteral("Runs started before this day or time (UTC)"));
    HistorySinceEdit->setToolTip(QStringLiteral("Runs started on or after this day or time (UTC)"));

    Model = new RecordsModel(this);
    HistoryTable = Named(new QTableView(this), "HistoryTable");
    HistoryTable->setModel(Model);
    HistoryTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    HistoryTable->setSelectionMode(QAbstractItemView::SingleSelection);
    HistoryTable->verticalHeader()->hide();
    HistoryTable->horizontalHeader()->setStretchLastSection(true);
    // One line a record, each column wide enough for its usual text: sizing to contents
    // would read every fetched row.
    HistoryTable->setWordWrap(false);
    HistoryTable->verticalHeader()->setDefaultSectionSize(20);
    // Widths are measured from sample texts in the table's own font plus 16 pixels, so they follow
    // a font change made before this point.
    const QFontMetrics metrics(HistoryTable->font());
    const int pad = 16;
    HistoryTable->setColumnWidth(
        0, metrics.horizontalAdvance(QStringLiteral("2026-12-15 21:01:50")) + pad);
    HistoryTable->setColumnWidth(1,
                                 metrics.horizontalAdvance(QStringLiteral("SN-000000-0000")) + pad);
    HistoryTable->setColumnWidth(
        2, metrics.horizontalAdvance(QStringLiteral("[0] Quorlan Sim 0 - DeviceID: 51A0")) + pad);
    HistoryTable->setColumnWidth(3, metrics.horizontalAdvance(QStringLiteral("MARGINAL")) + pad);
    YieldLabel = Named(new QLabel(this), "YieldLabel");
    HistoryStatus = Named(new QLabel(this), "HistoryStatus");
    HistoryStatus->setWordWrap(true);
    HistoryExportButton =
        Named(new QPushButton(QStringLiteral("&Export..."), this), "HistoryExportButton");
    OpenParamsButton =
        Named(new QPushButton(QStringLiteral("Open &Parameters"), this), "OpenParamsButton");
    OpenRecordingButton =
        Named(new QPushButton(QStringLiteral("Open &Recording"), this), "OpenRecordingButton");

    auto *filters = new QHBoxLayout;
    for (QWidget *widget :
         std::initializer_list<QWidget *>{HistorySerialEdit, HistoryBoardEdit, HistoryVerdictCombo,
                                          HistorySinceEdit, HistoryUntilEdit})
        filters->addWidget(widget);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(YieldLabel, 1);
    buttons->addWidget(OpenParamsButton);
    buttons->addWidget(OpenRecordingButton);
    buttons->addWidget(HistoryExportButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(RecordsStoreEdit);
    layout->addLayout(filters);
    layout->addWidget(HistoryTable, 1);
    layout->addLayout(buttons);
    layout->addWidget(HistoryStatus);

    // editingFinished comes on Enter or on leaving the field, so a half-typed date isn't judged at
    // every key.
    for (QLineEdit *edit :
         {HistorySerialEdit, HistoryBoardEdit, HistorySinceEdit, HistoryUntilEdit})
        connect(edit, &QLineEdit::editingFinished, this, [this] { Guarded([&] { Refresh(); }); });
    // Connected after the items were added: the first one moves the index from -1 to 0, which
    // would otherwise call Refresh before a store is open.
    connect(HistoryVerdictCombo, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([&] { Refresh(); }); });
    connect(RecordsStoreEdit, &QLineEdit::editingFinished, this,
            &THistoryForm::RecordsStoreEditDone);
    connect(HistoryExportButton, &QPushButton::clicked, this,
            &THistoryForm::HistoryExportButtonClick);
    connect(OpenParamsButton, &QPushButton::clicked, this, &THistoryForm::OpenParamsButtonClick);
    connect(OpenRecordingButton, &QPushButton::clicked, this,
            &THistoryForm::OpenRecordingButtonClick);
    resize(900, 480);
    Reopen();
}

// Members are destroyed before QWidget deletes its children, and Model is such a child, so it
// outlives store_.
THistoryForm::~THistoryForm() {
    Model->Clear(); // its query goes before the store's connection
}

// Text and colour are set together; the empty style sheet takes away the red of an earlier
// problem.
void THistoryForm::ShowStatus(const QString &text, bool problem) {
    HistoryStatus->setText(text);
    HistoryStatus->setStyleSheet(problem ? QStringLiteral("color: #C00000") : QString());
}

// Drops the present store and opens the one the setting asks for. A failed sync or open returns
// with the reason in red and store_ null; the local store isn't shown in place of a shared one
// that didn't answer.
void THistoryForm::Reopen() {
    Model->Clear();
    store_.reset();
    YieldLabel->clear();
    const QString setting = RecordsSetting();
    // Only the masked form goes into the edit, and RecordsStoreEditDone compares with that same
    // form to see whether the user changed it.
    RecordsStoreEdit->setText(MaskedConnection(setting));
    const QString connection = RecordsConnection();
    QString sent;
    if (!connection.isEmpty()) {
        // Waiting records go out before the store is read, so the list loaded below can include
        // them.
        const SyncResult sync = SyncWaiting(connection);
        if (!sync.ok) {
            ShowStatus(sync.message, true);
            return;
        }
        if (sync.sent > 0)
            sent = QStringLiteral("%1 waiting records sent. ").arg(sync.sent);
        // Set apart so they hold up no other: said, with where to see them.
        if (sync.refused > 0)
            sent += QStringLiteral("%1 refused by the shared store (tornavex-cli records list "
                                   "--refused): %2. ")
                        .arg(sync.refused)
                        .arg(sync.message);
    }
    Result<std::unique_ptr<RecordStore>> opened = connection.isEmpty()
                                                      ? RecordStore::OpenLocal(LocalStorePath())
                                                      : RecordStore::OpenShared(connection);
    if (!opened) {
        ShowStatus(opened.Why(), true);
        return;
    }
    store_ = std::move(opened).Value();
    // Refresh has set a plain "Reading" status, which is replaced here by a fuller one. With 3
    // records sent, none refused and no notice it begins "3 waiting records sent. Reading"; a
    // notice goes in front and turns the line red. When Refresh fails, its own error is left
    // standing.
    if (Refresh()) {
        const QString notice = store_->Notice();
        ShowStatus((notice.isEmpty() ? QString() : notice + u' ') + sent +
                       QStringLiteral("Reading ") + store_->Shown(),
                   !notice.isEmpty());
    }
}

// Fills the filter from the fields and marks each date field. The loop goes on after a bad date so
// that both fields get their mark; with two bad dates the status names the second, Until.
bool THistoryForm::ReadFilter(RecordFilter &filter) {
    filter.serial = HistorySerialEdit->text().trimmed();
    filter.board = HistoryBoardEdit->text().trimmed();
    // Index 0, "Any verdict", gives an empty verdict. The other items' texts go into the filter
    // unchanged, so rewording an item changes what is searched for.
    filter.verdict =
        HistoryVerdictCombo->currentIndex() > 0 ? HistoryVerdictCombo->currentText() : QString();
    bool ok = true;
    for (const auto &[edit, time] :
         {std::pair{HistorySinceEdit, &filter.since}, std::pair{HistoryUntilEdit, &filter.until}}) {
        const QString text = edit->text().trimmed();
        *time = text.isEmpty() ? QDateTime() : ParseRecordTime(text);
        // A blank field gives a null time, which is itself invalid, so the test for emptiness
        // keeps it from turning red.
        const bool valid = text.isEmpty() || time->isValid();
        SetFieldValid(edit, valid);
        if (!valid) {
            ShowStatus(
                QStringLiteral("'%1' is not a date (2026-12-15 or 2026-12-15T19:30).").arg(text),
                true);
            ok = false;
        }
    }
    return ok;
}

// Table and yield are read with one filter, so both follow the same field values.
bool THistoryForm::Refresh() {
    RecordFilter filter;
    // ReadFilter runs first, so the date fields are marked even without a store. With good dates
    // and no store, the earlier message stays in the status.
    if (!ReadFilter(filter) || !store_)
        return false;
    // An empty reason is taken as success, here and in the tests below.
    QString error = Model->Load(store_.get(), filter).Why();
    YieldFigures figures;
    if (error.isEmpty()) {
        // The yield is asked of the store, not counted from the table's rows. A failure here takes
        // the same path as a failed load.
        const Result<YieldFigures> read = YieldOf(*store_, filter);
        if (read)
            figures = *read;
        else
            error = read.Why();
    }
    // Only a local store that reports damage and isn't read-only is set aside. After other errors
    // store_ stays open, so the next Refresh can try again.
    if (!error.isEmpty()) {
        QString text =
            QStringLiteral("The records of %1 could not be read: %2").arg(store_->Shown(), error);
        // Part of a damaged store is never shown as if it were all: it goes aside now, and
        // the next record starts a fresh one.
        if (store_->Kind() == StoreKind::Local && !store_->Damaged().isEmpty() &&
            store_->ReadOnly().isEmpty()) {
            Model->Clear();
            YieldLabel->clear();
            // Path and reason are taken while the store still exists, because SetAside needs both
            // after the reset.
            const QString path = store_->Shown();
            const QString why = store_->Damaged();
            // From here store_ is null, and changing a filter brings back no records until Reopen
            // runs.
            store_.reset();
            const Result<QString> aside = RecordStore::SetAside(path, why);
            text += QStringLiteral(". ") + (aside ? *aside : aside.Why());
        }
        ShowStatus(text, true);
        return false;
    }
    YieldLabel->setText(YieldText(figures));
    ShowStatus(QStringLiteral("Reading ") + store_->Shown(), false);
    return true;
}

// Runs also when the field is merely left, so unchanged text must not reopen the store. Text that
// can't be parsed goes back into the edit masked, while the setting and the open store stay as
// they were.
void THistoryForm::RecordsStoreEditDone() {
    Guarded([&] {
        const QString text = RecordsStoreEdit->text().trimmed();
        // The edit shows the setting masked; an unchanged mask must not replace it.
        if (text == MaskedConnection(RecordsSetting()))
            return;
        // Empty text skips the parsing because it is a valid choice: the local store.
        if (!text.isEmpty()) {
            const Result<SharedTarget> target = ParseSharedConnection(text);
            if (!target) {
                RecordsStoreEdit->setText(MaskedConnection(text));
                ShowStatus(target.Why(), true);
                return;
            }
        }
        // Stored first, because Reopen reads the setting back instead of being given the text.
        SetRecordsSetting(text);
        Reopen();
    });
}

// Reads the fields as they stand now, which need not be the filter the table was last loaded with.
// Without a store it returns false and leaves the status alone.
bool THistoryForm::ExportTo(const QString &path) {
    RecordFilter filter;
    if (!store_ || !ReadFilter(filter))
        return false;
    const Result<qint64> count = ExportRecords(*store_, filter, path);
    if (!count) {
        ShowStatus(count.Why(), true);
        return false;
    }
    ShowStatus(QStringLiteral("%1 records written to %2").arg(*count).arg(path), false);
    return true;
}

void THistoryForm::HistoryExportButtonClick() {
    Guarded([&] {
        QString chosen;
        const QString path = QFileDialog::getSaveFileName(
            this, QStringLiteral("Export Records"),
            QDir::homePath() + QStringLiteral("/records.jsonl"),
            QStringLiteral("JSON Lines (*.jsonl);;CSV (*.csv)"), &chosen);
        if (path.isEmpty())
            return;
        // The chosen file type matters only for a name without an extension: "records" with the
        // CSV type becomes "records.csv", while "records.txt" stays as typed.
        QString target = path;
        if (QFileInfo(path).suffix().isEmpty())
            target += chosen.startsWith(QStringLiteral("CSV")) ? QStringLiteral(".csv")
                                                               : QStringLiteral(".jsonl");
        ExportTo(target);
    });
}

// The table shows Model directly, with no sorting proxy between, so a view row is also the model's
// row. With nothing selected the callers pass -1 on to RecordAt and take an empty record as no
// selection.
int THistoryForm::SelectedRow() const {
    const QModelIndexList rows = HistoryTable->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void THistoryForm::OpenParamsButtonClick() {
    Guarded([&] {
        const QJsonObject record = Model->RecordAt(SelectedRow());
        if (record.isEmpty()) {
            ShowStatus(QStringLiteral("Select a record first."), true);
            return;
        }
        // A missing "params" and one that isn't an object both read as an empty object, so one
        // test covers them.
        const QJsonObject params = record.value(u"params").toObject();
        if (params.isEmpty()) {
            ShowStatus(QStringLiteral("The record holds no parameters."), true);
            return;
        }
        // Asked only after the record has proved to hold parameters, so the user isn't questioned
        // about unsaved work for nothing.
        if (!host_->MayReplaceFields())
            return;
        // Through the main window's own open path, so the set is checked the same way.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/tornavex-record-XXXXXX.json"));
        // The temporary file is removed when this handler ends, so the host has to finish reading
        // it before OpenParamsFile returns.
        if (!file.open()) {
            ShowStatus(QStringLiteral("A temporary parameter file could not be written."), true);
            return;
        }
        file.write(QJsonDocument(params).toJson(QJsonDocument::Indented));
        // The host opens the file by its name, so bytes still in this object's buffer would be
        // missing from what it reads.
        file.flush();
        // On false the host has already warned in a box, so the status is left as it is.
        if (host_->OpenParamsFile(file.fileName()))
            ShowStatus(QStringLiteral("Parameters of %1 opened in the main window.")
                           .arg(record.value(u"id").toString()),
                       false);
    });
}

// Shows the recording's path and checksum. One arg call fills in all three texts in a single pass,
// so a "%2" inside a path isn't taken for a place to fill.
void THistoryForm::OpenRecordingButtonClick() {
    Guarded([&] {
        const QJsonObject record = Model->RecordAt(SelectedRow());
        if (record.isEmpty()) {
            ShowStatus(QStringLiteral("Select a record first."), true);
            return;
        }
        // A record without a recording gives an empty object and from it an empty path, so testing
        // the path is enough.
        const QJsonObject recording = record.value(u"recording").toObject();
        const QString path = recording.value(u"path").toString();
        if (path.isEmpty()) {
            ShowStatus(QStringLiteral("The record has no recording."), true);
            return;
        }
        // The scope can't load a file yet: the path and its checksum are shown to open it.
        QMessageBox box(QMessageBox::Information, QStringLiteral("Recording"),
                        QStringLiteral("%1\nSHA-256 %2%3")
                            .arg(path, recording.value(u"sha256").toString(),
                                 QFileInfo::exists(path)
                                     ? QString()
                                     : QStringLiteral("\n(not on this computer)")),
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("RecordingPathBox"));
        // Lets the user select the path and checksum with the mouse and copy them.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse);
        box.exec();
    });
}

} // namespace tornavex
