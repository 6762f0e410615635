// tornavex-cli simulate and response take rows as test does: --set types a row into the set
// before the analysis, and a row that does not read is refused.
#include "cli/CliRun.h"

#include <QtTest>

class CliAnalysisTest : public QObject {
    Q_OBJECT
private slots:
    void setTypesARow_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("set");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("simulate, Kp1 raised") << "simulate"
                                              << "PID Control Kp1=0.04" << 0 << "channel 1: final";
        QTest::newRow("response, row by number") << "response"
                                                 << "29=0.04" << 0 << "Controller 1";
        QTest::newRow("a row that does not read")
            << "simulate"
            << "29=0,04" << 2 << "row 29 \"PID Control Kp1\" \"0,04\"";
        QTest::newRow("no such row") << "response"
                                     << "56=1" << 2 << "there is no row \"56\"";
        QTest::newRow("not ROW=TEXT") << "simulate"
                                      << "29" << 64 << "is not ROW=TEXT";
    }
    void setTypesARow() {
        QFETCH(QString, command);
        QFETCH(QString, set);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QStringList args{command, "--rate", "1000"};
        const Result r = Cli(args + QStringList{"--set", set});
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        if (code != 0) {
            QVERIFY(r.out.isEmpty());
            return;
        }
        // The row took effect: the figures differ from the set's own.
        const Result plain = Cli(args);
        QCOMPARE(plain.code, 0);
        QVERIFY(r.out != plain.out);
    }
};

QTEST_GUILESS_MAIN(CliAnalysisTest)
#include "tst_cli_analysis.moc"
