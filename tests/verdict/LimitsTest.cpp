// Limits files read whole or refused with the reason, and each measure's and a run's verdict.
#include "verdict/BenchRun.h"
#include "verdict/LimitsFile.h"
#include "verdict/RunMeasures.h"
#include "verdict/Verdict.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <random>

using namespace tornavex;

namespace {

// A file with everything: a step on channel 2 and a reference that adds its "within".
const QByteArray Good = R"({"format": "tornavex-limits", "version": 1, "name": "bench A",
  "seconds": 2.5,
  "step": {"channel": 2, "low": "0", "high": 4096, "dwell": 1, "edges": 4},
  "reference": {"recording": "golden.csv", "tolerance": 20, "within": 95},
  "limits": [{"measure": "ch1.peakPeak", "low": 10, "high": 900, "marginal": 50},
             {"measure": "step.ch2.riseS", "high": 0.2},
             {"measure": "reference.ch1.withinPct", "low": 99}]})";

// Good with one text replaced.
QByteArray Edited(const char *from, const char *to) {
    // Works on a copy, so Good stays whole for the next row. Only the first occurrence changes:
    // "4096" is the step's high level, and "2.5" is the value of "seconds".
    QByteArray bytes = Good;
    const qsizetype at = bytes.indexOf(from);
    // The text must still be in Good. After a change to Good, a row whose text is gone would no
    // longer test the case its name gives.
    Q_ASSERT(at >= 0);
    // Exactly the length of the old text is cut out, and the new one may be longer or shorter, so
    // a row can insert keys by repeating the old text with more behind it.
    return bytes.replace(at, qsizetype(qstrlen(from)), to);
}

} // namespace

// Checks the path from a limits file to a verdict in two halves. The first half feeds Good, or
// Good with one edit, to the reader. The second builds a RunFigures or a MeasureValue by hand and
// takes it through MeasureOf and Judge, so no board is run. QtTest calls each _data slot first and
// then the slot of the same name once per row, fetching the columns by name, so the names and
// types in both must agree.
class LimitsTest : public QObject {
    Q_OBJECT
private slots:
    // Reads Good with /bench as the folder it lies in and checks what each part of the file
    // became, including the values filled in for keys it leaves out.
    void readsAGoodFileWhole() {
        const Result<LimitsFile> load = ReadLimits(Good, QStringLiteral("/bench"));
        QVERIFY2(load, qPrintable(load.Why()));
        const LimitsFile &f = *load;
        QCOMPARE(f.name, QStringLiteral("bench A"));
        QCOMPARE(f.seconds, 2.5);
        QVERIFY(f.step);
        // Channels count from 1 in the file and from 0 in the code: the file's channel 2 is 1
        // here.
        QCOMPARE(f.step->channel, 1);
        // One level is written as the text "0" and the other as the number 4096. Both forms are
        // accepted, and both end up as the bits of a 32-bit float.
        QCOMPARE(f.step->lowWord, 0u);
        QCOMPARE(f.step->highWord, 0x45800000u); // 4096.0f
        QCOMPARE(f.step->edges, 4);
        // A relative recording name is joined to the folder handed to ReadLimits.
        QCOMPARE(f.reference->recording, QStringLiteral("/bench/golden.csv"));
        QCOMPARE(f.reference->tolerance, 20.0);
        // The file's own limits in order, then "within" for the channel it leaves unlimited.
        QCOMPARE(f.limits.size(), size_t(4));
        QCOMPARE(f.limits[0].measure, QStringLiteral("ch1.peakPeak"));
        QCOMPARE(*f.limits[0].low, 10.0);
        QCOMPARE(f.limits[0].marginal, 50.0);
        // A bound the file leaves out stays empty rather than becoming 0, so it can't fail a value
        // by accident. A missing "marginal", two lines on, does read as 0.
        QVERIFY(!f.limits[1].low);
        QCOMPARE(*f.limits[1].high, 0.2);
        QCOMPARE(f.limits[1].marginal, 0.0);
        QCOMPARE(*f.limits[2].low, 99.0);
        // Channel 1 has its own withinPct limit of 99, so "within" leaves it alone and adds only
        // channel 2's, with 95 as the low bound.
        QCOMPARE(f.limits[3].measure, QStringLiteral("reference.ch2.withinPct"));
        QCOMPARE(*f.limits[3].low, 95.0);
        QCOMPARE(f.json.value(QLatin1String("name")).toString(), QStringLiteral("bench A"));
        // Measuring starts at the Test unless "from" says later.
        QCOMPARE(f.from, 0.0);
        const Result<LimitsFile> later =
            ReadLimits(Edited("\"seconds\": 2.5,", "\"seconds\": 2.5, \"from\": 0.5,"));
        QVERIFY2(later, qPrintable(later.Why()));
        QCOMPARE(later->from, 0.5);
    }

    // Each row breaks one thing in Good and names a piece of the reason expected. Limits and
    // channels are numbered from 1 in these texts. An edit that broke two rules at once would make
    // the row depend on which of them is checked first.
    void refusesABadFileSayingWhy_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        // The first 40 bytes end right after "version": with no value behind the colon, so the
        // parser meets the end of the text inside the object.
        QTest::newRow("broken JSON") << Good.left(40) << "the file is not JSON";
        QTest::newRow("not an object") << QByteArray("[1]") << "the file holds no JSON object";
        // One byte over the maximum, and all spaces. That isn't JSON either, so the reason
        // expected here also shows that the size is checked before the parsing.
        QTest::newRow("too large")
            << QByteArray(MaxLimitsFileBytes + 1, ' ') << "the file is larger than 1 MiB";
        QTest::newRow("wrong format") << Edited("tornavex-limits", "tornavex-params")
                                      << "\"format\" is not \"tornavex-limits\"";
        QTest::newRow("wrong version")
            << Edited("\"version\": 1", "\"version\": 2") << "\"version\" is not 1";
        QTest::newRow("no seconds") << Edited("\"seconds\": 2.5,", "") << "\"seconds\" is missing";
        QTest::newRow("seconds 0") << Edited("2.5", "0") << "\"seconds\" is not above 0";
        // "from" may be 0 but must stay below "seconds": at 2.5 of 2.5 the measured stretch would
        // be empty, so the upper end is refused as well.
        QTest::newRow("from at seconds")
            << Edited("\"seconds\": 2.5,", "\"seconds\": 2.5, \"from\": 2.5,")
            << "\"from\" 2.5 is not from 0 up to \"seconds\" 2.5: nothing would be measured";
        QTest::newRow("from beyond seconds")
            << Edited("\"seconds\": 2.5,", "\"seconds\": 2.5, \"from\": 60,")
            << "\"from\" 60 is not from 0 up to \"seconds\" 2.5";
        QTest::newRow("from before the Test")
            << Edited("\"seconds\": 2.5,", "\"seconds\": 2.5, \"from\": -1,")
            << "\"from\" -1 is not from 0";
        // A step level may be written as a text, but "from" may not: "1" in quotes is refused
        // rather than converted.
        QTest::newRow("from not a number")
            << Edited("\"seconds\": 2.5,", "\"seconds\": 2.5, \"from\": \"1\",")
            << "\"from\" is not a number";
        QTest::newRow("unknown measure") << Edited("ch1.peakPeak", "ch3.peakPeak")
                                         << "limit 1: unknown measure \"ch3.peakPeak\"";
        // The edit reaches limit 1 and not the step, because the step's low is written with
        // quotes, as "0".
        QTest::newRow("low above high") << Edited("\"low\": 10", "\"low\": 1000")
                                        << "limit 1 (ch1.peakPeak): low 1000 is above high 900";
        // Turning the only bound of limit 2 into a "marginal" leaves a limit that could not fail
        // any value.
        QTest::newRow("no bound") << Edited("\"high\": 0.2", "\"marginal\": 0.2")
                                  << "limit 2 (step.ch2.riseS): neither \"low\" nor \"high\"";
        QTest::newRow("bound not a number") << Edited("\"high\": 900", "\"high\": \"900\"")
                                            << "limit 1 (ch1.peakPeak): \"high\" is not a number";
        QTest::newRow("negative marginal")
            << Edited("\"marginal\": 50", "\"marginal\": -1") << "\"marginal\" is below 0";
        QTest::newRow("limited twice") << Edited("step.ch2.riseS", "ch1.peakPeak")
                                       << "limit 2: \"ch1.peakPeak\" is limited twice";
        // Renaming the key instead of cutting the object out keeps the JSON well formed. What must
        // be refused is limit 2, which has lost the step it measures.
        QTest::newRow("step measure without a step")
            << Edited("\"step\": {", "\"unused\": {")
            << "limit 2: \"step.ch2.riseS\" needs a \"step\" of that channel, and the file asks "
               "for none";
        // Having a step is not enough: it must be on the limit's own channel. The file steps
        // channel 2, so a rise time of channel 1 would never get a value.
        QTest::newRow("step measure of the other channel")
            << Edited("step.ch2.riseS", "step.ch1.riseS")
            << "needs a \"step\" of that channel, and the file asks for channel 2";
        QTest::newRow("reference measure without a reference")
            << Edited("\"reference\": {", "\"unused\": {")
            << "limit 3: \"reference.ch1.withinPct\" needs a \"reference\", and the file has none";
        QTest::newRow("step level unreadable") << Edited("\"low\": \"0\"", "\"low\": \"zero\"")
                                               << "\"step\": \"low\" \"zero\" as row 6";
        // The low level is the text "0" and the high one becomes the number 0. They are found
        // equal because the words are compared, not the way they were written.
        QTest::newRow("step without a step")
            << Edited("4096", "0") << "Low and high are the same word";
        // Here the words differ, 0x00000000 and 0x80000000, yet as floats 0 and -0 are equal.
        // Comparing words alone would let through a step that moves nothing.
        QTest::newRow("step from 0 to -0") << Edited("4096", "\"-0\"")
                                           << "Low and high are the same level (0x00000000 and "
                                              "0x80000000): there is no step";
        // 1e300 fits the double that JSON numbers are read into but is far above the largest
        // float, about 3.4e38, so it has no finite word to send.
        QTest::newRow("step level far beyond a float")
            << Edited("4096", "1e300") << "\"step\": \"high\" \"1e+300\" as row 6";
        QTest::newRow("measure not a text")
            << Edited("\"ch1.peakPeak\"", "5") << "limit 1: \"measure\" is missing or not a text";
        QTest::newRow("step dwell too short")
            << Edited("\"dwell\": 1", "\"dwell\": 0.1") << "under two poll ticks";
        // 1e10 is above the maximum of 10000 and also beyond a 32-bit int. The range has to be
        // tested before the number is narrowed, or the value tested would not be the one in the
        // file.
        QTest::newRow("step edges out of range")
            << Edited("\"edges\": 4", "\"edges\": 1e10") << "\"edges\" is not from 1 to 10000";
        QTest::newRow("step channel 3")
            << Edited("\"channel\": 2", "\"channel\": 3") << "\"channel\" is neither 1 nor 2";
        QTest::newRow("no recording")
            << Edited("\"golden.csv\"", "\"\"") << "\"recording\" names no file";
        QTest::newRow("within over 100")
            << Edited("\"within\": 95", "\"within\": 101") << "\"within\" is not a percentage";
        QTest::newRow("band missing") << Edited("\"ch1.peakPeak\"", "\"ch1.bandRms\"")
                                      << "limit 1 (ch1.bandRms): \"band\" is missing";
        // The reverse of the row before: bandRms can't do without a band, and peakPeak can't have
        // one, since the band would have no effect on it.
        QTest::newRow("band on a measure without one")
            << Edited("\"marginal\": 50", "\"marginal\": 50, \"band\": [1, 2]")
            << "limit 1 (ch1.peakPeak): only a spectral measure takes a \"band\"";
        QTest::newRow("band upside down")
            << Edited("\"ch1.peakPeak\", ", "\"ch2.spurHz\", \"band\": [60, 40], ")
            << "limit 1 (ch2.spurHz): \"band\" [60, 40] is not 0 <= f1 < f2";
        // The band must have a width, so f1 equal to f2 is refused. An f1 of 0 is allowed, as the
        // band 0 to 500 in readsSpectralLimitsWithTheirBands shows.
        QTest::newRow("band of one frequency")
            << Edited("\"ch1.peakPeak\", ", "\"ch1.spurLevel\", \"band\": [50, 50], ")
            << "\"band\" [50, 50] is not 0 <= f1 < f2";
        QTest::newRow("band below 0")
            << Edited("\"ch1.peakPeak\", ", "\"ch1.bandRms\", \"band\": [-1, 50], ")
            << "\"band\" [-1, 50] is not 0 <= f1 < f2";
        QTest::newRow("band not two numbers")
            << Edited("\"ch1.peakPeak\", ", "\"ch1.bandRms\", \"band\": [\"1\", 50], ")
            << "limit 1 (ch1.bandRms): \"band\" is not [f1, f2], two numbers in hertz";
        QTest::newRow("band of three")
            << Edited("\"ch1.peakPeak\", ", "\"ch1.bandRms\", \"band\": [1, 2, 3], ")
            << "\"band\" is not [f1, f2]";
        // Were unknown keys skipped, this misspelling would leave the marginal at 0 and the run
        // would quietly lose its MARGINAL verdicts.
        QTest::newRow("unknown key") << Edited("\"marginal\": 50", "\"margin\": 50")
                                     << "limit 1 (ch1.peakPeak): unknown key \"margin\"";
        // For a spectral measure the band is part of what makes a limit a duplicate. The same
        // measure with the same band is refused, while bandRms with two different bands is read
        // without complaint in readsSpectralLimitsWithTheirBands.
        QTest::newRow("same band twice")
            << Edited(
                   "{\"measure\": \"ch1.peakPeak\", \"low\": 10, \"high\": 900, \"marginal\": 50}",
                   "{\"measure\": \"ch1.bandRms\", \"band\": [40, 60], \"high\": 9},"
                   "{\"measure\": \"ch1.bandRms\", \"band\": [40, 60], \"high\": 8}")
            << "limit 2: \"ch1.bandRms 40\u201360 Hz\" is limited twice";
        QTest::newRow("no limits") << QByteArray(R"({"format": "tornavex-limits", "version": 1,
            "name": "x", "seconds": 1, "limits": []})")
                                   << "\"limits\" is empty";
    }
    // Matches only a piece of the reason, so the wording around it can change without touching the
    // rows. The same reason is then put through LimitsFailureText, which checks for every row that
    // it fits into the full message.
    void refusesABadFileSayingWhy() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const Result<LimitsFile> load = ReadLimits(bytes);
        QVERIFY(!load);
        QVERIFY2(load.Why().contains(problem), qPrintable(load.Why()));
        // The message ends the sentence; the problem inside it does not end one of its own.
        const QString text = LimitsFailureText(QStringLiteral("bench.json"), load.Why());
        QVERIFY2(!text.contains(QStringLiteral("..")) && text.size() < 300, qPrintable(text));
    }

    // Puts three spectral limits in the place of the first one. The list then holds those three,
    // the step's rise at index 3, and the reference's two at 4 and 5, the last of them added by
    // "within".
    void readsSpectralLimitsWithTheirBands() {
        const Result<LimitsFile> load = ReadLimits(
            Edited("{\"measure\": \"ch1.peakPeak\", \"low\": 10, \"high\": 900, \"marginal\": 50}",
                   "{\"measure\": \"ch1.bandRms\", \"band\": [40, 60], \"high\": 9},"
                   "{\"measure\": \"ch1.bandRms\", \"band\": [0, 500], \"high\": 30},"
                   "{\"measure\": \"ch2.spurHz\", \"band\": [45.5, 55], \"low\": 49, "
                   "\"high\": 51, \"marginal\": 0.5}"));
        QVERIFY2(load, qPrintable(load.Why()));
        const std::vector<Limit> &l = load->limits;
        QCOMPARE(l[0].band, (LimitBand{40, 60}));
        QCOMPARE(l[1].band, (LimitBand{0, 500}));
        QCOMPARE(l[2].band, (LimitBand{45.5, 55}));
        QCOMPARE(l[2].marginal, 0.5);
        // The band becomes part of the limit's name, which keeps two limits on the same measure
        // apart in messages.
        QCOMPARE(LimitName(l[2]), QStringLiteral("ch2.spurHz 45.5\u201355 Hz"));
        QVERIFY(!l[3].band); // step.ch2.riseS
        // Half the rate is known once the run is asked for, still before anything is sent.
        LimitsFile file = *load;
        // Takes out the reference together with the limits from index 4 on, which need it. What
        // stays is the step and four limits, so the rate is the only thing left for CheckBenchRun
        // to object to.
        file.reference.reset();
        file.limits.erase(file.limits.begin() + 4, file.limits.end());
        // At 1000 samples a second half the rate is 500 Hz, and a band ending exactly there is
        // accepted. At 999 it is 499.5 Hz and the same band reaches too far. An empty reason means
        // the check succeeded.
        QCOMPARE(CheckBenchRun(file, 1000, SampleFormat::Signed16x2).Why(), QString());
        QCOMPARE(CheckBenchRun(file, 999, SampleFormat::Signed16x2).Why(),
                 QStringLiteral("the limit of ch1.bandRms 0\u2013500 Hz reaches past half the "
                                "rate, 499.5 Hz"));
    }

    // A 50 Hz tone of 10 codes RMS on channel 1 over noise of 1 code RMS, after a start of
    // large steps that "from" leaves out.
    void spectralMeasuresFromTheStart_data() {
        // The expected values add powers, not levels. The noise has a variance of 1 spread evenly
        // over 0 to 500 Hz, so 100 to 300 Hz holds 200/500 = 0.4 of it, and the RMS is the root of
        // that. The whole band holds the tone's 100 plus the noise's 1, hence the root of 101.
        QTest::addColumn<QString>("measure");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("value"); // NaN: no value
        QTest::addColumn<double>("within");
        QTest::addColumn<QString>("reason");
        QTest::newRow("band RMS round the tone")
            << "ch1.bandRms" << 40.0 << 60.0 << 10.0 << 0.3 << "";
        QTest::newRow("band RMS of all")
            << "ch1.bandRms" << 0.0 << 500.0 << std::sqrt(101.0) << 0.3 << "";
        QTest::newRow("band RMS of noise alone")
            << "ch1.bandRms" << 100.0 << 300.0 << std::sqrt(0.4) << 0.05 << "";
        QTest::newRow("spur level") << "ch1.spurLevel" << 20.0 << 80.0 << 10.0 << 0.2 << "";
        QTest::newRow("spur frequency") << "ch1.spurHz" << 20.0 << 80.0 << 50.0 << 0.05 << "";
        // With no spur in the band, the level is still a value, 0, that can be judged. The
        // frequency has none, and the reason says so.
        QTest::newRow("no spur: level 0") << "ch1.spurLevel" << 100.0 << 300.0 << 0.0 << 0.0 << "";
        QTest::newRow("no spur: no frequency")
            << "ch2.spurHz" << 20.0 << 80.0 << qQNaN() << 0.0
            << "no spur stands above the noise floor in 20\u201380 Hz";
    }
    // Builds the words of a run, feeds them through ChannelSpectra as a poll would, and hands the
    // spectra to MeasureOf in a RunFigures.
    void spectralMeasuresFromTheStart() {
        QFETCH(QString, measure);
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(double, value);
        QFETCH(double, within);
        QFETCH(QString, reason);
        constexpr double Rate = 1000;
        // 2000 samples at 1000 a second: the first two seconds are left out, and 40000 samples
        // remain to be measured.
        constexpr uint64_t Start = 2000;
        const int segment = *RunSpectrumSegment(40000);
        ChannelSpectra spectra(SampleFormat::Signed16x2, Start,
                               SpectrumSettings{Rate, SpectrumWindow::Hann, segment});
        // A fixed seed gives every row and every run the same noise, so a result near its
        // tolerance can't come and go.
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0, 1);
        std::vector<uint32_t> words;
        for (uint64_t n = 0; n < Start + 40000; ++n) {
            // A sine's RMS is its peak divided by the root of 2, so a peak of 10 times that root
            // gives the 10 codes expected.
            double ch1 =
                10 * std::sqrt(2.0) * std::sin(2 * M_PI * 50 * double(n) / Rate) + noise(random);
            // A square wave of 8000 codes that changes sign every 100 samples. Any of it counted
            // in would swamp a tone of 10 codes, so the rows pass only if the spectra really begin
            // at Start.
            if (n < Start)
                ch1 += (n / 100) % 2 ? 8000 : -8000;
            // The largest value, 8000 plus the tone and a little noise, is well inside int16_t.
            // Rounding to whole codes adds a variance of about 1/12, so the noise between 100 and
            // 300 Hz reads about 0.658 rather than 0.632, which the tolerance of 0.05 has room
            // for.
            const auto c1 = int16_t(std::lround(ch1)), c2 = int16_t(std::lround(noise(random)));
            // Channel 1 goes into the upper half of the word and channel 2 into the lower. The
            // casts to uint16_t stop a negative channel 2 from spreading its sign bits over
            // channel 1: 3 and -1 give 0x0003FFFF.
            words.push_back(uint32_t(uint16_t(c1)) << 16 | uint16_t(c2));
        }
        // In the pieces a poll reads.
        for (size_t at = 0; at < words.size(); at += 777)
            spectra.Consume(at,
                            std::span(words).subspan(at, std::min<size_t>(777, words.size() - at)));
        RunFigures run;
        run.channels.resize(2);
        run.fromSeconds = double(Start) / Rate;
        for (int c = 0; c < 2; ++c)
            run.spectra[size_t(c)] = spectra.Channel(c);
        // No low bound and a high one of 1e9, so whatever value is found passes. The verdict at
        // the end then depends only on there being a value at all.
        Limit limit{measure, {}, 1e9, 0, LimitBand{from, to}};
        const MeasureValue m = MeasureOf(limit, run);
        // NaN is not equal to itself, so it has to be asked for by isnan. These rows expect no
        // value and a reason in its place.
        if (std::isnan(value)) {
            QVERIFY(!m.value);
            QCOMPARE(m.reason, reason);
            return;
        }
        QVERIFY2(m.value, qPrintable(m.reason));
        QVERIFY2(std::abs(*m.value - value) <= within,
                 qPrintable(QStringLiteral("%1 read %2").arg(measure).arg(*m.value)));
        // JudgeRun takes the figures themselves and does its own measuring, so this also shows
        // that it finds the same spectra.
        QCOMPARE(JudgeRun({limit}, run).front().verdict, BenchVerdict::Pass);
    }

    // Goes through a real file, and checks that a missing file and a folder are each refused with
    // a reason of their own.
    void readsFromAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Good);
        // Closing writes out what QFile still buffers. Without it the reader could find the file
        // empty or cut short.
        file.close();
        const Result<LimitsFile> load = ReadLimitsFile(path);
        QVERIFY2(load, qPrintable(load.Why()));
        // The reference lies beside the limits file, wherever the program runs.
        QCOMPARE(load->reference->recording, dir.filePath(QStringLiteral("golden.csv")));
        QCOMPARE(ReadLimitsFile(dir.filePath(QStringLiteral("none.json"))).Why(),
                 QStringLiteral("no such file"));
        QCOMPARE(ReadLimitsFile(dir.path()).Why(), QStringLiteral("it is not a regular file"));
    }

    // Each row is a limit and a value with the verdict they give. NaN in a column means that the
    // bound or the value is absent, and the test turns it into an empty optional.
    void judgesEachMeasure_data() {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("marginal");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("verdict");
        const double none = qQNaN(); // no such bound
        QTest::newRow("inside") << 0.0 << 10.0 << 1.0 << 5.0 << "PASS";
        // The bounds belong to the range: a value equal to one passes. With a marginal of 0 there
        // is no MARGINAL zone inside it.
        QTest::newRow("on the low bound") << 0.0 << 10.0 << 0.0 << 0.0 << "PASS";
        QTest::newRow("near the high bound") << 0.0 << 10.0 << 1.0 << 9.5 << "MARGINAL";
        QTest::newRow("near the low bound") << 0.0 << 10.0 << 1.0 << 0.5 << "MARGINAL";
        // MARGINAL needs a distance to the bound smaller than the marginal. At 9.5 the distance to
        // 10 is 0.5, under 1; at 9.0 it is exactly 1, and that passes.
        QTest::newRow("marginal's own edge") << 0.0 << 10.0 << 1.0 << 9.0 << "PASS";
        QTest::newRow("above") << 0.0 << 10.0 << 1.0 << 10.001 << "FAIL";
        QTest::newRow("below") << 0.0 << 10.0 << 1.0 << -0.001 << "FAIL";
        // A bound that is absent has no zone near it either, so a value may go as far as it likes
        // on that side.
        QTest::newRow("only a low, far above it") << 0.0 << none << 1.0 << 1e9 << "PASS";
        QTest::newRow("only a high, far below it") << none << 10.0 << 1.0 << -1e9 << "PASS";
        QTest::newRow("only a high, above it") << none << 10.0 << 0.0 << 11.0 << "FAIL";
        QTest::newRow("no value") << 0.0 << 10.0 << 1.0 << none << "ERROR";
    }
    void judgesEachMeasure() {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, marginal);
        QFETCH(double, value);
        QFETCH(QString, verdict);
        Limit limit{QStringLiteral("ch1.mean"), {}, {}, marginal};
        if (!qIsNaN(low))
            limit.low = low;
        if (!qIsNaN(high))
            limit.high = high;
        MeasureValue measured;
        if (!qIsNaN(value))
            measured.value = value;
        else
            measured.reason = QStringLiteral("no samples were read");
        const MeasureResult r = Judge(limit, measured);
        QCOMPARE(VerdictText(r.verdict), verdict);
        // An ERROR carries the reason of the missing value through unchanged, and still has no
        // value.
        if (r.verdict == BenchVerdict::Error) {
            QCOMPARE(r.reason, QStringLiteral("no samples were read"));
            QVERIFY(!r.value);
        }
    }

    // The worst verdict decides the run, in the order FAIL, ERROR, MARGINAL, PASS, and
    // FailingFirst sorts the results by the same order.
    void combinesARunsVerdicts_data() {
        QTest::addColumn<QStringList>("measures");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QStringList>("failingFirst");
        QTest::newRow("all pass") << QStringList{"PASS", "PASS"} << "PASS"
                                  << QStringList{"PASS", "PASS"};
        QTest::newRow("one marginal")
            << QStringList{"PASS", "MARGINAL"} << "MARGINAL" << QStringList{"MARGINAL", "PASS"};
        QTest::newRow("an error outweighs marginal")
            << QStringList{"MARGINAL", "PASS", "ERROR"} << "ERROR"
            << QStringList{"ERROR", "MARGINAL", "PASS"};
        QTest::newRow("a failure outweighs all")
            << QStringList{"ERROR", "PASS", "FAIL", "MARGINAL"} << "FAIL"
            << QStringList{"FAIL", "ERROR", "MARGINAL", "PASS"};
    }
    void combinesARunsVerdicts() {
        QFETCH(QStringList, measures);
        QFETCH(QString, run);
        QFETCH(QStringList, failingFirst);
        // Values that give each verdict against 0..10 with a marginal of 1.
        const QMap<QString, std::optional<double>> values{
            {"PASS", 5.0}, {"MARGINAL", 9.5}, {"FAIL", 11.0}, {"ERROR", std::nullopt}};
        std::vector<MeasureResult> results;
        // Makes each verdict by judging a real value instead of setting it. A name that isn't in
        // the map yields an empty optional, so a misspelt row would come out as ERROR.
        for (const QString &m : measures)
            results.push_back(Judge({QStringLiteral("ch1.mean"), 0.0, 10.0, 1.0}, {values[m], {}}));
        QCOMPARE(VerdictText(RunVerdict(results)), run);
        QStringList sorted;
        for (const MeasureResult &r : FailingFirst(results))
            sorted.append(VerdictText(r.verdict));
        QCOMPARE(sorted, failingFirst);
    }

    // A step's measures say what happened to its edges: a loop that oscillates fails, edges
    // that didn't settle are named, and "no step" is told apart from "not settled".
    void stepMeasuresSayWhy_data() {
        QTest::addColumn<QString>("edges"); // per edge: s settled, u unsettled, o oscillating,
                                            // n no step
        QTest::addColumn<QString>("measure");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("reason"); // empty: a value
        QTest::newRow("all settled") << "ss"
                                     << "overshootPct"
                                     << "PASS"
                                     << "";
        QTest::newRow("oscillating, overshoot") << "so"
                                                << "overshootPct"
                                                << "FAIL"
                                                << "edge 2 oscillates at 81.7 Hz";
        // The rise time of 0.1 is well under the bound of 100, so this FAIL can come only from the
        // oscillation and not from the limit.
        QTest::newRow("oscillating, rise") << "so"
                                           << "riseS"
                                           << "FAIL"
                                           << "edge 2 oscillates at 81.7 Hz";
        QTest::newRow("unsettled ones named") << "susu"
                                              << "settlingS"
                                              << "ERROR"
                                              << "edges 2, 4 did not settle within their dwells";
        // The same edges as the row before. A rise time doesn't need the edge to settle, so it
        // still has a value.
        QTest::newRow("unsettled, rise still had") << "susu"
                                                   << "riseS"
                                                   << "PASS"
                                                   << "";
        QTest::newRow("none stepped") << "nn"
                                      << "settlingS"
                                      << "ERROR"
                                      << "no edge stepped by 50 codes or more";
        // One edge without a step doesn't hide the other's oscillation: the run fails instead of
        // reporting that nothing stepped.
        QTest::newRow("oscillating about one level") << "no"
                                                     << "settlingS"
                                                     << "FAIL"
                                                     << "edge 2 oscillates at 81.7 Hz";
    }
    // Turns each letter into an edge and judges one measure of them against a high bound of 100
    // alone, which the ordinary figures, 0.1, 0.3 and 5, stay under.
    void stepMeasuresSayWhy() {
        QFETCH(QString, edges);
        QFETCH(QString, measure);
        QFETCH(QString, verdict);
        QFETCH(QString, reason);
        RunFigures run;
        run.stepChannel = 0;
        for (qsizetype k = 0; k < edges.size(); ++k) {
            EdgeResult e;
            e.edge = int(k) + 1;
            e.index = 1000 * uint64_t(k + 1);
            const QChar kind = edges[k];
            e.measured.step = kind != u'n';
            e.measured.riseS = 0.1;
            e.measured.overshootPct = kind == u'o' ? 914 : 5;
            // An oscillating edge gets no settling time either, so it also looks unsettled. The
            // rows with an o therefore check that oscillation is reported ahead of "did not
            // settle".
            if (kind == u's')
                e.measured.settlingS = 0.3;
            run.edges.push_back(e);
            // One entry per edge, in the same order as run.edges, empty where the edge doesn't
            // oscillate. The two lists must grow together, or a frequency would be laid to the
            // wrong edge.
            run.edgeOscillationHz.push_back(kind == u'o' ? std::optional(81.7) : std::nullopt);
        }
        const MeasureResult r =
            Judge({QStringLiteral("step.ch1.") + measure, std::nullopt, 100.0, 0},
                  MeasureOf(QStringLiteral("step.ch1.") + measure, run));
        QCOMPARE(VerdictText(r.verdict), verdict);
        QCOMPARE(r.reason, reason);
        QCOMPARE(r.value.has_value(), reason.isEmpty());
    }

    // Measures that can't be had say why, rather than passing as 0.
    void measuresWithoutAValueErr() {
        // Fills one RunFigures step by step, so the order matters: each check relies on what has
        // been set so far and on what is still absent.
        RunFigures run;
        run.rateHz = 1000;
        run.seconds = 2;
        run.samples = 1990;
        Measurement steady;
        steady.count = 1990;
        steady.peakToPeak = 7;
        run.channels = {steady, steady};
        // 1990 samples in 2 seconds are 995 a second, and over the rate of 1000 that is 0.995.
        QCOMPARE(*MeasureOf(QStringLiteral("rateRatio"), run).value, 0.995);
        QCOMPARE(*MeasureOf(QStringLiteral("ch2.peakPeak"), run).value, 7.0);
        QVERIFY(MeasureOf(QStringLiteral("ch1.frequencyHz"), run)
                    .reason.startsWith(QStringLiteral("no regular oscillation")));
        QCOMPARE(MeasureOf(QStringLiteral("step.ch1.riseS"), run).reason,
                 QStringLiteral("channel 1 was not stepped"));
        run.stepChannel = 0;
        EdgeResult unsettled;
        unsettled.edge = 2;
        unsettled.measured.step = true;
        unsettled.measured.riseS = 0.1;
        // A copy of the unsettled edge, so both have the same rise time of 0.1 and the value
        // expected doesn't depend on how edges are combined. Only the number and the settling time
        // differ.
        EdgeResult settled = unsettled;
        settled.edge = 1;
        settled.measured.settlingS = 0.3;
        run.edges = {settled, unsettled};
        QCOMPARE(*MeasureOf(QStringLiteral("step.ch1.riseS"), run).value, 0.1);
        QCOMPARE(MeasureOf(QStringLiteral("step.ch1.settlingS"), run).reason,
                 QStringLiteral("edge 2 did not settle within its dwell"));
        // A problem with the reference is handed on word for word as the reason of its measures.
        run.referenceProblem = QStringLiteral("the reference was not read");
        QCOMPARE(MeasureOf(QStringLiteral("reference.ch1.rmsDiff"), run).reason,
                 QStringLiteral("the reference was not read"));
        // With nothing read, a mean of 0 would look like a real reading, so the empty run has to
        // give a reason instead.
        run.samples = 0;
        run.channels = {Measurement{}, Measurement{}};
        QCOMPARE(MeasureOf(QStringLiteral("ch1.mean"), run).reason,
                 QStringLiteral("no samples were read"));
    }
};

// Runs the slots without creating an application object. A test that needs an event loop would
// need another of QtTest's main macros.
QTEST_APPLESS_MAIN(LimitsTest)
#include "LimitsTest.moc"
