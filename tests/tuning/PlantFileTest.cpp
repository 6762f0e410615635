// Plant files: what is written reads back the same, and every way a file can be wrong is
// refused whole with its reason.
#include "tuning/PlantFile.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace tornavex;

namespace {

// The baseline the other tests vary. refused_data breaks one member of it at a time, so its values
// must stay acceptable to PlantFromJson, or those rows would fail for a reason other than their
// own.
IdentifiedPlant Resonant() {
    IdentifiedPlant p;
    p.gain = 0.8;
    p.resonanceHz = 42.5;
    p.damping = 0.2;
    p.delaySamples = 3;
    p.rateHz = 1000;
    p.fitPercent = 97.5;
    p.residualRms = 6.25;
    p.gainInterval = Interval{0.79, 0.81};
    p.resonanceInterval = Interval{42, 43};
    p.dampingInterval = Interval{0.19, 0.21};
    p.source = QJsonObject{{"recording", "run.csv"}, {"edges", 10}};
    return p;
}

} // namespace

class PlantFileTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void refused_data();
    void refused();
    void twinOfStaticPlant();
};

void PlantFileTest::roundTrip_data() {
    QTest::addColumn<IdentifiedPlant>("plant");
    QTest::newRow("resonant") << Resonant();
    // A static plant has neither resonance nor damping. Both go together, since a file with only
    // one of them null is refused (the "half static" row below).
    IdentifiedPlant still = Resonant();
    still.resonanceHz.reset();
    still.damping.reset();
    still.resonanceInterval.reset();
    still.dampingInterval.reset();
    QTest::newRow("static") << still;
}

void PlantFileTest::roundTrip() {
    QFETCH(IdentifiedPlant, plant);
    QTemporaryDir dir;
    const QString path = dir.filePath("plant.json");
    // Why() is empty on success, so comparing it with an empty string prints the reason when
    // saving fails.
    QCOMPARE(SavePlantFile(path, plant).Why(), QString());
    const Result<IdentifiedPlant> load = ReadPlantFile(path);
    QVERIFY2(load, qPrintable(load.Why()));
    // Plain equality with no tolerance: numbers must survive the trip through JSON text unchanged.
    QVERIFY(*load == plant);
}

void PlantFileTest::refused_data() {
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("problem");
    const QJsonObject good = PlantJson(Resonant());
    // Copies the good object and changes one member, so each row has a single fault. Undefined
    // removes the key, while Null stays in the object as a value: the "gain missing" and "half
    // static" rows depend on that difference.
    auto with = [&good](const char *key, const QJsonValue &v) {
        QJsonObject o = good;
        if (v.isUndefined())
            o.remove(key);
        else
            o[key] = v;
        return o;
    };
    QTest::newRow("format") << with("format", "tornavex-parameters") << "it is not a plant file";
    QTest::newRow("version") << with("version", 2) << "plant file version 2";
    QTest::newRow("other units") << with("resonanceRadPerS", 267) << "unknown member";
    QTest::newRow("gain missing") << with("gain", QJsonValue::Undefined) << "\"gain\" is missing";
    QTest::newRow("gain text") << with("gain", "0.8 V/V") << "\"gain\" is not a number";
    QTest::newRow("delay fraction") << with("delaySamples", 1.5) << "whole number";
    // 21 is the first whole number past the limit of 20.
    QTest::newRow("delay too long") << with("delaySamples", 21) << "outside 0 to 20";
    QTest::newRow("damping 1") << with("damping", 1) << "strictly between 0 and 1";
    QTest::newRow("half static") << with("damping", QJsonValue::Null) << "null for a static";
    QTest::newRow("rate 0") << with("rateHz", 0) << "\"rateHz\" is 0";
    // toObject() gives a copy, so the reversed pair, low 2 above high 1, reaches the row only
    // through with().
    QJsonObject intervals = good["intervals"].toObject();
    intervals["gain"] = QJsonArray{2, 1};
    QTest::newRow("interval reversed") << with("intervals", intervals) << "interval of \"gain\"";
}

// The reason is checked as well as the refusal, by a fragment of its text, so a file turned down
// for some other fault fails the row.
void PlantFileTest::refused() {
    QFETCH(QJsonObject, json);
    QFETCH(QString, problem);
    const Result<IdentifiedPlant> load = PlantFromJson(json);
    QVERIFY(!load);
    QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
}

void PlantFileTest::twinOfStaticPlant() {
    IdentifiedPlant still = Resonant();
    still.resonanceHz.reset();
    still.damping.reset();
    const quorlan_model::Plant twin = TwinPlant(still);
    QCOMPARE(twin.gain, 0.8);
    QCOMPARE(twin.delaySamples, 3);
    // Above 100 * 1000 = 100000 Hz, far beyond the 500 Hz that sampling at 1000 Hz can show, so
    // the twin acts as a gain behind its delay.
    QVERIFY(twin.resonanceHz > 100 * still.rateHz);
    const quorlan_model::Plant resonant = TwinPlant(Resonant());
    QCOMPARE(resonant.resonanceHz, 42.5);
    QCOMPARE(resonant.damping, 0.2);
}

QTEST_APPLESS_MAIN(PlantFileTest)
#include "PlantFileTest.moc"
