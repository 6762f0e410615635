/*
 * Reads the filters' coefficients out of the parameter words and works out their frequency
 * responses, poles and verdicts. ModelOf builds the model of one kind; ComputeResponses lays a
 * logarithmic grid and has Report take the verdict from Stability, sample Evaluate along the grid
 * and refine the peak. UnstableSendWarning goes through Stability alone, without a grid.
 * Non-finite coefficients are caught before poles are sought and end in the NotANumber verdict,
 * with every grid point off the scale.
 */
#include "analysis/FilterResponse.h"

#include "analysis/PolyRoots.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace tornavex {

namespace {

using Complex = std::complex<double>;

// Rows of the filters' coefficients.
constexpr int SensorA1 = 11, SensorB0 = 13;
constexpr int DerivA1 = 38, DerivB0 = 39;
constexpr int NotchA1 = 41, NotchB0 = 45;
constexpr int Kp1 = 29; // Ki, Kd follow; channel 2 at +4

double Single(const ParamWords &words, int row) {
    return static_cast<double>(std::bit_cast<float>(words[static_cast<size_t>(row)]));
}

std::vector<double> Rows(const ParamWords &words, int first, int count) {
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(Single(words, first + i));
    }
    return v;
}

// Horner's rule from the highest coefficient down, in powers of z^-1. The feedback list starts at
// a1, not a0, so its sum needs one more factor of zInv: for {a1, a2} the loop gives a1 + a2 zInv,
// and the return line makes that a1 zInv + a2 zInv^2.
Complex EvaluateSection(const Section &s, Complex zInv) {
    Complex num = 0, den = 0;
    for (auto it = s.b.rbegin(); it != s.b.rend(); ++it) {
        num = num * zInv + *it;
    }
    for (auto it = s.a.rbegin(); it != s.a.rend(); ++it) {
        den = den * zInv + *it;
    }
    return num / (1.0 - den * zInv);
}

bool Finite(const Section &s) {
    auto finite = [](double x) { return std::isfinite(x); };
    return std::all_of(s.b.begin(), s.b.end(), finite) &&
           std::all_of(s.a.begin(), s.a.end(), finite);
}

bool Finite(const FilterModel &f) {
    return Finite(f.section) && (!f.controller || (std::isfinite(f.kp) && std::isfinite(f.ki) &&
                                                   std::isfinite(f.kd) && Finite(f.derivative)));
}

void AddPoles(const Section &s, std::vector<Complex> &poles) {
    // 1 - sum a_k z^-k = 0  <=>  z^m - a1 z^(m-1) - ... - am = 0
    std::vector<double> c;
    // The leading 1 is left implied and the signs flip: a = {1.8, -0.81} becomes {-1.8, 0.81},
    // that is z^2 - 1.8z + 0.81, with a double root at 0.9.
    for (const double a : s.a) {
        c.push_back(-a);
    }
    for (const Complex &z : MonicRoots(c)) {
        poles.push_back(z);
    }
}

// Magnitude within the plot's scale, else nullopt.
std::optional<double> OnScaleDb(Complex h) {
    const double m = std::abs(h);
    if (!std::isfinite(m) || m == 0) {
        return std::nullopt;
    }
    const double db = 20.0 * std::log10(m);
    if (!(std::fabs(db) <= ScaleLimitDb)) {
        return std::nullopt;
    }
    return db;
}

// Golden-section search for the peak of |H| between two grid points (in log frequency).
double RefinePeak(const FilterModel &f, double lo, double hi, double &peakGain) {
    // This ratio, about 0.618, satisfies g^2 = 1 - g, so one inner point of the old bracket is
    // also an inner point of the new one and each step costs a single new gain. Sixty steps shrink
    // the bracket to about 3e-13 of its width. lo must be above 0 for its logarithm.
    const double g = (std::sqrt(5.0) - 1) / 2;
    double a = std::log(lo), b = std::log(hi);
    auto gain = [&f](double logF) {
        const double m = std::abs(Evaluate(f, std::exp(logF)));
        // A non-finite gain counts as 0, so the comparisons stay meaningful and such a point
        // cannot become the peak.
        return std::isfinite(m) ? m : 0.0;
    };
    double c = b - g * (b - a), d = a + g * (b - a);
    double gc = gain(c), gd = gain(d);
    for (int i = 0; i < 60; ++i) {
        if (gc > gd) {
            b = d;
            d = c;
            gd = gc;
            c = b - g * (b - a);
            gc = gain(c);
        } else {
            a = c;
            c = d;
            gc = gd;
            d = a + g * (b - a);
            gd = gain(d);
        }
    }
    const double best = (a + b) / 2;
    const double gb = gain(best);
    // The search can settle on a lesser bump or gain nothing over the grid. Then -1 tells the
    // caller to keep its grid point, and peakGain is left as it was.
    if (gb > peakGain) {
        peakGain = gb;
        return std::exp(best);
    }
    return -1;
}

// The verdict alone: kind, largest pole and whether it is stable.
FilterReport Stability(const FilterModel &f, double rateHz) {
    FilterReport r;
    r.kind = f.kind;
    r.integrator = f.controller && f.ki != 0;
    if (!Finite(f)) {
        r.verdict = Verdict::NotANumber;
        return r;
    }
    for (const Complex &z : PolesOf(f)) {
        const double radius = std::abs(z);
        if (std::isfinite(radius) && radius > r.maxRadius) {
            r.maxRadius = radius;
            // The pole's angle is in radians per sample, and a conjugate pair differs only in its
            // sign. At 1000 Hz a pair at plus and minus 90 degrees gives 250 Hz.
            r.poleHz = std::fabs(std::arg(z)) / (2 * std::numbers::pi) * rateHz;
        }
    }
    // A radius of exactly 1 already counts as unstable, so the test for it must come first.
    r.verdict = r.maxRadius >= 1           ? Verdict::Unstable
                : r.maxRadius > NearRadius ? Verdict::NearUnitCircle
                                           : Verdict::Stable;
    return r;
}

FilterReport Report(const FilterModel &f, const std::vector<double> &grid, double rateHz) {
    FilterReport r = Stability(f, rateHz);
    r.gainDb.assign(grid.size(), std::nan(""));
    r.phaseDeg.assign(grid.size(), std::nan(""));
    if (r.verdict == Verdict::NotANumber) {
        r.offScale = static_cast<int>(grid.size());
        return r;
    }

    // With an integrator, Ki / (1 - z^-1) divides by zero at 0 Hz, so dcGain stays absent.
    if (!r.integrator) {
        const double dc = Evaluate(f, 0).real();
        if (std::isfinite(dc)) {
            r.dcGain = dc;
        }
    }

    double previous = 0;
    bool havePrevious = false;
    double peak = -1;
    size_t peakAt = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        const double cycles = grid[i] / rateHz;
        const Complex h = Evaluate(f, cycles);
        const double m = std::abs(h);
        // The peak is taken before the scale test, so a finite gain beyond the plot's limit can
        // still be reported as the peak while its grid point is a gap.
        if (std::isfinite(m) && m > peak) {
            peak = m;
            peakAt = i;
        }
        const auto db = OnScaleDb(h);
        if (!db) {
            ++r.offScale;
            continue;
        }
        r.gainDb[i] = *db;
        // arg stays within -180 to 180. After -170 a raw 175 is stored as -185, since
        // remainder(345, 360) is -15. Off-scale points leave previous alone, so unwrapping resumes
        // from the last point shown.
        const double deg = std::arg(h) * (180.0 / std::numbers::pi);
        // Unwrapped: the nearest turn to the previous point's phase.
        const double phase = havePrevious ? previous + std::remainder(deg - previous, 360.0) : deg;
        r.phaseDeg[i] = phase;
        previous = phase;
        havePrevious = true;
    }
    if (peak >= 0) {
        double peakGain = peak;
        double peakCycles = grid[peakAt] / rateHz;
        // The true peak may lie on either side of the best grid point, so both neighbours bound
        // the search. At an end of the grid the point itself serves as that bound.
        const double lo = grid[peakAt == 0 ? 0 : peakAt - 1] / rateHz;
        const double hi = grid[std::min(peakAt + 1, grid.size() - 1)] / rateHz;
        if (lo < hi) {
            if (const double at = RefinePeak(f, lo, hi, peakGain); at > 0) {
                peakCycles = at;
            }
        }
        r.peakGain = peakGain;
        r.peakHz = peakCycles * rateHz;
    }
    return r;
}

} // namespace

QString FilterName(FilterKind kind) {
    switch (kind) {
    case FilterKind::Sensor:
        return QStringLiteral("Sensor filter");
    case FilterKind::Derivative:
        return QStringLiteral("PID derivative filter");
    case FilterKind::Notch:
        return QStringLiteral("Notch filter");
    case FilterKind::Controller1:
        return QStringLiteral("Controller 1");
    case FilterKind::Controller2:
        return QStringLiteral("Controller 2");
    }
    return {};
}

// Each filter's feedback rows come before its feed-forward rows: 11-12 then 13-15 for the sensor,
// 38 then 39-40 for the derivative, 41-44 then 45-49 for the notch. The gains are rows 29-31 for
// controller 1 and 33-35 for controller 2.
FilterModel ModelOf(FilterKind kind, const ParamWords &words) {
    FilterModel f;
    f.kind = kind;
    const Section sensor{Rows(words, SensorB0, 3), Rows(words, SensorA1, 2)};
    const Section derivative{Rows(words, DerivB0, 2), Rows(words, DerivA1, 1)};
    const Section notch{Rows(words, NotchB0, 5), Rows(words, NotchA1, 4)};
    switch (kind) {
    case FilterKind::Sensor:
        f.section = sensor;
        break;
    case FilterKind::Derivative:
        f.section = derivative;
        break;
    case FilterKind::Notch:
        f.section = notch;
        break;
    case FilterKind::Controller1:
    case FilterKind::Controller2: {
        const int g = Kp1 + (kind == FilterKind::Controller2 ? 4 : 0);
        f.section = notch;
        f.controller = true;
        f.kp = Single(words, g);
        f.ki = Single(words, g + 1);
        f.kd = Single(words, g + 2);
        f.derivative = derivative;
        break;
    }
    }
    return f;
}

std::complex<double> Evaluate(const FilterModel &f, double cyclesPerSample) {
    const Complex zInv = std::polar(1.0, -2 * std::numbers::pi * cyclesPerSample);
    const Complex h = EvaluateSection(f.section, zInv);
    if (!f.controller) {
        return h;
    }
    Complex pid = f.kp;
    // A zero Ki must skip the term altogether: at 0 Hz it would be 0 / 0 and turn the whole
    // response into NaN. Likewise a zero Kd keeps an infinite derivative response from entering as
    // 0 times infinity.
    if (f.ki != 0) {
        pid += f.ki / (1.0 - zInv);
    }
    if (f.kd != 0) {
        pid += f.kd * EvaluateSection(f.derivative, zInv);
    }
    return pid * h;
}

std::vector<std::complex<double>> PolesOf(const FilterModel &f) {
    std::vector<Complex> poles;
    if (!Finite(f)) {
        return poles;
    }
    AddPoles(f.section, poles);
    if (f.controller && f.kd != 0) {
        AddPoles(f.derivative, poles);
    }
    return poles;
}

bool UsableResponseRate(double hz) {
    // The lowest grid frequency must be a normal double, which also turns away zero and negative
    // rates.
    return std::isfinite(hz) && hz / 1e4 >= DBL_MIN;
}

ResponseSet ComputeResponses(const ParamWords &words, double rateHz, int points) {
    ResponseSet set;
    set.rateHz = rateHz;
    // Two points at least, since the spacing divides by points - 1.
    points = std::max(points, 2);
    const double lo = std::log(1e-4), hi = std::log(0.5);
    for (int i = 0; i < points; ++i) {
        const double t = static_cast<double>(i) / (points - 1);
        set.hz.push_back(std::exp(lo + t * (hi - lo)) * rateHz);
    }
    // Exactly the ends, free of exp/log rounding.
    set.hz.front() = rateHz * 1e-4;
    set.hz.back() = rateHz * 0.5;
    for (const FilterKind kind : AllFilters) {
        set.filters.push_back(Report(ModelOf(kind, words), set.hz, rateHz));
    }
    return set;
}

QString NumberText(double value, int digits) {
    if (!std::isfinite(value)) {
        return QStringLiteral("off the scale");
    }
    const double m = std::fabs(value);
    if (m != 0 && (m >= 1e6 || m < 1e-4)) {
        return QString::number(value, 'g', digits);
    }
    // Enough decimals for `digits` significant ones, trailing zeros dropped.
    const int whole = m < 1 ? 1 : static_cast<int>(std::floor(std::log10(m))) + 1;
    // With 4 digits, 81.03 has two whole places and gets 2 decimals. For 0.0123 the floor of log10
    // is -2, so it gets 4 + 2 - 1 = 5 decimals, and 0.01230 is then trimmed to 0.0123.
    const int decimals = m < 1 && m != 0 ? digits - static_cast<int>(std::floor(std::log10(m))) - 1
                                         : std::max(0, digits - whole);
    QString text = QString::number(value, 'f', decimals);
    // Only zeros after a decimal point may go; those of 1200 are part of the number.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(QLatin1Char('.'))) {
            text.chop(1);
        }
    }
    if (text == QLatin1String("-0")) {
        text = QStringLiteral("0");
    }
    return text;
}

QString UnstableSendWarning(const ParamWords &words) {
    for (const FilterKind kind : AllFilters) {
        // Only the radius is used here, and it does not depend on the rate, so 1 will do. The
        // single filters precede the controllers in AllFilters, so an unstable notch is named as
        // itself rather than as the controller containing it.
        const FilterReport r = Stability(ModelOf(kind, words), 1);
        QString name = FilterName(kind);
        if (!name.startsWith(QStringLiteral("PID")))
            name[0] = name[0].toLower();
        if (r.verdict == Verdict::Unstable)
            return QStringLiteral("Sends an unstable %1 (pole at |z| = %2)")
                .arg(name, QString::number(r.maxRadius, 'g', 4));
        if (r.verdict == Verdict::NotANumber)
            return QStringLiteral("Sends a %1 whose coefficients are not all finite numbers")
                .arg(name);
    }
    return {};
}

QString VerdictText(const FilterReport &r) {
    const QString where = QStringLiteral("pole at |z| = %1 (%2 Hz)")
                              .arg(QString::number(r.maxRadius, r.maxRadius < 1e6 ? 'f' : 'g',
                                                   r.maxRadius < 1e6 ? 4 : 5),
                                   NumberText(r.poleHz));
    switch (r.verdict) {
    case Verdict::Stable:
        return QStringLiteral("stable");
    case Verdict::NearUnitCircle:
        return QStringLiteral("near the unit circle: ") + where;
    case Verdict::Unstable:
        return QStringLiteral("unstable: ") + where;
    case Verdict::NotANumber:
        return QStringLiteral("invalid: a coefficient is not a finite number");
    }
    return {};
}

} // namespace tornavex
