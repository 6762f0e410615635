// The twin's noise: each channel's code density predicted from the words in force, the
// rate, a plant and the sensor noise (docs/spectrum.md). The sensor noise and the ADC's
// rounding enter at the sensor and leave through the closed loop's sensitivity; the DAC's
// rounding enters at the plant's input. Window-free, QtCore only.
#pragma once

#include "analysis/Spectrum.h"
#include "model/Loop.h"
#include "params/ParamWords.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

namespace tornavex {

struct NoiseModel {
    ParamWords words{};
    double rateHz = 0;
    quorlan_model::Plant plant;
    // Where the plant came from, for people: "identified, plant.json" or "the simulated
    // board's settings".
    QString plantSource;
    double sensorNoiseVolts = 0; // RMS at the sensor
};

// The density of the ADC's rounding alone, 1/12 code^2 spread over 0 .. rate/2.
double QuantisationFloorPsd(double rateHz);

struct NoisePrediction {
    std::vector<double> psd; // codes^2/Hz at each frequency asked for
    QString problem;         // why there is none: an unstable loop, no rate
};

// One channel's (0 or 1) one-sided code density at each of `hz`.
NoisePrediction PredictNoise(const NoiseModel &model, int channel, std::span<const double> hz);
// At a spectrum's bins.
NoisePrediction PredictNoise(const NoiseModel &model, int channel, const Spectrum &spectrum);

// The sensor noise, volts RMS, that makes the prediction meet the measurement: the median
// over the bins of measured / predicted shape, so spurs and a few odd bands leave it be.
// None when the loop gives no prediction.
std::optional<double> EstimateSensorNoise(const Spectrum &measured, const NoiseModel &model,
                                          int channel);

// A band where the measurement stands above the prediction by more than its averages'
// spread allows, and by 3 dB at least.
struct ModelExcess {
    double fromHz = 0, toHz = 0;
    double db = 0; // measured over predicted power in the band
};

// Sixth-octave bands from above the lowest bins to rate/2, neighbours joined.
std::vector<ModelExcess> ExcessOverModel(const Spectrum &measured,
                                         std::span<const double> predictedPsd);

// "ch1 15–40 Hz: 9 dB above the model".
QString ExcessText(int channel, const ModelExcess &excess);

} // namespace tornavex
