// identify, tune and plant files: nothing here sends anything to a board.
#include "Bindings.h"

#include "params/RowRules.h"
#include "steps/RecordingEdges.h"
#include "tuning/PlantIdentify.h"
#include "tuning/Tuner.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <bit>
#include <chrono>
#include <cmath>

namespace tornavex::python {

namespace {



// The text is UTF-8, which pybind11 turns into a Python str; plants and identifications cross to
// Python as such text, not as bound types.
std::string JsonText(const QJsonObject &json) {
    return QJsonDocument(json).toJson(QJsonDocument::Compact).toStdString();
}

// Text that is not JSON raises nothing in the parser: fromJson gives a null document, object()
// then gives an empty object, and it is left to PlantFromJson to say whether that holds a plant.
IdentifiedPlant PlantOf(const std::string &json) {
    const Result<IdentifiedPlant> load =
        PlantFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(json)).object());
    if (!load)
        throw Input(QStringLiteral("plant: %1").arg(load.Why()));
    return *load;
}

// Python counts the channels 1 and 2, the library 0 and 1. Callers check first and subtract one
// afterwards, so no index but 0 or 1 goes further.
void CheckChannel(int channel) {
    if (channel != 1 && channel != 2)
        throw Input(QStringLiteral("channel %1: neither 1 nor 2").arg(channel));
}

// The plant file's object, with what identification says beside it.
std::string Identify(const std::string &path, int channel) {
    CheckChannel(channel);
    // Both results are declared outside the block because they must outlive it: reading and
    // fitting need no interpreter lock, while building the answer and raising errors come after
    // the lock is held again.
    std::optional<tornavex::Result<StepEdges>> read;
    Identification id;
    {
        py::gil_scoped_release release;
        read = ReadRecordingEdges(Q(path), channel - 1);
        if (*read)
            id = IdentifyPlant(**read);
    }
    // The failed read has to be reported first, since in that case IdentifyPlant did not run and
    // id.problem was not filled.
    if (!*read)
        throw Input(read->Why());
    if (!id.plant)
        throw Input(id.problem);
    QJsonArray used, left;
    for (int e : id.edgesUsed)
        used.append(e);
    for (const LeftOutEdge &e : id.edgesLeftOut)
        left.append(QJsonObject{{QStringLiteral("edge"), e.edge}, {QStringLiteral("why"), e.why}});
    // The channel goes back to counting from 1. delayInterval is an array of low and high, or JSON
    // null where there is no interval, so the key is there either way.
    return JsonText(QJsonObject{
        {QStringLiteral("plant"), PlantJson(*id.plant)},
        {QStringLiteral("channel"), (*read)->channel + 1},
        {QStringLiteral("edgesUsed"), used},
        {QStringLiteral("edgesLeftOut"), left},
        {QStringLiteral("delayInterval"),
         id.delayInterval ? QJsonValue(QJsonArray{id.delayInterval->low, id.delayInterval->high})
                          : QJsonValue()},
        {QStringLiteral("staticNote"), id.staticNote},
        {QStringLiteral("poorFit"), PoorFitText(*id.plant)}});
}

std::string ReadPlant(const std::string &path) {
    const Result<IdentifiedPlant> load = ReadPlantFile(Q(path));
    if (!load)
        throw Input(
            QStringLiteral("cannot use the plant file \"%1\": %2").arg(Q(path), load.Why()));
    return JsonText(PlantJson(*load));
}

// PlantOf runs before SavePlantFile, so text that holds no usable plant raises an input error
// before the path is touched; a failed write is a File error instead.
void SavePlant(const std::string &path, const std::string &json) {
    if (const Outcome saved = SavePlantFile(Q(path), PlantOf(json)); !saved)
        throw ModuleError(ModuleError::Kind::File,
                          QStringLiteral("%1 cannot be written: %2").arg(Q(path), saved.Why()));
}

std::string PoorFit(const std::string &json) {
    return S(PoorFitText(PlantOf(json)));
}

// The range test is negated so that NaN, for which both comparisons are false, is refused too.
// Both ends are allowed: a phase margin of 90 passes, 90.5 does not.
double Target(const char *name, double value, double lo, double hi) {
    if (!(value >= lo && value <= hi))
        throw Input(QStringLiteral("%1 %2: not a number from %3 to %4")
                        .arg(QLatin1String(name))
                        .arg(value)
                        .arg(lo)
                        .arg(hi));
    return value;
}

// The gains found are written into a copy, so the caller's set keeps its own rows and rate.
SharedSet Tune(const std::string &plantJson, const ParamSet &set, int channel, double rate,
               double phaseMargin, double gainMargin, double overshoot, bool tuneKf,
               bool acceptPoorFit) {
    CheckChannel(channel);
    CheckRate(rate);
    const IdentifiedPlant identified = PlantOf(plantJson);
    if (const QString poor = PoorFitText(identified); !poor.isEmpty() && !acceptPoorFit)
        throw Input(QStringLiteral("%1: the twin does not explain its edges (accept_poor_fit=True "
                                   "to tune with it anyway)")
                        .arg(poor));
    TuneTargets targets;
    targets.phaseMarginDeg = Target("phase_margin", phaseMargin, 0, 90);
    targets.gainMarginDb = Target("gain_margin", gainMargin, 0, 60);
    targets.overshootPct = Target("overshoot", overshoot, 0, 100);
    targets.tuneKf = tuneKf;
    const int c = channel - 1;
    std::optional<TuneResult> result;
    bool interrupted = false;
    {
        py::gil_scoped_release release;
        // Ctrl+C is looked for a few times a second, not at every evaluation.
        auto lastCheck = std::chrono::steady_clock::now();
        result = TuneChannel(set.words, c, TwinPlant(identified), rate, targets, [&] {
            const auto now = std::chrono::steady_clock::now();
            // Returning false lets the search go on. With evaluations 30 ms apart, those at 30, 60
            // and 90 ms return here, and the one at 120 ms looks for a signal and restarts the
            // wait.
            if (now - lastCheck < std::chrono::milliseconds(100))
                return false;
            lastCheck = now;
            interrupted = SignalPending();
            return interrupted;
        });
    }
    // Tested before the result, or Ctrl+C would be reported as a cancelled tuning.
    // error_already_set takes over the pending Python exception, so it must be thrown with the
    // lock held, outside the block above.
    if (interrupted)
        throw py::error_already_set();
    if (!result)
        throw ModuleError(ModuleError::Kind::Tune, QStringLiteral("tuning was cancelled"));
    if (!result->found)
        throw ModuleError(ModuleError::Kind::Tune,
                          result->optimised.settles
                              ? QStringLiteral("no set found that meets the targets")
                              : QStringLiteral("no stable set found that settles"));
    auto tuned = std::make_shared<ParamSet>(set);
    const ParamWords words = WithGains(tuned->words, c, result->optimised.gains);
    // Each channel has four neighbouring gain rows: c = 0 covers Kf1 to Kf1 + 3, c = 1 covers Kf1
    // + 4 to Kf1 + 7.
    const int first = quorlan_model::Kf1 + 4 * c;
    // Rows whose words stay keep their texts, as tornavex-cli tune writes them.
    for (int row = first; row < first + 4; ++row)
        if (words[size_t(row)] != tuned->words[size_t(row)])
            ApplyRowText(*tuned, row,
                         GainText(double(std::bit_cast<float>(words[size_t(row)])), Dot));
    // The gains were searched for at this rate, so the returned set carries it in place of the one
    // it was copied with.
    tuned->rate = RateText(rate);
    return tuned;
}

} // namespace

// The functions are bound without argument names or defaults, so the Python side passes every
// argument by position.
void RegisterAnalysis(py::module_ &m) {
    m.def("identify", &Identify);
    m.def("read_plant", &ReadPlant);
    m.def("save_plant", &SavePlant);
    m.def("poor_fit", &PoorFit);
    m.def("tune", &Tune);
}

} // namespace tornavex::python
