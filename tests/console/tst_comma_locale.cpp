// Under a locale whose decimal separator is a comma the console reads and writes commas.
#include "console/Console.h"

#include <QLineEdit>
#include <QtTest>

#include <bit>

class CommaLocaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(",")); }

    void readsAndShowsCommas() {
        fake::Reset();
        Console console;
        // Whole numbers and zero show no dangling separator.
        QCOMPARE(console.Row(8)->text(), QStringLiteral("1000"));
        QCOMPARE(console.Row(2)->text(), QStringLiteral("0"));
        QCOMPARE(console.Row(12)->text(), QStringLiteral("-0,1855"));
        QVERIFY(tornavex::TMainForm::Valid(console.Row(12)));

        console.Row(29)->setText(QStringLiteral("1,5"));
        QVERIFY(tornavex::TMainForm::Valid(console.Row(29)));
        QCOMPARE(tornavex::RegTable[29].Value, std::bit_cast<uint32_t>(1.5f));
        console.Row(29)->setText(QStringLiteral("1.5"));
        QVERIFY(!tornavex::TMainForm::Valid(console.Row(29)));
        console.main.RateEdit->setText(QStringLiteral("2,5"));
        QVERIFY(tornavex::TMainForm::Valid(console.main.RateEdit));
    }
};

int main(int argc, char *argv[]) {
    // The system locale is read from the environment when first asked.
    qputenv("LC_ALL", "de_DE.UTF-8");
    QApplication app(argc, argv);
    CommaLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_comma_locale.moc"
