// Command-line numbers under a comma locale: every numeric option takes "." as in C; --rate
// and the step levels, which followed the locale before, still take its comma alone.
#include "cli/CliRun.h"
#include "fake/FakeQuorlan.h"

#include <QtTest>

#include <cmath>
#include <limits>

using fake::Call;
using fake::Fn;

// Runs the command line in-process under a German locale against a fake board and checks how each
// numeric option reads points and commas. Each data row gives the arguments, the expected exit
// code, the rate that should reach the board and a piece of the error text. The locale has to be
// in the environment before Qt first reads it, so main sets it and initTestCase confirms it before
// any row runs.
class CliCommaTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest skips the rest of the tests when this fails, so no row can pass under a point locale,
    // where the comma cases would prove nothing.
    void initTestCase() { QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(",")); }

    // QtTest calls this before every data row, so the SetRate calls counted later come from that
    // row's run alone.
    void init() {
        fake::Reset();
        fake::Fake().boards = {{"Bench A", 0, {}, true, 0x12}};
        // Samples always waiting: a run reads what it asks for at once.
        fake::Fake().read = [](int64_t, uint32_t offset) -> uint32_t {
            return offset == tornavex::CountOffset ? 100 : 0;
        };
    }

    void numbersReadOneWay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<double>("rate"); // sent to the board; NaN: none sent
        QTest::addColumn<QString>("message");
        const double none = std::numeric_limits<double>::quiet_NaN();
        const QStringList test{"test", "--samples", "5"};
        QTest::newRow("--rate with a point")
            << test + QStringList{"--rate", "2.5"} << 0 << 2.5 << "";
        QTest::newRow("--rate in the locale's comma")
            << test + QStringList{"--rate", "2,5"} << 0 << 2.5 << "";
        // In German notation this is 1000.5, but a number mixing both marks is refused with 2, not
        // the 64 that the other options give for unreadable text.
        QTest::newRow("--rate with both")
            << test + QStringList{"--rate", "1.000,5"} << 2 << none << "rate \"1.000,5\"";
        QTest::newRow("--rate with an exponent")
            << test + QStringList{"--rate", "2.5e3"} << 0 << 2500.0 << "";
        QTest::newRow("--seconds with a point")
            << QStringList{"test", "--seconds", "0.5", "--rate", "1000"} << 0 << 1000.0 << "";
        QTest::newRow("--seconds with a comma")
            << QStringList{"test", "--seconds", "0,5"} << 64 << none << "--seconds: \"0,5\"";
        // German grouping would make this 1000; the count must be refused, not read as 1000 or 1.
        QTest::newRow("--samples grouped")
            << QStringList{"test", "--samples", "1.000"} << 64 << none << "--samples: \"1.000\"";
        QTest::newRow("--board with a point")
            << test + QStringList{"--board", "0.0"} << 64 << none << "--board: \"0.0\"";
        // Simulating sends no rate to the board, so only the exit code shows that 1000.5 was read.
        QTest::newRow("simulate --rate with a point")
            << QStringList{"simulate", "--rate", "1000.5", "--steps", "10"} << 0 << none << "";
        QTest::newRow("simulate --steps with a point")
            << QStringList{"simulate", "--steps", "1.000"} << 64 << none << "--steps: \"1.000\"";
        // Both levels read as 0: the step's own check, not the row's rule, refuses them.
        const QStringList step{"step",    "--board", "0",       "--channel", "1",      "--low", "0",
                               "--dwell", "0.3",     "--edges", "4",         "--rate", "1000.5"};
        // Reaching this message proves that "0.0" was read: it equals the low level of 0, so the
        // step has no height.
        QTest::newRow("step --high with a point")
            << step + QStringList{"--high", "0.0"} << 2 << none << "there is no step";
        QTest::newRow("step --high in the locale's comma")
            << step + QStringList{"--high", "0,0"} << 2 << none << "there is no step";
        // Only the dwell contains "0.3", so the replacement leaves the other arguments alone; a
        // high of 1 keeps the levels apart.
        QTest::newRow("step --dwell with a comma")
            << QStringList(step).replaceInStrings(QStringLiteral("0.3"), QStringLiteral("0,3")) +
                   QStringList{"--high", "1"}
            << 64 << none << "--dwell: \"0,3\"";
    }
    void numbersReadOneWay() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(double, rate);
        QFETCH(QString, message);
        const Result r = Cli(args);
        QVERIFY2(r.code == code, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
        // An empty message is contained in any text, so rows expecting success don't check the
        // error output.
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        const std::vector<Call> rates = fake::Calls(Fn::SetRate);
        // NaN never equals itself, so a comparison could not detect the "none sent" marker.
        if (std::isnan(rate)) {
            QVERIFY(rates.empty());
        } else {
            QCOMPARE(rates.size(), size_t(1));
            QCOMPARE(rates.front().rate, rate);
        }
    }
};

int main(int argc, char *argv[]) {
    // The system locale is read from the environment when first asked.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QCoreApplication app(argc, argv);
    CliCommaTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cli_comma.moc"
