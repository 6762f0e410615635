// The fit's covariance under noise seen through a loop: against the spread of least-squares
// estimates over many noise draws, for loops that colour the noise in different ways.
#include "tuning/FitCovariance.h"

#include <QtTest>

#include <random>

using namespace tornavex;

Q_DECLARE_METATYPE(tornavex::Rational)

class FitCovarianceTest : public QObject {
    Q_OBJECT
private slots:
    void matchesSpreadOfEstimates_data();
    void matchesSpreadOfEstimates();
    void refusesGrowingLoop();
};

void FitCovarianceTest::matchesSpreadOfEstimates_data() {
    QTest::addColumn<Rational>("s");
    // Slow first-order colouring: white residuals would make the intervals 4x too narrow.
    QTest::newRow("first order") << Rational{{1.0}, {1.0, -0.9}};
    // An integrating loop's S: a zero at DC, a lightly damped pair (r = 0.95).
    QTest::newRow("resonant, zero at DC")
        << Rational{{1.0, -1.0}, {1.0, -2 * 0.95 * std::cos(0.2), 0.95 * 0.95}};
    QTest::newRow("white") << Rational{{1.0}, {1.0}};
}

void FitCovarianceTest::matchesSpreadOfEstimates() {
    QFETCH(Rational, s);
    // Ten windows of 300 samples; a level, a decaying step and a ramp, as a fit's columns.
    constexpr int Windows = 10, Length = 300, Draws = 1500;
    const std::vector<double> h = ImpulseResponse(s, 20000);
    QVERIFY(!h.empty());
    Eigen::MatrixXd j(Windows * Length, 3);
    std::vector<NoiseWindow> windows;
    for (int w = 0; w < Windows; ++w) {
        windows.push_back({w * Length, Length, s});
        for (int t = 0; t < Length; ++t)
            j.row(w * Length + t) << 1.0, std::exp(-t / 40.0), t / double(Length) * (w % 3);
    }
    const Eigen::MatrixXd solve = (j.transpose() * j).inverse() * j.transpose();

    // Residuals: white noise through S, the noise before each window included.
    std::mt19937_64 rng(11);
    std::normal_distribution<double> normal(0.0, 2.5);
    auto draw = [&] {
        Eigen::VectorXd r(j.rows());
        std::vector<double> n(h.size() + Length);
        for (int w = 0; w < Windows; ++w) {
            for (double &x : n)
                x = normal(rng);
            for (int t = 0; t < Length; ++t) {
                double acc = 0;
                for (size_t i = 0; i < h.size(); ++i)
                    acc += h[i] * n[h.size() + size_t(t) - i];
                r[w * Length + t] = acc;
            }
        }
        return r;
    };
    Eigen::MatrixXd estimates(Draws, 3);
    for (int d = 0; d < Draws; ++d)
        estimates.row(d) = (solve * draw()).transpose();
    const Eigen::RowVectorXd mean = estimates.colwise().mean();
    const Eigen::MatrixXd centred = estimates.rowwise() - mean;
    const Eigen::MatrixXd spread = centred.transpose() * centred / double(Draws - 1);

    const auto cov = NoiseThroughLoopCovariance(j, draw(), windows);
    QVERIFY(cov);
    for (int k = 0; k < 3; ++k) {
        const double ratio = (*cov)(k, k) / spread(k, k);
        QVERIFY2(
            ratio > 0.85 && ratio < 1.15,
            qPrintable(
                QStringLiteral("parameter %1: predicted/observed variance %2").arg(k).arg(ratio)));
    }
}

void FitCovarianceTest::refusesGrowingLoop() {
    const Rational growing{{1.0}, {1.0, -1.01}};
    QVERIFY(ImpulseResponse(growing, 20000).empty());
    Eigen::MatrixXd j = Eigen::MatrixXd::Ones(100, 1);
    QVERIFY(!NoiseThroughLoopCovariance(j, Eigen::VectorXd::Ones(100), {{0, 100, growing}}));
}

QTEST_APPLESS_MAIN(FitCovarianceTest)
#include "FitCovarianceTest.moc"
