// Parameter sets under a locale whose decimal separator is a comma: comma texts round trip.
#include "console/ParamsHelpers.h"

#include <QtTest>

#include <bit>

class ParamsCommaTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(",")); }

    void commaTextsRoundTrip() {
        fake::Reset();
        Console console;
        console.Row(29)->setText(QStringLiteral("1,5"));
        console.Row(30)->setText(QStringLiteral(" -2,5e-3 "));
        console.Row(31)->setText(QStringLiteral(","));
        console.main.RateEdit->setText(QStringLiteral("2,5"));
        QCOMPARE(tornavex::RegTable[29].Value, std::bit_cast<uint32_t>(1.5f));
        const QString path = dir.filePath(QStringLiteral("comma.json"));
        QVERIFY(console.main.SaveParamsFile(path));
        const WindowState before = StateOf(console);

        ResetToDefaults(console);
        QCOMPARE(console.Row(12)->text(), QStringLiteral("-0,1855"));
        QVERIFY(console.main.OpenParamsFile(path));
        QCOMPARE(StateOf(console), before);
        QCOMPARE(console.main.InvalidEntryCount(), 0);
    }
};

int main(int argc, char *argv[]) {
    // The system locale is read from the environment when first asked.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QApplication app(argc, argv);
    ParamsCommaTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_params_comma.moc"
