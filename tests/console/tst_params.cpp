// Parameter sets in the window: round trips, refusals that change nothing, failed saves,
// reset, changed rows, tooltips, title and the focus after the Invalid Entry box.
#include "common/ProgramFont.h"
#include "common/ProgramSignals.h"
#include "console/ParamsHelpers.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>

#include <bit>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using tornavex::RegCount;
using tornavex::RegTable;

namespace {

// Gives the bit pattern a register holds for a float, so checks compare exact words rather than
// rounded values: 5.0f is 0x40A00000, and -0 differs from 0.
uint32_t Word(float value) {
    return std::bit_cast<uint32_t>(value);
}

// An unreadable file and an empty one both come back as an empty array, so a caller that needs to
// tell them apart has to check for emptiness itself.
QByteArray ReadAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The QFile closes as the function returns, so the bytes are flushed
// before the caller opens the path again.
bool Write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A small tmpfs of our own, unmounted again at the end; root only.
struct SmallDisk {
    // The folder mounted over. It has to exist already, since mount does not create it.
    QString path;
    // Stays false unless mount exited with 0. The tests read it to choose how to provoke a failure
    // and which error text to expect.
    bool mounted = false;
    // Where no disk is wanted or the test does not run as root, the object does nothing and the
    // path stays an ordinary folder. A mount command that cannot start or reports an error ends
    // the same way, so callers look at mounted rather than expect a failure here.
    SmallDisk(const QString &where, const char *options, bool wanted = true) : path(where) {
        if (!wanted || geteuid() != 0)
            return;
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QLatin1String(options), QStringLiteral("tmpfs"), path});
        mounted = mount.waitForFinished() && mount.exitCode() == 0;
    }
    // Changes the options of the disk already mounted at path, keeping its files; true only if the
    // command ran and exited with 0.
    bool Remount(const char *options) const {
        return QProcess::execute(QStringLiteral("mount"),
                                 {QStringLiteral("-o"), QLatin1String(options), path}) == 0;
    }
    // Unmounts before the temporary folder around it is deleted: the disk is a local of one test,
    // while that folder belongs to the test object and lives longer.
    ~SmallDisk() {
        if (mounted)
            QProcess::execute(QStringLiteral("umount"), {path});
    }
};

} // namespace

// One temporary folder serves all the tests of a run, so each test uses file names of its own. The
// register table is shared as well: RegTable shows the words behind the fields of the Console a
// test has built.
class ParamsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString Path(const char *name) const { return dir.filePath(QLatin1String(name)); }

private slots:
    // The program's own face, so that label widths are measured as an operator sees them.
    void initTestCase() { tornavex::UseProgramFont(); }

    // Runs before each test and each data row. One default board is present, and reads are kept
    // out of the log; writes are still logged, which defaultsRoundTripAndTest depends on.
    void init() {
        fake::Reset();
        fake::Fake().boards = {{}};
        fake::Fake().logReads = false;
    }

    // Enters texts at the edges of what a field takes, saves them, resets and opens the file
    // again. The words are checked as well as the window's state, because different words can show
    // as the same text.
    void awkwardValuesRoundTrip() {
        Console console;
        // 3.4028235e38 is the greatest finite float, 0x7F7FFFFF; 1e-45 rounds to the smallest
        // subnormal, 0x00000001; -0 keeps its sign bit, 0x80000000. Row 7 has blanks around it and
        // an exponent without digits, yet has to count as valid, as a save is refused while an
        // entry is invalid.
        const QList<std::pair<int, QString>> edits{
            {0, "FFFFFFFF"}, {1, "-0"}, {2, "3.4028235e38"}, {3, "1e-45"},
            {4, "1e-40"},    {6, "0"},  {7, "  2.5e "},      {29, "0.1"},
        };
        for (const auto &[row, text] : edits) {
            console.Row(row)->clear(); // so that a text equal to the shown one is read too
            console.Row(row)->setText(text);
        }
        // Far beyond the range of a float but within that of a double, so a rate squeezed through
        // a float on its way to the file or back would be lost.
        console.main.RateEdit->setText(QStringLiteral("1e300"));
        console.main.StartEdit->setText(QStringLiteral("0003e0ff"));
        QCOMPARE(RegTable[0].Value, 0xFFFFFFFFu);
        QCOMPARE(RegTable[1].Value, 0x80000000u);
        QCOMPARE(RegTable[2].Value, 0x7F7FFFFFu);
        QCOMPARE(RegTable[3].Value, 0x00000001u);
        // Row 6 shows "0" as at start-up, but now holds zero rather than its subnormal.
        QCOMPARE(RegTable[6].Value, 0u);
        // Row 5 was not edited, so it keeps its subnormal default although it shows "0" just as
        // row 6 does.
        QCOMPARE(RegTable[5].Value, 0x00307333u);

        QVERIFY(console.main.SaveParamsFile(Path("awkward.json")));
        const WindowState before = StateOf(console);
        // Without this reset an open that did nothing would pass, since the window would still
        // hold the saved set. The next two checks prove that the state really moved away.
        ResetToDefaults(console);
        QCOMPARE(RegTable[6].Value, 0x00318CCCu);
        QVERIFY(StateOf(console).set != before.set);
        QVERIFY(console.main.OpenParamsFile(Path("awkward.json")));
        QCOMPARE(StateOf(console), before);
        QCOMPARE(console.main.windowTitle(), QStringLiteral("Tornavex - awkward.json[*]"));
        QVERIFY(!console.main.isWindowModified());
    }

    // The defaults include words that their text cannot give back: row 5 shows "0" but holds
    // 0x00307333. The file therefore has to carry the word beside the text, and Test has to send
    // that word and not the text read anew.
    void defaultsRoundTripAndTest() {
        Console console;
        QCOMPARE(console.main.windowTitle(), QStringLiteral("Tornavex"));
        QVERIFY(console.main.SaveParamsFile(Path("defaults.json")));
        QCOMPARE(console.main.windowTitle(), QStringLiteral("Tornavex - defaults.json[*]"));
        Console reopened;
        QVERIFY(reopened.main.OpenParamsFile(Path("defaults.json")));
        QCOMPARE(reopened.Row(5)->text(), QStringLiteral("0"));
        QCOMPARE(RegTable[5].Value, 0x00307333u);
        QCOMPARE(RegTable[6].Value, 0x00318CCCu);
        // Drops the calls logged while the two windows were built, leaving those made by Test.
        fake::Fake().log.clear();
        reopened.main.TestButtonClick();
        const auto writes = fake::Calls(fake::Fn::Out32);
        // One write for each of the 56 rows, in table order, and one more after them; the loop
        // checks offset and value of the first 56.
        QCOMPARE(writes.size(), size_t(RegCount + 1));
        for (int row = 0; row < RegCount; ++row) {
            QCOMPARE(writes[row].offset, tornavex::ParamOffset(row));
            QCOMPARE(writes[row].value, tornavex::DefaultWord(row));
        }
    }

    // Each row spoils a valid default file in one place, so that the one fault decides the
    // outcome, and names a piece of the message that has to appear.
    void brokenFilesChangeNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        const QByteArray good = tornavex::ParamFileBytes(tornavex::DefaultParamSet(u"."),
                                                         QDateTime::currentDateTimeUtc());
        // Replaces the first occurrence only. A pattern that is not found ends the run: otherwise
        // a change in the file's layout would leave the bytes intact, and the row would try an
        // unbroken file.
        auto with = [&](const char *from, const char *to) {
            QByteArray bytes = good;
            const qsizetype at = bytes.indexOf(from);
            if (at < 0)
                qFatal("no \"%s\" in the default file", from);
            return bytes.replace(at, qstrlen(from), to);
        };
        // Blanks after the closing brace are valid JSON, so nothing but the size is wrong here.
        QTest::newRow("too big") << good + QByteArray(1 << 20, ' ') << "larger than 1 MiB";
        QTest::newRow("not UTF-8") << with("Control Command", "Control \xFF") << "not UTF-8";
        QTest::newRow("not JSON") << good.left(good.size() / 2) << "not JSON";
        QTest::newRow("array") << QByteArray("[1, 2]") << "holds no JSON object";
        QTest::newRow("format") << with("tornavex-parameters", "other") << "\"format\" is not";
        QTest::newRow("version") << with("\"version\": 1", "\"version\": 2")
                                 << "version 2 is not supported";
        // Takes out the first entry together with its comma, so the rest is still well-formed JSON
        // with 55 entries.
        QTest::newRow("55 rows") << with(R"({
            "name": "Control Command",
            "row": 0,
            "text": "3",
            "word": "00000003"
        },)",
                                         "")
                                 << "holds 55 entries, not 56";
        // Row 1 is renumbered 0: there are still 56 entries, but one row comes twice and another
        // is absent, which a count alone would not notice.
        QTest::newRow("duplicate row")
            << with("\"row\": 1,", "\"row\": 0,") << "row 0 appears twice";
        QTest::newRow("other table")
            << with("\"PID Control Kp1\"", "\"PID Control Kp\"")
            << "row 29: name \"PID Control Kp\" is not \"PID Control Kp1\"";
        QTest::newRow("row number")
            << with("\"row\": 29", "\"row\": 29.5") << "\"row\" is not a whole number from 0 to 55";
        QTest::newRow("word letter") << with("\"3B83126F\"", "\"3B83126G\"")
                                     << "row 29 \"PID Control Kp1\": word \"3B83126G\" is not "
                                        "hexadecimal";
        // Nine digits with a leading zero have the same value as the valid word, so it is the
        // length that gets refused.
        QTest::newRow("word digits") << with("\"3B83126F\"", "\"03B83126F\"")
                                     << "word \"03B83126F\" is not 1 to 8 hexadecimal digits";
        QTest::newRow("text unreadable")
            << with("\".004\"", "\"4..0\"") << "text \"4..0\" is not a decimal number";
        // Text and word are each readable, but 5 is 1.25 x 2^2, which is the word 40A00000, while
        // the file says 3B83126F. Opening has to refuse the pair rather than pick one of them.
        QTest::newRow("text contradicts word")
            << with("\"text\": \".004\"", "\"text\": \"5\"")
            << "text \"5\" reads as the word 40A00000, not the file's word 3B83126F";
        QTest::newRow("text missing")
            << with("\"text\": \".004\",", "") << "\"text\" is missing or not text";
        QTest::newRow("rate") << with("\"rate\": \"10\"", "\"rate\": \"ten\"")
                              << "rate \"ten\" has \"t\"";
        QTest::newRow("start") << with("\"3E0FF\"", "\"3E0FF0000\"")
                               << "start command \"3E0FF0000\" has more than 8";
    }
    // The window starts with a file name, an unsaved valid edit in row 29 and an invalid text in
    // row 40. A refused open has to leave all three, so even a partly applied file would show in
    // the comparison of states.
    void brokenFilesChangeNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        Console console;
        QVERIFY(console.main.SaveParamsFile(Path("start.json")));
        console.Row(29)->setText(QStringLiteral("5"));
        console.Row(40)->setText(QStringLiteral("x"));
        const WindowState before = StateOf(console);
        QVERIFY(before.modified);

        const QString path = Path("broken.json");
        QVERIFY(Write(path, bytes));
        // Has to be set up before the call that raises the box, as the call does not return until
        // the box is answered. The result stays empty if no box came, hence the has_value check
        // before it is read.
        auto seen = AnswerNextBox();
        QVERIFY(!console.main.OpenParamsFile(path));
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->title, QStringLiteral("Cannot open parameters"));
        QCOMPARE((*seen)->icon, QMessageBox::Warning);
        QVERIFY2((*seen)->text.startsWith(
                     QStringLiteral("Cannot open parameters from \"%1\": ").arg(path)),
                 qPrintable((*seen)->text));
        QVERIFY2((*seen)->text.contains(problem), qPrintable((*seen)->text));
        QCOMPARE(StateOf(console), before);
        // The table is checked apart from the window: 5.0f has to be in the register still, not
        // just in the field.
        QCOMPARE(RegTable[29].Value, Word(5.0f));
    }

    void failedSavesKeepTheEarlierFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("full disk") << "full";
        QTest::newRow("file size limit") << "limit";
        QTest::newRow("read-only folder") << "read-only";
    }
    // Saves once, makes the folder or the process unable to take a second save, and tries again.
    // The file has to keep its earlier bytes. How the failure is brought about depends on whether
    // the test runs as root and whether a tmpfs could be mounted.
    void failedSavesKeepTheEarlierFile() {
        QFETCH(QString, kind);
        const QString folder = Path(qPrintable(kind == "read-only" ? QStringLiteral("ro") : kind));
        QVERIFY(QDir().mkpath(folder));
        // Comes before the first save, so that the earlier file lies on the small disk; mounted
        // later, the disk would hide it. The "limit" case needs no disk.
        SmallDisk disk(folder, "size=64k", kind != "limit");
        const QString path = folder + QStringLiteral("/set.json");
        Console console;
        QVERIFY(console.main.SaveParamsFile(path));
        const QByteArray earlier = ReadAll(path);
        // ReadAll also gives an empty array for a file it cannot open, and two empty arrays would
        // make the final comparison pass for nothing.
        QVERIFY(!earlier.isEmpty());
        console.Row(29)->setText(QStringLiteral("5"));

        rlimit oldLimit{};
        bool lowered = false;
        if (kind == "full" && disk.mounted) {
            // Fill what the earlier file left, so the next save's temporary file cannot fit.
            QFile filler(folder + QStringLiteral("/filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(1024, 'x');
            // The flush in each round matters: QFile buffers, so write alone can succeed on a full
            // disk. The loop ends at the first block that does not reach it, after at most 64
            // rounds on 64 KiB.
            while (filler.write(block) == block.size() && filler.flush())
                ;
        } else if (kind == "full" || kind == "limit") {
            // A file size limit (also where no disk can be mounted), met as the program
            // meets it: SIGXFSZ would kill the test without it.
            tornavex::IgnoreFileSizeSignal();
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
            rlimit small = oldLimit;
            // Lowers just the soft limit, so the old value can be set again without privileges. A
            // set of 56 entries takes well over 1024 bytes, so the save cannot finish.
            small.rlim_cur = 1024;
            lowered = setrlimit(RLIMIT_FSIZE, &small) == 0;
            if (!lowered)
                QSKIP("neither a tmpfs nor a file size limit is possible here");
        } else if (disk.mounted) {
            // Root may write in spite of folder permissions, so for root the whole disk is made
            // read-only instead.
            QVERIFY(disk.Remount("remount,ro"));
        } else if (geteuid() != 0) {
            // Files in the folder can still be read, but none can be created or renamed there.
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        } else {
            QSKIP("root ignores folder permissions and no tmpfs could be mounted");
        }

        auto seen = AnswerNextBox();
        // The result is kept and checked later, because a failing check returns from the test at
        // once and would leave the lowered limit or the locked folder behind for the tests that
        // follow.
        const bool saved = console.main.SaveParamsFile(path);
        if (lowered)
            setrlimit(RLIMIT_FSIZE, &oldLimit);
        if (kind == "read-only" && !disk.mounted)
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!saved);
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->title, QStringLiteral("Cannot save parameters"));
        QVERIFY2((*seen)->text.startsWith(
                     QStringLiteral("Cannot save parameters to \"%1\": ").arg(path)),
                 qPrintable((*seen)->text));
        // The system's own error text for each way of failing. The "full" case without a disk ran
        // into the file size limit, so it is told by lowered and not by its name.
        const QString reason = kind != "read-only"
                                   ? (lowered ? "File too large" : "No space left")
                                   : (disk.mounted ? "Read-only file system" : "Permission denied");
        QVERIFY2((*seen)->text.contains(reason), qPrintable((*seen)->text));
        QCOMPARE(ReadAll(path), earlier);
        // The edit to row 29 is still on no file, so the window has to go on saying so.
        QVERIFY(console.main.isWindowModified());
    }

    // A save that puts a new file in the place of the old one would, run as root, turn /dev/null
    // into an ordinary file. The stat call proves that the node is still a character device, and
    // the title that the refused name was not taken over.
    void devicesAreNeverReplaced() {
        Console console;
        auto seen = AnswerNextBox();
        QVERIFY(!console.main.SaveParamsFile(QStringLiteral("/dev/null")));
        QVERIFY(seen->has_value());
        QVERIFY2((*seen)->text.contains(QStringLiteral("not a regular file")),
                 qPrintable((*seen)->text));
        struct stat info {};
        QCOMPARE(stat("/dev/null", &info), 0);
        QVERIFY(S_ISCHR(info.st_mode));
        QCOMPARE(console.main.windowTitle(), QStringLiteral("Tornavex"));
        // Reading one is refused too: a pipe or a device could block or never end.
        seen = AnswerNextBox();
        QVERIFY(!console.main.OpenParamsFile(QStringLiteral("/dev/zero")));
        QVERIFY(seen->has_value());
    }

    // Leaves a valid edit, an invalid text and a changed rate behind, so that Cancel has to
    // preserve all three kinds and the reset afterwards has to clear them.
    void resetAsksFirst() {
        Console console;
        console.Row(5)->setText(QStringLiteral("2"));
        console.Row(9)->setText(QStringLiteral("?"));
        console.main.RateEdit->setText(QStringLiteral("20"));
        const WindowState edited = StateOf(console);
        auto seen = AnswerNextBoxWith(QMessageBox::Cancel);
        console.main.ResetParamsAction->trigger();
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->text, QStringLiteral("Save changes to Untitled?"));
        QCOMPARE(StateOf(console), edited);

        ResetToDefaults(console);
        QCOMPARE(console.main.CurrentParamSet(), tornavex::DefaultParamSet(u"."));
        QCOMPARE(RegTable[5].Value, 0x00307333u);
        QCOMPARE(console.main.InvalidEntryCount(), 0);
    }

    // A row is marked bold when its word differs from the default, whatever its text. Row 12 is
    // typed anew with its default value, and the invalid text in row 41 leaves the old word in
    // place, so rows 0 and 29 alone are bold.
    void changedRowsAndExactWords() {
        Console console;
        console.main.show();
        console.Row(29)->setText(QStringLiteral("0.04"));
        console.Row(0)->setText(QStringLiteral("ffffffff"));
        console.Row(12)->setText(QStringLiteral("-0.1855")); // the default word again
        console.Row(41)->setText(QStringLiteral("1,5"));
        for (int row = 0; row < RegCount; ++row)
            QCOMPARE(RegTable[row].NameLabel->font().bold(), row == 29 || row == 0);

        // Nine significant digits tell any two floats apart, so the tooltip shows what the
        // register really holds: 0.04 is stored as 0.0399999991.
        QString tip = console.Row(29)->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("register offset 0x0F4")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("Holds 0x3D23D70A = 0.0399999991")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("Default 0x3B83126F = 0.00400000019")),
                 qPrintable(tip));
        tip = console.Row(0)->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("0xFFFFFFFF = 4294967295")), qPrintable(tip));
        tip = console.Row(41)->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("Invalid")) &&
                     tip.contains(QStringLiteral("decimal separator is \".\"")) &&
                     tip.contains(QStringLiteral("Still holds 0x405B381D")),
                 qPrintable(tip));

        // Every label still reads whole with all rows marked, at the designed size.
        for (int row = 1; row < RegCount; ++row)
            console.Row(row)->setText(QStringLiteral("7"));
        QCOMPARE(console.main.size(), QSize(264, 539));
        for (const tornavex::TRegEntry &entry : RegTable) {
            QVERIFY(entry.NameLabel->font().bold());
            // Measured with the label's own font, which is bold by now and so wider than the plain
            // face.
            const int needed =
                QFontMetrics(entry.NameLabel->font()).horizontalAdvance(entry.NameLabel->text());
            QVERIFY2(needed <= entry.NameLabel->contentsRect().width(), entry.Name);
        }
    }

    void titleFollowsTheFile() {
        Console console;
        QVERIFY(console.main.SaveParamsFile(Path("title.json")));
        QVERIFY(!console.main.isWindowModified());
        console.Row(29)->setText(QStringLiteral("5"));
        QVERIFY(console.main.isWindowModified());
        // Typing the saved text again clears the mark, so the window has to compare itself with
        // the saved set and not merely note that something was edited.
        console.Row(29)->setText(QStringLiteral(".004"));
        QVERIFY(!console.main.isWindowModified());
        // The same text, but it now holds zero instead of the subnormal that was saved.
        console.Row(5)->clear();
        console.Row(5)->setText(QStringLiteral("0"));
        QVERIFY(console.main.isWindowModified());
    }

    // Three entries are invalid, the start command among them, and it was spoiled first. The focus
    // still goes to row 50, the first of the register rows.
    void focusGoesToTheFirstInvalidField() {
        Console console;
        console.main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&console.main));
        console.main.activateWindow();
        console.main.StartEdit->setText(QStringLiteral("x"));
        console.Row(50)->setText(QStringLiteral("x"));
        console.Row(52)->setText(QStringLiteral("x"));
        auto seen = AnswerNextBox();
        console.main.TestButton->click();
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->text,
                 QStringLiteral("3 entries are invalid(red). Please correct and try again."));
        // focusWidget names the field chosen within the window even when the desktop has not made
        // that window active.
        QCOMPARE(console.main.focusWidget(), console.Row(50));
        const QRect shown = console.main.RegScroll->viewport()->rect();
        const QPoint at = console.Row(50)->mapTo(console.main.RegScroll->viewport(), QPoint());
        // The whole field has to lie inside the visible part of the scroll area, so the focus does
        // not land on a row out of sight.
        QVERIFY(shown.contains(QRect(at, console.Row(50)->size())));

        seen = AnswerNextBox();
        QVERIFY(!console.main.SaveParamsFile(Path("refused.json")));
        QCOMPARE((*seen)->text,
                 QStringLiteral("3 entries are invalid(red). Please correct and try again."));
        QVERIFY(!QFile::exists(Path("refused.json")));
    }

    void droppedFileOpens() {
        Console console;
        console.Row(29)->setText(QStringLiteral("5"));
        QVERIFY(console.main.SaveParamsFile(Path("dropped.json")));
        ResetToDefaults(console);
        auto seen = AnswerNextBoxWith(QMessageBox::Discard);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Path("dropped.json"))});
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Straight to the window's handler: without a drag in progress Qt routes no drop.
        static_cast<QObject &>(console.main).event(&drop);
        // Waits with the event loop running, so the open may also take place after the drop
        // handler has returned.
        QTRY_COMPARE(RegTable[29].Value, Word(5.0f));
        QCOMPARE(console.main.windowTitle(), QStringLiteral("Tornavex - dropped.json[*]"));
        // The defaults differed from the set saved: the drop asked first.
        QVERIFY(seen->has_value());
        QCOMPARE((*seen)->text, QStringLiteral("Save changes to dropped.json?"));
    }

    // Open, drop, Reset and, once a set has been opened or saved, closing ask before unsaved
    // work goes; Cancel keeps it, Save keeps it on file.
    void unsavedWorkIsAskedFor() {
        Console console;
        console.Row(29)->setText(QStringLiteral("0.02"));
        // Closing before any set: as it always has, without a question.
        QCloseEvent plain;
        // event is protected in the widget classes but public in QObject, so the call goes through
        // the base; being virtual, it still reaches the window.
        static_cast<QObject &>(console.main).event(&plain);
        QVERIFY(plain.isAccepted());

        QVERIFY(console.main.SaveParamsFile(Path("work.json")));
        console.Row(29)->setText(QStringLiteral("0.03"));
        auto cancel = AnswerNextBoxWith(QMessageBox::Cancel);
        QCloseEvent close;
        static_cast<QObject &>(console.main).event(&close);
        QVERIFY(cancel->has_value());
        QCOMPARE((*cancel)->text, QStringLiteral("Save changes to work.json?"));
        QVERIFY(!close.isAccepted());

        auto save = AnswerNextBoxWith(QMessageBox::Save);
        console.main.ResetParamsAction->trigger();
        QVERIFY(save->has_value());
        QCOMPARE(console.main.CurrentParamSet(), tornavex::DefaultParamSet(u"."));
        // Reads the file without the window, which holds the defaults by now: the answer Save has
        // to write the edit before the reset discards it.
        const tornavex::Result<tornavex::ParamSet> kept =
            tornavex::ReadParamFile(Path("work.json"), u".");
        QVERIFY(kept);
        QCOMPARE(kept->words[29], Word(0.03f));
        // Nothing unsaved against the file now? The defaults differ from it: asked again.
        QVERIFY(console.main.HasUnsavedChanges());
    }
};

QTEST_MAIN(ParamsTest)
#include "tst_params.moc"
