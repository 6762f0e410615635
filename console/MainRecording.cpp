// File -> Record Samples... and Stop Recording: every sample the poll reads goes into a
// CSV, WAV or FLAC file through the core recorder, which writes on a thread of its own.
// A red marker in the menu bar's corner shows that a recording runs.
#include "MainUnit.h"
#include "common/ErrorBox.h"

#include "scope/ScopeUnit.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

namespace tornavex {

namespace {

// How often the marker and the scope's line are brought up to date, and how soon a
// recording that ended by itself is noticed.
constexpr int RecordRefreshMs = 500;
// How often a stopped recording's writer is looked at until it is done.
constexpr int CloseCheckMs = 50;

const QString FileFilters = QStringLiteral(
    "CSV text (*.csv);;WAV sound (*.wav);;FLAC sound, two signed 16-bit channels (*.flac)");

QString ElapsedText(double seconds) {
    const auto whole = static_cast<qint64>(seconds);
    const qint64 h = whole / 3600, m = whole / 60 % 60, s = whole % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3")
                       .arg(h)
                       .arg(m, 2, 10, QChar(u'0'))
                       .arg(s, 2, 10, QChar(u'0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar(u'0'));
}

QString SizeText(uint64_t bytes) {
    return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1,
                                          QLocale::DataSizeTraditionalFormat);
}

} // namespace

void TMainForm::CreateRecordActions() {
    FileMenu->addSeparator();
    RecordAction = new QAction(QStringLiteral("&Record Samples..."), this);
    RecordAction->setObjectName(QStringLiteral("RecordAction"));
    RecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    FileMenu->addAction(RecordAction);
    StopRecordAction = new QAction(QStringLiteral("S&top Recording"), this);
    StopRecordAction->setObjectName(QStringLiteral("StopRecordAction"));
    StopRecordAction->setEnabled(false);
    FileMenu->addAction(StopRecordAction);
    connect(RecordAction, &QAction::triggered, this, &TMainForm::RecordActionClick);
    connect(StopRecordAction, &QAction::triggered, this, &TMainForm::StopRecordActionClick);

    RecordMarker = new QLabel(MenuBar);
    RecordMarker->setObjectName(QStringLiteral("RecordMarker"));
    RecordMarker->setStyleSheet(QStringLiteral("QLabel { color: #D00000; font-weight: bold; }"));
    RecordMarker->setContentsMargins(4, 0, 6, 0);
    RecordMarker->setText(QStringLiteral("\u25CF REC 00:00:00"));
    // Wide enough for hours of recording, so the label never has to grow.
    RecordMarker->setMinimumWidth(RecordMarker->sizeHint().width());
    RecordMarker->hide();
    MenuBar->setCornerWidget(RecordMarker, Qt::TopRightCorner);

    RecordTime = new QTimer(this);
    RecordTime->setObjectName(QStringLiteral("RecordTime"));
    RecordTime->setInterval(RecordRefreshMs);
    connect(RecordTime, &QTimer::timeout, this, &TMainForm::RecordTimeTimer);

    CloseRecordTime = new QTimer(this);
    CloseRecordTime->setObjectName(QStringLiteral("CloseRecordTime"));
    CloseRecordTime->setInterval(CloseCheckMs);
    connect(CloseRecordTime, &QTimer::timeout, this, &TMainForm::CloseRecordTimeTimer);
}

void TMainForm::RecordActionClick() {
    Guarded([&] {
        QFileDialog dialog(this, QStringLiteral("Record Samples"));
        dialog.setObjectName(QStringLiteral("RecordDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(FileFilters.split(QStringLiteral(";;")));
        // A name typed without an extension takes the chosen filter's.
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
            dialog.setDefaultSuffix(filter.section(QStringLiteral("*."), 1).chopped(1));
        });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        StartRecording(dialog.selectedFiles().constFirst());
    });
}

bool TMainForm::StartRecording(const QString &path) {
    StopRecording();
    // Never two writers at once, perhaps on the same file.
    WaitForRecordings();
    if (const Outcome started = session_.StartRecording(path, CurrentParamSet()); !started) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot record"), started.Why() + u'.',
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("RecordFailureBox"));
        box.exec();
        return false;
    }
    RecordAction->setEnabled(false);
    StopRecordAction->setEnabled(true);
    RecordMarker->show();
    RecordTime->start();
    RecordTimeTimer();
    return true;
}

void TMainForm::StopRecording() {
    if (!Recording)
        return;
    RecordTime->stop();
    // The poll must not wait while the writer empties its queue and closes the file: the
    // board's FIFO holds little more than one tick.
    ClosingRecordings.push_back(session_.ReleaseRecording());
    CloseRecordTime->start();
    RecordMarker->hide();
    if (ScopeForm != nullptr)
        ScopeForm->SetExtraStatus({});
    RecordAction->setEnabled(true);
    StopRecordAction->setEnabled(false);
}

namespace {

// Takes the recordings that are done (all of them when waiting) and returns their failures.
QStringList TakeClosed(std::vector<std::unique_ptr<Recorder>> &closing, bool wait) {
    QStringList failures;
    std::erase_if(closing, [&](const std::unique_ptr<Recorder> &recording) {
        if (!wait && !recording->Finished())
            return false;
        recording->Stop();
        if (const QString failure = recording->Failure(); !failure.isEmpty())
            failures.append(failure);
        return true;
    });
    return failures;
}

} // namespace

void TMainForm::WaitForRecordings() {
    const QStringList failures = TakeClosed(ClosingRecordings, true);
    CloseRecordTime->stop();
    ShowRecordFailures(failures);
}

void TMainForm::CloseRecordTimeTimer() {
    Guarded([&] {
        const QStringList failures = TakeClosed(ClosingRecordings, false);
        if (ClosingRecordings.empty())
            CloseRecordTime->stop();
        ShowRecordFailures(failures);
    });
}

void TMainForm::ShowRecordFailures(const QStringList &failures) {
    for (const QString &failure : failures) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Recording stopped"), failure,
                        QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("RecordFailureBox"));
        box.exec();
    }
}

void TMainForm::StopRecordActionClick() {
    Guarded([&] { StopRecording(); });
}

void TMainForm::RecordTimeTimer() {
    Guarded([&] {
        if (!Recording)
            return;
        if (Recording->Ended()) {
            StopRecording();
            return;
        }
        const RecordingStats stats = Recording->Stats();
        RecordMarker->setText(
            QStringLiteral("\u25CF REC %1").arg(ElapsedText(stats.elapsedSeconds)));
        const QString progress =
            QStringLiteral("%1, %2 samples, %3")
                .arg(ElapsedText(stats.elapsedSeconds),
                     QLocale::c().toString(static_cast<qulonglong>(stats.samplesWritten)),
                     SizeText(stats.bytes));
        RecordMarker->setToolTip(QStringLiteral("Recording to %1: %2")
                                     .arg(QDir::toNativeSeparators(Recording->Path()), progress));
        if (ScopeForm != nullptr)
            ScopeForm->SetExtraStatus(QStringLiteral("Recording %1").arg(progress));
    });
}

} // namespace tornavex
