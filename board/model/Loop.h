// The board's two-channel control loop and the plant it drives: one Step() per A/D
// conversion. Pure arithmetic, no clock, no locking and no C symbols: the simulated board
// owns the timing, and the console runs the same steps offline.
#pragma once

#include <array>
#include <cstdint>

namespace quorlan_model {

// Converter scales of the board's hardware; the default conversion parameters match them.
inline constexpr double AdcVoltsPerCode = 0.0003125; // 16-bit ADC, +-10.24 V
inline constexpr double DacCodesPerVolt = 3276.75;   // 16-bit DAC, +-10 V

// A second-order plant per channel: K w^2 / (s^2 + 2 zeta w s + w^2), volts in, volts out.
struct Plant {
    double gain = 0.5;              // DC gain, V/V
    double resonanceHz = 500'000.0; // undamped natural frequency
    double damping = 0.05;          // zeta, 0 < zeta < 1
    int delaySamples = 0;           // whole samples of transport delay before the plant
};

// The longest transport delay the model takes.
inline constexpr int MaxDelaySamples = 20;

struct ChannelOut {
    int16_t adc; // sensor code converted at this step
    int16_t dac; // output code applied from this step to the next
};

// The 56 parameter rows as the loop uses them.
enum Row : int {
    ControlCommand = 0,
    SensorGain1 = 1, // Gain2/Offset2 follow at +2
    SensorOffset1 = 2,
    ReferenceInput1 = 5,
    ReferenceGain1 = 7, // Offset at +1, channel 2 at +2
    SensorA1 = 11,
    SensorA2,
    SensorB0,
    SensorB1,
    SensorB2,
    Linear1A0 = 16, // channel 2 at +4
    RotA11 = 24,
    RotA12,
    RotA21,
    RotA22,
    Kf1 = 28, // Kp, Ki, Kd follow; channel 2 at +4
    SumError1 = 36,
    DerivA1 = 38,
    DerivB0,
    DerivB1,
    NotchA1 = 41, // a1..a4, then b0..b4
    NotchB0 = 45,
    OutputGain1 = 50, // Offset at +1, channel 2 at +2
    MaxControl = 54,
    MinControl = 55,
    RowCount = 56,
};

class Loop {
public:
    Loop(const Plant &plant, double noiseVolts, uint64_t seed);

    // Every row starts at zero; the board loads its power-on words through SetParam.
    void SetParam(int row, uint32_t word);
    // Re-discretises the plant exactly (zero-order hold) for one step of 1/hz seconds.
    void SetRate(double hz);
    // Zero state, noise generator back to its seed; parameters and rate are kept.
    void Reset();
    // The loop as the board's converters behave on average under sensor noise of a few
    // codes: the controller and the plant see unrounded values (still within range). The
    // codes returned stay rounded. For fitting a plant to noisy measurements.
    void SetExactConverters(bool exact) { exact_ = exact; }
    // A sine of `volts` amplitude and `hz` added at both plants' outputs, as mains pickup on
    // the sensor wiring would be; 0 volts (the default) adds nothing. Its phase runs on
    // across rate changes and starts at 0 on Reset.
    void SetHum(double hz, double volts);

    std::array<ChannelOut, 2> Step();

    // Noise-free plant output in volts, for tests that look past the converters.
    double PlantOutput(int channel) const { return plant_[channel].y; }

private:
    struct PlantState {
        double y = 0, v = 0; // output and velocity / w
    };
    // The DAC volts of the last MaxDelaySamples steps, newest at `at`.
    struct DelayLine {
        double volts[MaxDelaySamples] = {};
        int at = 0;
    };
    struct ChannelState {
        double s1 = 0, s2 = 0, f1 = 0, f2 = 0; // sensor filter
        double sum = 0, d = 0, ePrev = 0;      // PID
        double n[8] = {};                      // notch: x[n-1..n-4], y[n-1..n-4]
    };

    double Noise();
    double Hum();

    Plant plantCfg_;
    double noise_;
    uint64_t seed_;
    uint64_t rng_;
    uint32_t control_ = 0;
    bool exact_ = false;
    double rateHz_ = 1000;
    double humHz_ = 0, humVolts_ = 0;
    double humPhase_ = 0, humStep_ = 0; // in cycles
    std::array<double, RowCount> p_{};
    double ad_[2][2] = {{1, 0}, {0, 1}};
    double bd_[2] = {0, 0};
    PlantState plant_[2];
    DelayLine delay_[2];
    ChannelState ch_[2];
};

} // namespace quorlan_model
