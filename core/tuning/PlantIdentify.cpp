#include "tuning/PlantIdentify.h"

#include "steps/EdgeOnsets.h"
#include "tuning/FitCovariance.h"
#include "tuning/FitStart.h"
#include "tuning/LoopMargins.h"
#include "tuning/PlantFitter.h"

#include "RegTable.h"
#include "steps/EdgeMeasure.h"
#include "steps/EdgePrediction.h"

#include <QJsonArray>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tornavex {

namespace {

using Vector = Eigen::VectorXd;
constexpr double Z95 = 1.959964;
// The likelihood-ratio thresholds at 95 %: chi-squared with 1 and 2 degrees of freedom.
constexpr double Chi1 = 3.841, Chi2 = 5.991;
// A fit below this share is no identification.
constexpr double MinFitPercent = 50;
// The edges the search for the delay and the starting point runs on.
constexpr size_t SearchEdges = 4;
// Rounds of placing each edge's onset in its bracket and fitting again.
constexpr int OnsetRounds = 2;

// The words in force when sample `at` is converted.
ParamWords WordsAt(const StepEdges &edges, uint64_t at) {
    ParamWords words = edges.startWords;
    for (const LoopWrite &w : edges.writes)
        if (w.sample <= at && w.row >= 0 && w.row < RegCount)
            words[size_t(w.row)] = w.word;
    return words;
}

QString NaNWords(const StepEdges &edges) {
    auto bad = [](int row, uint32_t word) {
        return row != 0 && !std::isfinite(std::bit_cast<float>(word));
    };
    for (int r = 0; r < RegCount; ++r)
        if (bad(r, edges.startWords[size_t(r)]))
            return QStringLiteral("the words in force are not numbers: row %1 \"%2\" is 0x%3")
                .arg(r)
                .arg(QLatin1String(RegTable[size_t(r)].Name))
                .arg(edges.startWords[size_t(r)], 8, 16, QLatin1Char('0'));
    for (const LoopWrite &w : edges.writes)
        if (w.row < 0 || w.row >= RegCount || bad(w.row, w.word))
            return QStringLiteral("a write at sample %1 is not a number: row %2, word 0x%3")
                .arg(w.sample)
                .arg(w.row)
                .arg(w.word, 8, 16, QLatin1Char('0'));
    return {};
}

// Whether any measured edge settles within its codes, as the edge table measures it.
bool AnySettles(const StepEdges &edges, const std::vector<int> &use) {
    return std::any_of(use.begin(), use.end(), [&](int i) {
        const std::vector<int16_t> &c = edges.edges[size_t(i)].codes;
        return MeasureEdgeFrom(c.front(), c, edges.rateHz).settlingS.has_value();
    });
}

QString Unstable() {
    return QStringLiteral("the loop is unstable with these words: no measured edge settles, and "
                          "the twin oscillates or runs into its limits for every plant tried");
}

Identification Failed(Identification id, const QString &problem) {
    id.problem = problem;
    return id;
}

// The best dynamic and static fits of the used edges, each delay's best sum of squares.
struct Search {
    Fit best, bestStatic;
    std::vector<double> sseAtDelay;
    QString problem; // the fit failed: why
    const Fit &Chosen() const { return bestStatic.sse <= best.sse ? bestStatic : best; }
};

// Fits work's used edges. Edges on which the fitted twin reaches its output limits are left
// out of use, once, and the fit is made again without them.
Search SearchPlant(StepEdges &work, std::vector<int> &use, Identification &id) {
    const double rate = work.rateHz;
    Search s;
    s.sseAtDelay.assign(quorlan_model::MaxDelaySamples + 1,
                        std::numeric_limits<double>::infinity());
    for (int round = 0; round < 2; ++round) {
        std::vector<Vector> guesses;
        for (const StartingPoint &p : StartingPoints(work, use)) {
            Vector x(3);
            x << p.gain, std::log(p.resonanceHz), std::log(p.damping / (1 - p.damping));
            guesses.push_back(x);
        }
        // The search runs on the first few edges (the twin repeats itself edge after edge, so
        // these tell as much of the shape), the polish on all of them: full fits from every
        // starting point at no delay; then the delays upwards, each starting from the one
        // before, until three in a row fit worse than the best; then every starting point
        // again at the best delay and its neighbours.
        const std::vector<int> few(
            use.begin(), use.begin() + ptrdiff_t(std::min<size_t>(use.size(), SearchEdges)));
        StepReplay searchReplay(work, few);
        Fitter search(searchReplay, rate);
        std::vector<Fit> atDelay(quorlan_model::MaxDelaySamples + 1);
        Fit found;
        auto keep = [&](const Fit &f) {
            Fit &slot = atDelay[size_t(f.delay)];
            if (f.sse < slot.sse)
                slot = f;
            if (f.sse < found.sse)
                found = f;
        };
        for (const Vector &g : guesses)
            keep(search.Minimise(g, 0, 100));
        for (int d = 1, worse = 0; d <= quorlan_model::MaxDelaySamples && worse < 3; ++d) {
            const Fit f = search.Minimise(atDelay[size_t(d - 1)].x, d, 40);
            worse = f.sse < found.sse ? 0 : worse + 1;
            keep(f);
        }
        const int lowDelay = std::max(0, found.delay - 1);
        const int highDelay = std::min(quorlan_model::MaxDelaySamples, found.delay + 1);
        for (int d = lowDelay; d <= highDelay; ++d)
            for (const Vector &g : guesses)
                if (d != 0)
                    keep(search.Minimise(g, d, 100));
        id.evaluations += search.Evaluations();

        StepReplay replay(work, use);
        Fitter fitter(replay, rate);
        s.best = {};
        for (int d = lowDelay; d <= highDelay; ++d) {
            const Fit f = fitter.Minimise(atDelay[size_t(d)].x, d, 30);
            s.sseAtDelay[size_t(d)] = f.sse;
            if (f.sse < s.best.sse)
                s.best = f;
        }
        if (const Fit f = fitter.Minimise(s.best.x, s.best.delay, 30, FineStep);
            f.sse < s.best.sse)
            s.best = f;
        s.sseAtDelay[size_t(s.best.delay)] = s.best.sse;
        // The same plant as a gain alone, near the delay found.
        s.bestStatic = {};
        for (int d = std::max(0, s.best.delay - 2);
             d <= std::min(quorlan_model::MaxDelaySamples, s.best.delay + 2); ++d) {
            Vector k(1);
            k << s.best.x[0];
            if (Fit f = fitter.Minimise(k, d, 20); f.sse < s.bestStatic.sse)
                s.bestStatic = f;
        }
        id.evaluations += fitter.Evaluations();
        std::vector<double> out(replay.Values());
        std::vector<char> limited;
        const Fit &chosen = s.Chosen();
        replay.Run(PlantAt(chosen.x, chosen.delay, rate), out.data(), &limited);
        std::vector<int> kept;
        for (size_t k = 0; k < use.size(); ++k) {
            if (limited[k])
                work.leftOut.push_back(
                    {work.edges[size_t(use[k])].edge,
                     QStringLiteral("the twin's output reaches its limits (MinControl/MaxControl "
                                    "or the DAC's range)")});
            else
                kept.push_back(use[k]);
        }
        if (kept.size() == use.size() || round == 1)
            break;
        if (kept.empty()) {
            s.problem = AnySettles(work, use) ? QStringLiteral("every edge drives the output into "
                                                               "its limits: nothing left to fit")
                                              : Unstable();
            return s;
        }
        use = kept;
    }
    return s;
}

} // namespace

Identification IdentifyPlant(const StepEdges &edges) {
    Identification id;
    id.edgesLeftOut = edges.leftOut;
    if (edges.edges.empty())
        return Failed(id, QStringLiteral("no steps to identify: record a step test"));
    if (!(edges.rateHz > 0) || !std::isfinite(edges.rateHz))
        return Failed(id, QStringLiteral("the rate is not known"));
    if (const QString nan = NaNWords(edges); !nan.isEmpty())
        return Failed(id, nan);

    StepEdges work = edges;
    std::vector<int> use;
    for (size_t i = 0; i < work.edges.size(); ++i)
        use.push_back(int(i));
    LeaveOutUnusable(work, use);
    // Edges that did not move: a flat recording when none did.
    std::vector<int> moved;
    for (int i : use) {
        const auto &c = work.edges[size_t(i)].codes;
        if (std::fabs(TailMean(c) - c.front()) >= MinStepCodes)
            moved.push_back(i);
        else
            work.leftOut.push_back(
                {work.edges[size_t(i)].edge,
                 QStringLiteral("no step: the sensor moved less than 50 codes")});
    }
    if (use.empty()) {
        id.edgesLeftOut = work.leftOut;
        return Failed(id, QStringLiteral("every edge is clipped or empty: nothing left to fit"));
    }
    if (moved.empty()) {
        id.edgesLeftOut = work.leftOut;
        return Failed(id, QStringLiteral("the recording is flat: the sensor does not respond to "
                                         "the steps"));
    }
    use = moved;

    const double rate = work.rateHz;
    const double nyquist = rate / 2;
    Search search = SearchPlant(work, use, id);
    // Each write took effect somewhere in its bracket: the fit places it, then fits again.
    for (int round = 0; round < OnsetRounds && search.problem.isEmpty(); ++round) {
        const Fit &chosen = search.Chosen();
        if (!PlaceOnsets(work, use, PlantAt(chosen.x, chosen.delay, rate)))
            break;
        search = SearchPlant(work, use, id);
    }
    if (!search.problem.isEmpty()) {
        id.edgesLeftOut = work.leftOut;
        return Failed(id, search.problem);
    }
    const Fit &best = search.best, &bestStatic = search.bestStatic;
    const std::vector<double> &sseAtDelay = search.sseAtDelay;
    id.edgesLeftOut = work.leftOut;
    for (int i : use)
        id.edgesUsed.push_back(work.edges[size_t(i)].edge);

    StepReplay replay(work, use);
    Fitter fitter(replay, rate);
    const auto n = double(replay.Values());
    const Eigen::Map<const Vector> y(replay.Measured().data(), Eigen::Index(replay.Values()));
    const double spread = (y.array() - y.mean()).matrix().norm();
    const double s2 = best.sse / std::max(1.0, n - 4);
    const std::optional<double> noise = TailNoiseRms(work, use);
    // The parameters' covariance: the residuals taken as the board's sensor noise seen
    // through each edge's loop, or as they correlate themselves (which catches a misfit the
    // noise does not explain), whichever is wider, and never narrower than white residuals
    // would give. Their correlation lasts about as long as the loop takes to forget a
    // disturbance: five periods of the resonance, 50 to 1000 samples.
    auto covariance = [&](const Fit &f, double var) -> std::optional<Eigen::MatrixXd> {
        const quorlan_model::Plant plant = PlantAt(f.x, f.delay, rate);
        std::vector<NoiseWindow> windows;
        for (size_t k = 0; k < use.size(); ++k) {
            const auto [at, length] = replay.Windows()[k];
            windows.push_back({Eigen::Index(at), Eigen::Index(length),
                               Sensitivity(OpenLoop(WordsAt(work, work.edges[size_t(use[k])].index),
                                                    work.channel, plant, rate))});
        }
        const Eigen::MatrixXd jac = fitter.Jacobian(f.x, f.delay);
        const Vector res = fitter.ResidualsAt(f.x, f.delay);
        std::optional<Eigen::MatrixXd> c = NoiseThroughLoopCovariance(jac, res, windows);
        const auto lag = std::clamp<Eigen::Index>(
            Eigen::Index(std::ceil(5 * rate / PlantAt(best.x, best.delay, rate).resonanceHz)), 50,
            1000);
        const std::optional<Eigen::MatrixXd> own = LongRunCovariance(jac, res, windows, lag);
        if (!own)
            return std::nullopt;
        if (!c)
            c = own;
        const Eigen::MatrixXd white = var * (jac.transpose() * jac).inverse();
        for (Eigen::Index k = 0; k < c->rows(); ++k)
            (*c)(k, k) = std::max({(*c)(k, k), (*own)(k, k), white(k, k)});
        return c;
    };

    std::optional<Eigen::MatrixXd> cov = covariance(best, s2);
    // Static when the resonance lies beyond Nyquist, cannot be told apart from a gain, or its
    // interval reaches past Nyquist.
    const double f0 = PlantAt(best.x, best.delay, rate).resonanceHz;
    const double f0High = cov ? std::exp(best.x[1] + Z95 * std::sqrt(std::max(0.0, (*cov)(1, 1))))
                              : std::numeric_limits<double>::infinity();
    const bool isStatic =
        f0 >= nyquist || !(f0High < nyquist) || bestStatic.sse - best.sse <= Chi2 * s2;
    const Fit &fit = isStatic ? bestStatic : best;
    if (isStatic)
        cov = covariance(fit, fit.sse / std::max(1.0, n - 2));

    IdentifiedPlant plant;
    plant.gain = fit.x[0];
    plant.delaySamples = fit.delay;
    plant.rateHz = rate;
    plant.residualRms = std::sqrt(fit.sse / std::max(1.0, n));
    plant.noiseRms = noise;
    plant.fitPercent = spread > 0 ? 100 * (1 - std::sqrt(fit.sse) / spread) : 0;
    // A fit that leaves more than the noise unexplained knows its figures less well than its
    // residuals' statistics say: the intervals widen by the ratio.
    if (cov && !PoorFitText(plant).isEmpty())
        *cov *= std::pow(plant.residualRms / *noise, 2);
    if (cov) {
        const double sk = std::sqrt(std::max(0.0, (*cov)(0, 0)));
        plant.gainInterval = Interval{fit.x[0] - Z95 * sk, fit.x[0] + Z95 * sk};
    }
    if (!isStatic) {
        const quorlan_model::Plant p = PlantAt(fit.x, fit.delay, rate);
        plant.resonanceHz = p.resonanceHz;
        plant.damping = p.damping;
        if (cov) {
            const double sf = Z95 * std::sqrt(std::max(0.0, (*cov)(1, 1)));
            const double sz = Z95 * std::sqrt(std::max(0.0, (*cov)(2, 2)));
            plant.resonanceInterval = Interval{std::exp(fit.x[1] - sf), std::exp(fit.x[1] + sf)};
            plant.dampingInterval = Interval{Logistic(fit.x[2] - sz), Logistic(fit.x[2] + sz)};
        }
    } else {
        id.staticNote =
            QStringLiteral("resonance above %1 Hz, not visible at this rate").arg(nyquist);
    }
    // The delays whose best fit the data cannot reject against the one found.
    int lo = fit.delay, hi = fit.delay;
    for (int d = 0; d <= quorlan_model::MaxDelaySamples; ++d)
        if (sseAtDelay[size_t(d)] - best.sse <= Chi1 * s2) {
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
    id.delayInterval = Interval{double(lo), double(hi)};
    id.evaluations += fitter.Evaluations();

    if (plant.fitPercent < MinFitPercent) {
        return Failed(id, AnySettles(work, use)
                              ? QStringLiteral("the twin cannot reproduce the measured edges "
                                               "(fit %1 %): the loop does not behave as the "
                                               "model of this plant")
                                    .arg(plant.fitPercent, 0, 'f', 1)
                              : Unstable());
    }
    // A plant under which the words' loop is unstable was fitted to a limit cycle, which
    // the small-signal model does not hold for.
    ParamWords finalWords = work.startWords;
    for (const LoopWrite &w : work.writes)
        finalWords[size_t(w.row)] = w.word;
    if (!ComputeMargins(OpenLoop(finalWords, work.channel, TwinPlant(plant), rate), rate).stable)
        return Failed(id, Unstable());
    plant.source = PlantSource(work, id);
    id.plant = plant;
    return id;
}

QJsonObject PlantSource(const StepEdges &edges, const Identification &id) {
    QJsonArray used, left;
    for (int e : id.edgesUsed)
        used.append(e);
    for (const LeftOutEdge &e : id.edgesLeftOut)
        left.append(QJsonObject{{QStringLiteral("edge"), e.edge}, {QStringLiteral("why"), e.why}});
    return {{QStringLiteral("measured"), edges.source},
            {QStringLiteral("channel"), edges.channel + 1},
            {QStringLiteral("edgesUsed"), used},
            {QStringLiteral("edgesLeftOut"), left}};
}

} // namespace tornavex
