#include "model/Loop.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace quorlan_model {

namespace {

uint64_t SplitMix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Round to the nearest code and saturate; NaN gives 0 so a bad parameter never reaches
// the integer conversion.
int16_t Saturate16(double x) {
    if (!(x == x)) {
        return 0;
    }
    if (x >= 32767.0) {
        return 32767;
    }
    if (x <= -32768.0) {
        return -32768;
    }
    // Offset to positive so truncation is floor, without a libm call.
    return static_cast<int16_t>(static_cast<int32_t>(x + 32768.5) - 32768);
}

double Clamp16(double x) {
    return x > 32767.0 ? 32767.0 : x < -32768.0 ? -32768.0 : x;
}

} // namespace

Loop::Loop(const Plant &plant, double noiseVolts, uint64_t seed)
    : plantCfg_(plant), noise_(noiseVolts), seed_(seed), rng_(seed) {
    // The discretisation needs a finite gain, a positive resonance and 0 < zeta < 1;
    // anything else falls back field by field rather than filling the state with NaN.
    const Plant fallback;
    if (!std::isfinite(plantCfg_.gain)) {
        plantCfg_.gain = fallback.gain;
    }
    if (!(plantCfg_.resonanceHz > 0 && std::isfinite(plantCfg_.resonanceHz))) {
        plantCfg_.resonanceHz = fallback.resonanceHz;
    }
    if (!(plantCfg_.damping > 0 && plantCfg_.damping < 1)) {
        plantCfg_.damping = fallback.damping;
    }
    if (!(plantCfg_.delaySamples >= 0 && plantCfg_.delaySamples <= MaxDelaySamples)) {
        plantCfg_.delaySamples = fallback.delaySamples;
    }
    if (!(noise_ >= 0 && std::isfinite(noise_))) {
        noise_ = 0;
    }
    SetRate(1000.0);
}

void Loop::SetParam(int row, uint32_t word) {
    if (row < 0 || row >= RowCount) {
        return;
    }
    if (row == ControlCommand) {
        control_ = word;
        p_[0] = static_cast<double>(word);
        return;
    }
    p_[static_cast<size_t>(row)] = static_cast<double>(std::bit_cast<float>(word));
}

void Loop::SetRate(double hz) {
    // x = (y, y'/w):  x' = w [[0, 1], [-1, -2 zeta]] x + w [0, K] u. With the velocity
    // scaled by w every entry of exp(AT) stays within [-1, 1] at any rate.
    rateHz_ = hz;
    const double t = 1.0 / hz;
    const double w = 2.0 * std::numbers::pi * plantCfg_.resonanceHz;
    const double z = plantCfg_.damping;
    const double beta = std::sqrt(1.0 - z * z);
    const double decay = std::exp(-z * w * t);
    const double c = std::cos(beta * w * t);
    const double s = std::sin(beta * w * t) / beta;
    ad_[0][0] = decay * (c + z * s);
    ad_[0][1] = decay * s;
    ad_[1][0] = -decay * s;
    ad_[1][1] = decay * (c - z * s);
    // A constant input u settles at x* = (K u, 0), so Bd = (I - Ad) x* / u.
    bd_[0] = plantCfg_.gain * (1.0 - ad_[0][0]);
    bd_[1] = -plantCfg_.gain * ad_[1][0];
    humStep_ = humHz_ / hz;
    humStep_ -= std::floor(humStep_);
}

void Loop::SetHum(double hz, double volts) {
    const bool usable = hz > 0 && std::isfinite(hz) && std::isfinite(volts);
    humHz_ = usable ? hz : 0;
    humVolts_ = usable ? volts : 0;
    humPhase_ = 0;
    SetRate(rateHz_);
}

double Loop::Hum() {
    if (humVolts_ == 0) {
        return 0;
    }
    const double v = humVolts_ * std::sin(2.0 * std::numbers::pi * humPhase_);
    humPhase_ += humStep_;
    if (humPhase_ >= 1.0) {
        humPhase_ -= 1.0;
    }
    return v;
}

void Loop::Reset() {
    rng_ = seed_;
    humPhase_ = 0;
    for (auto &pl : plant_) {
        pl = PlantState{};
    }
    for (auto &line : delay_) {
        line = DelayLine{};
    }
    for (auto &ch : ch_) {
        ch = ChannelState{};
    }
}

// Sum of four 16-bit uniforms, scaled to unit variance: near enough to Gaussian for
// sensor noise, and one generator call per sample.
double Loop::Noise() {
    const uint64_t r = SplitMix(rng_);
    const double sum =
        static_cast<double>((r & 0xFFFF) + ((r >> 16) & 0xFFFF) + ((r >> 32) & 0xFFFF) + (r >> 48));
    constexpr double Mean = 2.0 * 65535.0;
    constexpr double InvSigma = 1.0 / 37837.08; // sqrt(4 * (65536^2 - 1) / 12)
    return (sum - Mean) * InvSigma;
}

std::array<ChannelOut, 2> Loop::Step() {
    std::array<ChannelOut, 2> out{};
    double lin[2];
    const double hum = Hum();
    for (int c = 0; c < 2; ++c) {
        ChannelState &ch = ch_[c];
        const int k = 2 * c;
        const double sensed = (plant_[c].y + hum + noise_ * Noise()) * (1.0 / AdcVoltsPerCode);
        out[c].adc = Saturate16(sensed);
        const double code = exact_ ? Clamp16(sensed) : out[c].adc;
        const double x = p_[SensorGain1 + k] * code + p_[SensorOffset1 + k];
        const double f = p_[SensorB0] * x + p_[SensorB1] * ch.s1 + p_[SensorB2] * ch.s2 +
                         p_[SensorA1] * ch.f1 + p_[SensorA2] * ch.f2;
        ch.s2 = ch.s1;
        ch.s1 = x;
        ch.f2 = ch.f1;
        ch.f1 = f;
        const int l = Linear1A0 + 4 * c;
        lin[c] = p_[l] + f * (p_[l + 1] + f * (p_[l + 2] + f * p_[l + 3]));
    }
    const double meas[2] = {p_[RotA11] * lin[0] + p_[RotA12] * lin[1],
                            p_[RotA21] * lin[0] + p_[RotA22] * lin[1]};

    for (int c = 0; c < 2; ++c) {
        ChannelState &ch = ch_[c];
        const int k = 2 * c;
        const int g = Kf1 + 4 * c;
        const double ref =
            p_[ReferenceGain1 + k] * p_[ReferenceInput1 + c] + p_[ReferenceGain1 + k + 1];
        double u = p_[g] * ref;
        if (control_ & (1u << c)) {
            const double e = ref - meas[c];
            const double lim = std::fabs(p_[SumError1 + c]);
            const double sum = ch.sum + e;
            ch.sum = sum > lim ? lim : sum < -lim ? -lim : sum;
            ch.d = p_[DerivA1] * ch.d + p_[DerivB0] * e + p_[DerivB1] * ch.ePrev;
            ch.ePrev = e;
            u += p_[g + 1] * e + p_[g + 2] * ch.sum + p_[g + 3] * ch.d;
        } else {
            // Open loop: feedforward only, and the feedback terms start afresh on closing.
            ch.sum = ch.d = ch.ePrev = 0;
        }

        double *n = ch.n; // x1..x4 at n[0..3], y1..y4 at n[4..7]
        const double y = p_[NotchB0] * u + p_[NotchB0 + 1] * n[0] + p_[NotchB0 + 2] * n[1] +
                         p_[NotchB0 + 3] * n[2] + p_[NotchB0 + 4] * n[3] + p_[NotchA1] * n[4] +
                         p_[NotchA1 + 1] * n[5] + p_[NotchA1 + 2] * n[6] + p_[NotchA1 + 3] * n[7];
        n[3] = n[2];
        n[2] = n[1];
        n[1] = n[0];
        n[0] = u;
        n[7] = n[6];
        n[6] = n[5];
        n[5] = n[4];
        n[4] = y;

        double lim = y > p_[MaxControl] ? p_[MaxControl] : y;
        lim = lim < p_[MinControl] ? p_[MinControl] : lim;
        const double output = p_[OutputGain1 + k] * lim + p_[OutputGain1 + k + 1];
        out[c].dac = Saturate16(output);

        // Zero-order hold: the DAC output drives the plant until the next conversion.
        double volts =
            (exact_ && output == output ? Clamp16(output) : out[c].dac) * (1.0 / DacCodesPerVolt);
        if (const int d = plantCfg_.delaySamples; d > 0) {
            // The plant sees the volts applied d steps ago.
            DelayLine &line = delay_[c];
            const double now = volts;
            volts = line.volts[line.at];
            line.volts[line.at] = now;
            line.at = line.at + 1 == d ? 0 : line.at + 1;
        }
        PlantState &pl = plant_[c];
        const double y0 = pl.y;
        pl.y = ad_[0][0] * y0 + ad_[0][1] * pl.v + bd_[0] * volts;
        pl.v = ad_[1][0] * y0 + ad_[1][1] * pl.v + bd_[1] * volts;
    }
    return out;
}

} // namespace quorlan_model
