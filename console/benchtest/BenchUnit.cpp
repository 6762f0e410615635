/*
 * Tests one board after another against a limits file. Run, or Enter in the serial field, checks
 * the inputs, lets the host do its Test and builds a BenchRun; the session's Ticked signal then
 * drives Tick until the measuring time is over. Finish judges the figures, shows the verdict and
 * passes the record to Keep, which stores it on another thread and reports back through the event
 * loop. The limits, serial, operator and restore word are fixed at Run for Finish to use, and a
 * non-null run_ marks a run in progress.
 */
#include "benchtest/BenchUnit.h"

#include "common/ConsoleHost.h"
#include "common/ErrorBox.h"
#include "params/NumberRules.h"
#include "session/BoardSession.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordRow.h"
#include "verdict/TestRecord.h"

#include <QApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tornavex {

namespace {

template <class W> W *Named(W *widget, const char *name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The order must match the headings in the constructor and the cells array in ShowVerdict; the
// last entry counts the columns.
enum Column { MeasureColumn, ValueColumn, LowColumn, HighColumn, VerdictColumn, ColumnCount };

// An absent value shows as a dash, which covers a measure without a result as well as a limit with
// only one side.
QString Cell(const std::optional<double> &v) {
    return v ? QString::number(*v, 'g', 6) : QStringLiteral("\u2014");
}

// Green, red, amber, grey; the text says the verdict as well.
QColor VerdictColour(BenchVerdict verdict) {
    switch (verdict) {
    case BenchVerdict::Pass:
        return QColor(0x1B, 0x7F, 0x2A);
    case BenchVerdict::Fail:
        return QColor(0xC0, 0x00, 0x00);
    case BenchVerdict::Marginal:
        return QColor(0xC8, 0x7A, 0x00);
    // Error leaves the switch and gets the grey below.
    case BenchVerdict::Error:
        break;
    }
    return QColor(0x70, 0x70, 0x70);
}

} // namespace

TBenchForm::TBenchForm(BoardSession &session, ConsoleHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), session_(&session), host_(&host) {
    setObjectName(QStringLiteral("BenchForm"));
    setWindowTitle(QStringLiteral("Bench Test"));
    setAttribute(Qt::WA_QuitOnClose, false);

    LimitsEdit = Named(new QLineEdit(this), "LimitsEdit");
    LimitsBrowseButton =
        Named(new QPushButton(QStringLiteral("&Browse..."), this), "LimitsBrowseButton");
    SerialEdit = Named(new QLineEdit(this), "SerialEdit");
    SerialEdit->setPlaceholderText(QStringLiteral("Scan or type the serial number"));
    // The login name is only a starting value; the text in the field at Run is what goes into the
    // record.
    OperatorEdit = Named(new QLineEdit(LoginName(), this), "OperatorEdit");
    BenchRunButton = Named(new QPushButton(QStringLiteral("&Run"), this), "BenchRunButton");
    VerdictLabel = Named(new QLabel(this), "VerdictLabel");
    VerdictLabel->setAlignment(Qt::AlignCenter);
    QFont big = VerdictLabel->font();
    // The program's font is set in pixels; its point size then reads -1.
    if (big.pixelSize() > 0)
        big.setPixelSize(big.pixelSize() * 3);
    else
        big.setPointSize(big.pointSize() * 3);
    big.setBold(true);
    VerdictLabel->setFont(big);
    // Without this the label wouldn't paint the background colour that ShowVerdict puts in its
    // palette.
    VerdictLabel->setAutoFillBackground(true);
    MeasureResultTable = Named(new QTableWidget(0, ColumnCount, this), "MeasureResultTable");
    MeasureResultTable->setHorizontalHeaderLabels(
        {QStringLiteral("Measure"), QStringLiteral("Value"), QStringLiteral("Low"),
         QStringLiteral("High"), QStringLiteral("Verdict")});
    MeasureResultTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MeasureResultTable->verticalHeader()->hide();
    MeasureResultTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    BenchStatus = Named(new QLabel(this), "BenchStatus");
    BenchStatus->setWordWrap(true);
    BenchStatus->setTextFormat(Qt::PlainText);

    auto *limitsRow = new QHBoxLayout;
    limitsRow->addWidget(LimitsEdit, 1);
    limitsRow->addWidget(LimitsBrowseButton);
    auto *form = new QFormLayout;
    // A row of two widgets has no buddy of its own: the label names the field.
    auto *limitsLabel = new QLabel(QStringLiteral("&Limits:"), this);
    limitsLabel->setBuddy(LimitsEdit);
    form->addRow(limitsLabel, limitsRow);
    form->addRow(QStringLiteral("&Serial:"), SerialEdit);
    form->addRow(QStringLiteral("&Operator:"), OperatorEdit);
    form->addRow(BenchRunButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(form);
    layout->addWidget(VerdictLabel);
    layout->addWidget(MeasureResultTable, 1);
    layout->addWidget(BenchStatus);
    resize(560, 520);

    connect(BenchRunButton, &QPushButton::clicked, this, &TBenchForm::BenchRunButtonClick);
    // A scanner that ends its input with Enter starts the run without a click.
    connect(SerialEdit, &QLineEdit::returnPressed, this, &TBenchForm::BenchRunButtonClick);
    connect(LimitsBrowseButton, &QPushButton::clicked, this, &TBenchForm::LimitsBrowseButtonClick);
    // Ticks arrive whether or not a run is on; Tick ignores them when there is none. Having this
    // form as the context ends the connection when it is destroyed.
    connect(session_, &BoardSession::Ticked, this,
            [this](const tornavex::TickReport &report) { Guarded([&] { Tick(report.count); }); });
    SerialEdit->setFocus();
}

// Waits for records still being stored, so closing the form can't cut one off. Their queued
// reports then find the form gone and do nothing.
TBenchForm::~TBenchForm() {
    for (auto &keeping : keeping_)
        keeping.wait();
}

// Stores the record in the background so that the next board can be started meanwhile. More than
// one may be under way at once, hence a list of futures.
void TBenchForm::Keep(const QJsonObject &record) {
    // Only finished futures are dropped: destroying an unfinished one from std::async would block
    // the window until its record was stored.
    std::erase_if(keeping_, [](const std::future<void> &f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    const QString connection = RecordsConnection();
    // A copy, since serial_ may already name the next board when this record is done.
    const QString serial = serial_;
    QPointer<TBenchForm> self(this);
    keeping_.push_back(std::async(std::launch::async, [record, connection, serial, self] {
        const KeepResult kept = KeepRecord(record, connection);
        // Widgets may only be touched on the GUI thread, so the report is queued to the
        // application object and checks there whether the form still exists.
        QMetaObject::invokeMethod(
            qApp,
            [self, kept, serial] {
                if (!self)
                    return;
                const QString line = QStringLiteral("%1: record %2").arg(serial, kept.message);
                // Appended to whatever the status shows by then, possibly the next board's
                // message, which is why the line names its own serial.
                self->BenchStatus->setText(self->BenchStatus->text() + u'\n' + line);
                emit self->RecordKept(kept);
            },
            Qt::QueuedConnection);
    }));
}

void TBenchForm::ShowMessage(const QString &text) {
    BenchStatus->setText(text);
}

void TBenchForm::SetRunning(bool running) {
    // The casts give the list a single element type, which its different widget classes wouldn't
    // yield by themselves.
    for (QWidget *w :
         {static_cast<QWidget *>(LimitsEdit), static_cast<QWidget *>(LimitsBrowseButton),
          static_cast<QWidget *>(SerialEdit), static_cast<QWidget *>(OperatorEdit),
          static_cast<QWidget *>(BenchRunButton)})
        w->setEnabled(!running);
}

void TBenchForm::LimitsBrowseButtonClick() {
    Guarded([&] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("Limits File"), LimitsEdit->text(),
                                         QStringLiteral("Limits files (*.json);;All files (*)"));
        // A cancelled dialog returns an empty path, and the field keeps what it had.
        if (!path.isEmpty())
            LimitsEdit->setText(path);
    });
}

// The checks run from cheap to costly, and each failure returns before the host's Test, so a
// mistake in the inputs never reaches the board. Only once that Test has loaded the board does the
// run begin.
void TBenchForm::BenchRunButtonClick() {
    Guarded([&] {
        if (run_)
            return;
        serial_ = SerialEdit->text().trimmed();
        if (serial_.isEmpty()) {
            ShowMessage(QStringLiteral("Enter the board's serial number first: every run's "
                                       "record names its board."));
            SerialEdit->setFocus();
            return;
        }
        if (const Outcome label = CheckRecordLabel(serial_); !label) {
            ShowMessage(
                QStringLiteral("The serial number can't name a board: %1.").arg(label.Why()));
            SerialEdit->setFocus();
            return;
        }
        if (const Outcome label = CheckRecordLabel(OperatorEdit->text().trimmed()); !label) {
            ShowMessage(QStringLiteral("The operator's name can't be kept: %1.").arg(label.Why()));
            OperatorEdit->setFocus();
            return;
        }
        // The file is read anew at each Run, so changes to it take effect with the next board.
        Result<LimitsFile> load = ReadLimitsFile(LimitsEdit->text());
        if (!load) {
            ShowMessage(LimitsFailureText(LimitsEdit->text(), load.Why()));
            return;
        }
        // Test's own warning, before anything of the run is read or sent.
        if (host_->WarnIfInvalid())
            return;
        // If the rate's text doesn't read as a number, the check of the limits against the rate is
        // skipped and the run gets no reference codes.
        const auto rate =
            ReadDecimal(host_->CurrentParamSet().rate, QLocale::system().decimalPoint());
        std::optional<ReferenceCodes> reference;
        if (rate) {
            Result<std::optional<ReferenceCodes>> checked =
                CheckBenchRun(*load, RateToDouble(*rate), session_->Stream().Run().format);
            if (!checked) {
                ShowMessage(checked.Why());
                return;
            }
            reference = std::move(checked).Value();
        }
        // Stored only now that every check has passed; load is not used again after the move.
        limits_ = std::move(load).Value();
        operator_ = OperatorEdit->text().trimmed();
        // The Test exactly as the main window's.
        host_->Test();
        if (!session_->Board().Known()) {
            ShowMessage(QStringLiteral("The Test did not load the board."));
            return;
        }
        // Remembers the parameter set's word for the row the step will change, so Finish can hand
        // it back to the run. Only limits with a step need it.
        if (limits_->step)
            restoreWord_ =
                host_->CurrentParamSet().words[size_t(ReferenceRow(limits_->step->channel))];
        SampleStream &stream = session_->Stream();
        // Built after the Test, so the stream's run data describes that Test and not an earlier
        // one.
        run_ = std::make_unique<BenchRun>(*limits_, std::move(reference), stream.Run(),
                                          session_->Device(), session_->Board(), stream);
        // Two start times: this one measures the elapsed time, the UTC one below is for the
        // record.
        start_ = Now();
        started_ = QDateTime::currentDateTimeUtc();
        // Clears the last board's verdict and colour so that they can't be taken for this one's.
        VerdictLabel->clear();
        VerdictLabel->setPalette(palette());
        MeasureResultTable->setRowCount(0);
        ShowMessage(QStringLiteral("Measuring %1 for %2 s...").arg(serial_).arg(limits_->seconds));
        SetRunning(true);
    });
}

// The tick is counted before the time is checked, so the one that completes the run is still part
// of it.
void TBenchForm::Tick(uint32_t count) {
    if (!run_)
        return;
    run_->Tick(count);
    const double elapsed = std::chrono::duration<double>(Now() - start_).count();
    if (run_->Done(elapsed))
        Finish();
}

// Drops the run without judging it or keeping a record. The serial stays in its field, so the same
// board can be run again at once.
void TBenchForm::Abandon(const QString &why) {
    if (!run_)
        return;
    run_.reset();
    SetRunning(false);
    ShowMessage(QStringLiteral("The run of %1 was not judged: %2.").arg(serial_, why));
}

void TBenchForm::Finish() {
    // Taken again rather than passed from Tick, so it includes the time the last tick took.
    const double elapsed = std::chrono::duration<double>(Now() - start_).count();
    const RunFigures figures = run_->Finish(elapsed, restoreWord_);
    // From here on Tick and Abandon do nothing, and the results live on only in the local figures.
    run_.reset();
    const std::vector<MeasureResult> results = JudgeRun(limits_->limits, figures);
    const RunInfo &run = session_->Stream().Run();
    RecordInputs in;
    in.serial = serial_;
    in.operatorName = operator_;
    in.board = run.boardText;
    // A device id or start command the stream doesn't have is recorded as 0.
    in.deviceId = run.deviceId.value_or(0);
    in.started = started_;
    in.ended = QDateTime::currentDateTimeUtc();
    in.rateHz = figures.rateHz;
    in.startCommand = run.startCommand.value_or(0);
    in.params = host_->CurrentParamSet();
    in.limits = limits_->json;
    in.measures = results;
    record_ = MakeTestRecord(in);
    ShowVerdict(results);
    QString message = QStringLiteral("%1: %2").arg(serial_, VerdictText(RunVerdict(results)));
    // Only measures that carry a reason add a line below the verdict.
    for (const MeasureResult &m : results)
        if (!m.reason.isEmpty())
            message += QStringLiteral("\n%1: %2").arg(LimitName(m.limit), m.reason);
    ShowMessage(message);
    // The line about the record is queued, so it lands below the message just shown.
    Keep(record_);
    // Must precede setFocus below: a disabled field can't take the focus.
    SetRunning(false);
    // Ready for the next board's serial.
    SerialEdit->clear();
    SerialEdit->setFocus();
}

// Colours the large label by the overall verdict and fills the table with one row per measure, in
// the order FailingFirst gives.
void TBenchForm::ShowVerdict(const std::vector<MeasureResult> &results) {
    const BenchVerdict verdict = RunVerdict(results);
    VerdictLabel->setText(VerdictText(verdict));
    QPalette colours = VerdictLabel->palette();
    colours.setColor(QPalette::Window, VerdictColour(verdict));
    colours.setColor(QPalette::WindowText, Qt::white);
    VerdictLabel->setPalette(colours);

    const std::vector<MeasureResult> rows = FailingFirst(results);
    MeasureResultTable->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        const MeasureResult &m = rows[size_t(r)];
        const QString cells[ColumnCount] = {LimitName(m.limit), Cell(m.value), Cell(m.limit.low),
                                            Cell(m.limit.high), VerdictText(m.verdict)};
        for (int c = 0; c < ColumnCount; ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            if (c != MeasureColumn && c != VerdictColumn)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (c == VerdictColumn) {
                item->setForeground(VerdictColour(m.verdict));
                // The verdict cell carries the reason as a tool tip, the same text Finish lists in
                // the status.
                if (!m.reason.isEmpty())
                    item->setToolTip(m.reason);
            }
            // The table takes ownership of the item and deletes the one it replaces.
            MeasureResultTable->setItem(r, c, item);
        }
    }
}

} // namespace tornavex
