// The Test History window against the local store: opening lazily, filters and yield,
// export, a record's parameters back in the main window, the store setting, and a damaged
// store at start-up.
#include "console/Console.h"
#include "history/HistoryUnit.h"
#include "params/ParamFile.h"
#include "testrecords/PgCluster.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordSamples.h"
#include "testrecords/RecordStore.h"
#include "testrecords/RecordsModel.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

class TestHistory : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // count records in one transaction: serial SN<k % serials>, every third a FAIL, two at
    // each minute (so pages must part records of the same time by id).
    void Fill(int count, int serials) {
        const tornavex::Result<std::unique_ptr<RecordStore>> opened =
            RecordStore::OpenLocal(LocalStorePath());
        QVERIFY2(opened, qPrintable(opened.Why()));
        const std::unique_ptr<RecordStore> &store = *opened;
        std::vector<RecordRow> rows;
        for (int k = 0; k < count; ++k) {
            const QString started = QDateTime(QDate(2026, 12, 1), QTime(8, 0), QTimeZone::utc())
                                        .addSecs(60 * (k / 2))
                                        .toString(Qt::ISODate);
            const tornavex::Result<RecordRow> row = RowFromRecord(SampleRecord(
                QStringLiteral("A"), QStringLiteral("SN%1").arg(k % serials),
                k % 3 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS"), started));
            QCOMPARE(row.Why(), QString());
            rows.push_back(*row);
        }
        QCOMPARE(store->KeepAll(rows).Why(), QString());
    }

    THistoryForm *Open(Console &console) {
        console.main.findChild<QAction *>(QStringLiteral("HistoryAction"))->trigger();
        return console.main.HistoryForm;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The window's setting lives in QSettings: keep it out of the user's own.
        qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toLocal8Bit());
        qunsetenv("TORNAVEX_RECORDS");
    }
    void init() {
        static int n = 0;
        qputenv("TORNAVEX_RECORDS_DIR",
                (dir_.path() + QStringLiteral("/store%1").arg(++n)).toLocal8Bit());
        SetRecordsSetting(QString());
    }

    void opensLazilyWithYield() {
        Fill(1000, 400);
        Console console;
        QAction *action = console.main.findChild<QAction *>(QStringLiteral("HistoryAction"));
        QVERIFY(action);
        QVERIFY(console.main.ViewMenu->actions().contains(action));
        QCOMPARE(action->text().remove(u'&'), QStringLiteral("Test History"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F8));
        THistoryForm *form = Open(console);
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->objectName(), QStringLiteral("HistoryForm"));
        QVERIFY(form->HistoryTable->model()->rowCount() < 1000);
        QVERIFY(form->Model->canFetchMore({}));
        while (form->Model->canFetchMore({}))
            form->Model->fetchMore({});
        QCOMPARE(form->Model->rowCount(), 1000);
        QSet<QString> ids;
        for (int row = 0; row < 1000; ++row)
            ids.insert(form->Model->IdAt(row));
        QCOMPARE(ids.size(), 1000);
        // Newest first: records 998 and 999 started 499 minutes after 08:00.
        QCOMPARE(form->Model->index(0, RecordsModel::Started).data().toString(),
                 QStringLiteral("2026-12-01 16:19:00"));
        QCOMPARE(form->Model->index(999, RecordsModel::Started).data().toString(),
                 QStringLiteral("2026-12-01 08:00:00"));
        // 666 of 1000 passed; of 400 serials, the first record of SN0, SN3, ... failed.
        QCOMPARE(form->YieldLabel->text(),
                 QStringLiteral("Yield 666 / 1000 passed (66.6 %), first-pass 266 / 400 serials "
                                "(66.5 %)"));
    }

    void filtersNarrow() {
        Fill(30, 10);
        Console console;
        THistoryForm *form = Open(console);
        form->HistorySerialEdit->setText(QStringLiteral("SN4"));
        emit form->HistorySerialEdit->editingFinished();
        QCOMPARE(form->Model->rowCount(), 3);
        form->HistoryVerdictCombo->setCurrentText(QStringLiteral("FAIL"));
        QCOMPARE(form->Model->rowCount(), 1); // records 4, 14, 24: only 24 is a third
        QCOMPARE(form->Model->index(0, RecordsModel::Verdict).data().toString(),
                 QStringLiteral("FAIL"));
        form->HistorySerialEdit->clear();
        form->HistoryVerdictCombo->setCurrentIndex(0);
        form->HistorySinceEdit->setText(QStringLiteral("2026-12-01T08:10"));
        form->HistoryUntilEdit->setText(QStringLiteral("2026-12-01T08:20"));
        QVERIFY(form->Refresh());
        QCOMPARE(form->Model->rowCount(), 10);
        form->HistoryUntilEdit->setText(QStringLiteral("tomorrow"));
        QVERIFY(!form->Refresh());
        QVERIFY(form->HistoryStatus->text().contains(QStringLiteral("'tomorrow' is not a date")));
        QVERIFY(!TMainForm::Valid(form->HistoryUntilEdit));

        form->HistoryUntilEdit->clear();
        const QString path = dir_.path() + QStringLiteral("/since.jsonl");
        QVERIFY(form->ExportTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().count('\n'), 10); // records 20 to 29
        QVERIFY(!form->ExportTo(dir_.path() + QStringLiteral("/since.txt")));
        QVERIFY(form->HistoryStatus->text().contains(QStringLiteral(".jsonl or .csv")));
    }

    // A record's parameters reach the main window through its own open path.
    void openParameters() {
        ParamSet set = DefaultParamSet(u".");
        QVERIFY(ApplyRowText(set, 29, QStringLiteral("0.006")));
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        record[QStringLiteral("params")] = ParamSetJson(set, QDateTime::currentDateTimeUtc());
        QVERIFY(KeepRecord(record, QString()).keptLocally);
        Console console;
        THistoryForm *form = Open(console);
        QCOMPARE(form->Model->rowCount(), 1);
        form->OpenParamsButton->click();
        QVERIFY(form->HistoryStatus->text().contains(QStringLiteral("Select a record")));
        form->HistoryTable->selectRow(0);
        form->OpenParamsButton->click();
        QCOMPARE(console.Row(29)->text(), QStringLiteral("0.006"));
        QVERIFY2(form->HistoryStatus->text().contains(record.value(u"id").toString()),
                 qPrintable(form->HistoryStatus->text()));
    }

    // The scope can't load a file: the recording's path and checksum are shown.
    void openRecording() {
        QJsonObject record = SampleRecord(QStringLiteral("A"), QStringLiteral("SN1"));
        record[QStringLiteral("recording")] =
            QJsonObject{{QStringLiteral("path"), QStringLiteral("/data/runs/sn1.flac")},
                        {QStringLiteral("sha256"), QStringLiteral("9f86d081884c7d65")}};
        QVERIFY(KeepRecord(record, QString()).keptLocally);
        QVERIFY(
            KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN2"),
                                    QStringLiteral("PASS"), QStringLiteral("2026-12-16T08:00:00Z")),
                       QString())
                .keptLocally);
        Console console;
        THistoryForm *form = Open(console);
        QCOMPARE(form->Model->rowCount(), 2);
        form->HistoryTable->selectRow(0); // SN2, the newer, has none
        form->OpenRecordingButton->click();
        QCOMPARE(form->HistoryStatus->text(), QStringLiteral("The record has no recording."));
        form->HistoryTable->selectRow(1);
        const auto seen = AnswerNextBox();
        form->OpenRecordingButton->click();
        QVERIFY(seen->has_value());
        QVERIFY((*seen)->text.startsWith(QStringLiteral("/data/runs/sn1.flac\nSHA-256 "
                                                        "9f86d081884c7d65")));
        QVERIFY((*seen)->text.contains(QStringLiteral("not on this computer")));
    }

    void storeSettingNeverShowsPassword() {
        Console console;
        THistoryForm *form = Open(console);
        form->RecordsStoreEdit->setText(QStringLiteral("postgresql://bench:hunter2@db.lab/t"));
        emit form->RecordsStoreEdit->editingFinished();
        QCOMPARE(form->RecordsStoreEdit->text(), QStringLiteral("postgresql://bench:***@db.lab/t"));
        QVERIFY(form->HistoryStatus->text().contains(QStringLiteral("password file")));
        QVERIFY(!form->HistoryStatus->text().contains(QStringLiteral("hunter2")));
        QCOMPARE(RecordsSetting(), QString());

        // A store that can't be reached: the window says why and keeps the setting.
        form->RecordsStoreEdit->setText(QStringLiteral("host=%1 dbname=t").arg(dir_.path()));
        emit form->RecordsStoreEdit->editingFinished();
        QCOMPARE(RecordsSetting(), QStringLiteral("host=%1 dbname=t").arg(dir_.path()));
        QVERIFY2(form->HistoryStatus->text().contains(QStringLiteral("could not be reached")),
                 qPrintable(form->HistoryStatus->text()));
        QCOMPARE(form->Model->rowCount(), 0);
    }

    // With a shared store set, what waited is sent when the window starts and when the
    // history opens, and the history reads the shared store.
    void sharedStoreGetsWhatWaited() {
        PgCluster server;
        const QString started = server.Start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString connection = server.Connection();
        QCOMPARE(server.Down(), QString());
        QCOMPARE(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN1")), connection)
                     .waiting,
                 1);
        QCOMPARE(server.Up(), QString());
        SetRecordsSetting(connection);
        Console console;
        QSignalSpy checked(&console.main, &TMainForm::RecordsChecked);
        console.main.CheckRecordsStore();
        QVERIFY(checked.wait(15000));
        QCOMPARE(server.Number(QStringLiteral("SELECT COUNT(*) FROM tornavex_records")), 1);

        QCOMPARE(server.Down(), QString());
        QCOMPARE(KeepRecord(SampleRecord(QStringLiteral("A"), QStringLiteral("SN2")), connection)
                     .waiting,
                 1);
        QCOMPARE(server.Up(), QString());
        THistoryForm *form = Open(console);
        QVERIFY2(form->HistoryStatus->text().startsWith(QStringLiteral("1 waiting records sent.")),
                 qPrintable(form->HistoryStatus->text()));
        QVERIFY(
            form->HistoryStatus->text().contains(server.Folder() + QStringLiteral("/postgres")));
        QCOMPARE(form->Model->rowCount(), 2);
        QCOMPARE(form->RecordsStoreEdit->text(), connection);
        form->close();
        delete form; // its connection goes before the server
        console.main.HistoryForm = nullptr;
    }

    void damagedStoreAtStartUp() {
        QVERIFY(QDir().mkpath(QFileInfo(LocalStorePath()).path()));
        QFile file(LocalStorePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
        file.close();
        Console console;
        const auto seen = AnswerNextBox();
        QSignalSpy checked(&console.main, &TMainForm::RecordsChecked);
        console.main.CheckRecordsStore();
        QVERIFY(checked.wait(15000));
        QVERIFY(seen->has_value());
        QVERIFY2((*seen)->text.contains(QStringLiteral("moved to")), qPrintable((*seen)->text));
        QCOMPARE((*seen)->icon, QMessageBox::Warning);
        THistoryForm *form = Open(console);
        QCOMPARE(form->Model->rowCount(), 0);
        QCOMPARE(form->YieldLabel->text(), QStringLiteral("No records"));
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
