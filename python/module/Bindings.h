// The parts of the module's binding shared between its files. pybind11 (and so Python.h)
// comes before any Qt header: Qt's "slots" macro would break Python's own headers.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "BoardHandle.h"
#include "CodeArray.h"
#include "analysis/Spectrum.h"
#include "params/ParamFile.h"

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tornavex::python {

namespace py = pybind11;

inline QString Q(const std::string &s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString &s) {
    return s.toStdString();
}

// Scripts write decimals with a point, whatever the machine's locale.
inline const QString Dot = QStringLiteral(".");

// What a script passed and can't be used: Python's ValueError.
inline ModuleError Input(const QString &message) {
    return {ModuleError::Kind::Input, message};
}

// Whether Ctrl+C came, asked with the interpreter's lock taken for a moment. The
// KeyboardInterrupt is left set, for the caller to raise once it holds the lock again.
bool SignalPending();

// The parameter set a Params object and a Board share.
using SharedSet = std::shared_ptr<ParamSet>;

// Raises a Python warning; an error when warnings are errors.
void Warn(const QString &message);

// The board behind a _Board object, and its parameter set.
BoardHandle &HandleOf(py::handle board);
SharedSet ParamsOf(py::handle board);

// The shortest text that reads back as the very double.
QString RateText(double rate);

// A band's limits in hertz, and the spectrum of one channel (1 or 2) of (n, 2) codes with
// the levels, band RMS and spurs spectrum() gives; an input error when it can't be had.
using SpectrumBand = std::pair<double, double>;
SpectrumSettings Settings(double rateHz, int64_t segment, const std::string &window);
py::dict CodesSpectrum(const int32_t *codes, uint64_t samples, int channel, const RunInfo &run,
                       const SpectrumSettings &settings, bool volts,
                       const std::vector<SpectrumBand> &bands);

void RegisterErrors(py::module_ &m);
void RegisterParams(py::module_ &m);
void RegisterBoard(py::module_ &m);
void RegisterAnalysis(py::module_ &m);
void RegisterLimits(py::module_ &m);
void RegisterSpectrum(py::module_ &m);

} // namespace tornavex::python
