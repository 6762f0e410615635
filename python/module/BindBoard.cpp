// _Board: one board, its parameter set, its poll thread and what it read. Every call that
// waits on the board or its thread lets go of the interpreter's lock while it does.
#include "Bindings.h"

#include "analysis/Measurements.h"
#include "model/ModelSettings.h"
#include "params/NumberRules.h"
#include "params/RowRules.h"
#include "steps/EdgePrediction.h"
#include "steps/StepPlan.h"
#include "tuning/PlantFile.h"

#include <QJsonDocument>

#include <bit>
#include <charconv>
#include <cmath>

namespace tornavex::python {

namespace {


// What a Python _Board object owns. The handle does the work on the board, while params holds the
// fields that test, apply and start_recording send or store. Editing params changes nothing on the
// board until one of those calls copies it.
struct Board {
    std::unique_ptr<BoardHandle> handle;
    // Shared with Python: the params property hands out this same object, so edits made there are
    // seen by the next call here, and a script may keep the set after the board object is gone.
    SharedSet params = std::make_shared<ParamSet>(DefaultParamSet(Dot));
};


// Listing happens without the lock, and the index is checked against that same fresh list, whose
// entry then goes to the handle. With two boards listed, 0 and 1 are accepted; with none, every
// index is refused with a message of its own.
std::unique_ptr<Board> Open(int64_t index) {
    QList<BoardEntry> listed;
    {
        py::gil_scoped_release release;
        listed = ListBoards();
    }
    if (index < 0 || index >= listed.size())
        throw Input(listed.isEmpty()
                        ? QStringLiteral("board %1: the board library lists no board").arg(index)
                        : QStringLiteral("board %1: the board library lists boards 0 to %2")
                              .arg(index)
                              .arg(listed.size() - 1));
    auto board = std::make_unique<Board>();
    board->handle = std::make_unique<BoardHandle>(index, listed[index]);
    return board;
}

// Both arguments are checked before the set is touched, so a refused rate or start leaves its
// fields as they were.
void Test(Board &board, double rate, std::optional<int64_t> start) {
    CheckRate(rate);
    ParamSet &set = *board.params;
    uint32_t command = 0;
    if (start) {
        // The command arrives as 64 bits so that a value out of range can be refused by name
        // instead of being cut: 4294967295 is accepted, 4294967296 and -1 are not.
        if (*start < 0 || *start > int64_t{UINT32_MAX})
            throw Input(QStringLiteral("start %1: not a 32-bit command").arg(*start));
        command = uint32_t(*start);
    } else {
        // Without a start argument the set's own start text is used, and text that does not read
        // as hex counts as command 0.
        command = ReadHex(set.start).value_or(0);
    }
    // The set says what the board runs, as the console's fields do after a Test.
    set.rate = RateText(rate);
    set.start = HexText(command);
    // Copied while the lock is still held. Once it is released, another Python thread may edit the
    // same set, and the board must get the words as they stood at the call.
    const ParamWords words = set.words;
    py::gil_scoped_release release;
    board.handle->Test(words, rate, command);
}

// Shared by read, volts and spectrum, so the limits, the Ctrl+C handling and the warning about
// dropped samples are the same for all three. With neither samples nor seconds given, both go to
// the handle as empty.
ReadResult Read(Board &board, std::optional<int64_t> samples, std::optional<double> seconds) {
    if (samples && seconds)
        throw Input(QStringLiteral("read takes samples or seconds, not both"));
    // The sign is tested first because a negative count would turn into a huge one in the unsigned
    // comparison. Zero is a valid count, and so is DefaultKeptSamples itself.
    if (samples && (*samples < 0 || uint64_t(*samples) > DefaultKeptSamples))
        throw Input(QStringLiteral("samples %1: not a count of samples from 0 to %2 (the most "
                                   "that wait for one read)")
                        .arg(*samples)
                        .arg(DefaultKeptSamples));
    // Zero, negative, infinite and NaN durations are refused here, and so is anything above 1e7
    // seconds.
    if (seconds && (!std::isfinite(*seconds) || !(*seconds > 0) || *seconds > 1e7))
        throw Input(QStringLiteral("seconds %1: not a number of seconds above 0 and at most 1e7")
                        .arg(*seconds));
    ReadResult result;
    {
        py::gil_scoped_release release;
        // SignalPending is handed in so that a long wait can be ended by Ctrl+C; the handle then
        // reports interrupted instead of raising, as no Python error may be thrown while the lock
        // is released.
        result =
            board.handle->Read(samples ? std::optional<uint64_t>(uint64_t(*samples)) : std::nullopt,
                               seconds, &SignalPending);
    }
    if (result.interrupted)
        throw py::error_already_set();
    // Dropped samples give a warning, not an error, since the samples that were read are still
    // good to return. The message names the first missing sample so that a script can place the
    // gap.
    if (result.dropped > 0)
        Warn(QStringLiteral("%1 samples from sample %2 on were polled while more than %3 waited "
                            "unread, and are not in this read (a recording has them)")
                 .arg(result.dropped)
                 .arg(result.droppedFrom)
                 .arg(DefaultKeptSamples));
    return result;
}

// Gives an array of n rows and 2 columns, one column for each channel.
py::array Volts(Board &board, std::optional<int64_t> samples, std::optional<double> seconds) {
    ReadResult result = Read(board, samples, seconds);
    // The scales come from the run stored in the result, not from the board's present state, so
    // the volts match the run the samples belong to.
    const ChannelScale scale[2] = {VoltScale(result.run, 0), VoltScale(result.run, 1)};
    const auto n = static_cast<py::ssize_t>(result.codes.Size());
    py::array_t<double> volts(std::vector<py::ssize_t>{n, 2});
    double *out = volts.mutable_data();
    const int32_t *codes = result.codes.Data();
    // Codes lie interleaved, channel 1 then channel 2, and Size() counts pairs, hence 2 * n
    // values. The lowest bit of i picks the channel: i = 5 is row 2, column 1, and takes the scale
    // of channel 2.
    for (py::ssize_t i = 0; i < 2 * n; ++i)
        out[i] = scale[i & 1](double(codes[i]));
    return volts;
}

// The samples a read gives, and their spectrum at the rate they were read at.
py::dict BoardSpectrum(Board &board, std::optional<int64_t> samples, std::optional<double> seconds,
                       int channel, int64_t segment, const std::string &window, bool volts,
                       const std::vector<SpectrumBand> &bands) {
    // The channel and the rate are checked ahead of the read, so a call refused for either takes
    // no samples from those waiting.
    if (channel != 1 && channel != 2)
        throw Input(QStringLiteral("channel %1: neither 1 nor 2").arg(channel));
    const std::optional<double> rate = board.handle->Rate();
    if (!rate)
        throw ModuleError(ModuleError::Kind::Board,
                          QStringLiteral("the board runs at no rate a Test set"));
    const SpectrumSettings settings = Settings(*rate, segment, window);
    ReadResult result = Read(board, samples, seconds);
    return CodesSpectrum(result.codes.Data(), result.codes.Size(), channel, result.run, settings,
                         volts, bands);
}

// Python gets None both for a missing value and for one that is infinite or NaN, so a script has
// one case to test for.
py::object Optional(const std::optional<double> &v) {
    return v && std::isfinite(*v) ? py::object(py::float_(*v)) : py::object(py::none());
}

// Used for measured and predicted edges alike, so the two dictionaries have the same keys and can
// be compared one by one.
py::dict Measures(const EdgeMeasures &m, bool rising) {
    py::dict d;
    d["direction"] = rising ? "rising" : "falling";
    d["step"] = m.step;
    d["from_code"] = m.from;
    d["to_code"] = m.to;
    // Delay, rise, overshoot and settling only mean something for a step. When step is false they
    // are None even if the measures hold numbers, while from_code, to_code and final are given
    // regardless.
    d["delay_samples"] =
        m.step && m.delaySamples ? py::object(py::int_(*m.delaySamples)) : py::object(py::none());
    d["rise_s"] = m.step ? Optional(m.riseS) : py::none();
    d["overshoot_pct"] = m.step ? Optional(m.overshootPct) : py::none();
    d["settling_s"] = m.step ? Optional(m.settlingS) : py::none();
    d["final"] = m.final;
    return d;
}

// Turns the arguments into a plan, has the handle run it, and returns the pair of edge list and
// failure text. Everything that can be refused is refused before the handle's Step is called.
py::tuple Step(Board &board, int channel, const std::string &low, const std::string &high,
               double dwell, int64_t edges, std::optional<std::string> plantJson) {
    if (channel != 1 && channel != 2)
        throw Input(QStringLiteral("channel %1: neither 1 nor 2").arg(channel));
    StepPlan plan;
    plan.channel = channel - 1;
    const int row = ReferenceRow(plan.channel);
    // Levels are read by the rules of the channel's reference row, so they accept the same texts
    // as that row in a parameter set. ReadRowText only says that a text fails; CheckRowText is
    // asked again for the reason.
    const auto level = [&](const char *name, const std::string &text) {
        const auto word = ReadRowText(row, Q(text), Dot);
        if (!word)
            throw Input(QStringLiteral("%1 \"%2\" as row %3 \"%4\": %5")
                            .arg(QLatin1String(name), Q(text))
                            .arg(row)
                            .arg(QLatin1String(RegTable[size_t(row)].Name),
                                 CheckRowText(row, Q(text), Dot).Why()));
        return *word;
    };
    plan.lowWord = level("low", low);
    plan.highWord = level("high", high);
    plan.dwellSeconds = dwell;
    // Compared as 64 bits before the cast to int, so a huge count is refused and cannot wrap round
    // to a small valid one.
    if (edges < 1 || edges > MaxStepEdges)
        throw Input(QStringLiteral("edges %1: not 1 to %2").arg(edges).arg(MaxStepEdges));
    plan.edges = int(edges);
    // Run once the plan is complete, because it judges the plan as a whole against the board's
    // current rate, which may be absent.
    if (const Outcome fit = CheckStepPlan(plan, board.handle->Rate()); !fit)
        throw Input(fit.Why());
    quorlan_model::ModelSettings model = quorlan_model::ModelSettingsFromEnvironment();
    // The twin predicts with the plant given, or else the simulated boards' own.
    if (plantJson) {
        const Result<IdentifiedPlant> load =
            PlantFromJson(QJsonDocument::fromJson(QByteArray::fromStdString(*plantJson)).object());
        if (!load)
            throw Input(QStringLiteral("plant: %1").arg(load.Why()));
        // Replaces just the plant; the other model settings stay as the environment gave them.
        model.plant = TwinPlant(*load);
    }
    StepResult result;
    {
        py::gil_scoped_release release;
        result = board.handle->Step(plan, model, &SignalPending);
    }
    if (result.interrupted)
        throw py::error_already_set();
    py::list list;
    for (const EdgeResult &e : result.edges) {
        py::dict d = Measures(e.measured, e.rising);
        d["edge"] = e.edge;
        d["index"] = e.index;
        // index_last is never below index: with index 1200 and indexLast 1200 or less it is 1200,
        // with indexLast 1210 it is 1210.
        d["index_last"] = std::max(e.index, e.indexLast);
        d["predicted"] =
            e.predictedKnown ? py::object(Measures(e.predicted, e.rising)) : py::object(py::none());
        list.append(d);
    }
    // A failure is returned beside the edges instead of being raised, so the edges in the result
    // still reach the script. The second item is None when there was none.
    return py::make_tuple(list, result.failure ? py::object(py::str(S(*result.failure)))
                                               : py::object(py::none()));
}

py::list Events(Board &board) {
    std::vector<StreamEvent> events;
    {
        // The events are fetched as plain C++ values without the lock; the Python tuples are built
        // after the block, where the lock is held again.
        py::gil_scoped_release release;
        events = board.handle->Events();
    }
    py::list list;
    for (const StreamEvent &e : events)
        list.append(py::make_tuple(e.sample, e.sampleLast, e.row, S(e.name), e.oldWord, e.newWord,
                                   S(e.text)));
    return list;
}

py::list Apply(Board &board) {
    // A copy for the same reason as in Test: the shared set may change while the lock is released.
    const ParamWords fields = board.params->words;
    std::vector<int> rows;
    {
        py::gil_scoped_release release;
        rows = board.handle->Apply(fields);
    }
    py::list names;
    // The handle answers with row numbers, and the script gets the names of those rows.
    for (int row : rows)
        names.append(RegTable[size_t(row)].Name);
    return names;
}

// The failure text is carried out of the block, since the exception becomes a Python error and is
// raised once the lock is back.
void Close(Board &board) {
    QString failure;
    {
        py::gil_scoped_release release;
        failure = board.handle->Close();
    }
    if (!failure.isEmpty())
        throw ModuleError(ModuleError::Kind::Record, failure);
}

} // namespace

// to_chars writes the shortest text that reads back as the same double, whatever the locale: 1000
// gives "1000", 100000 gives "1e+05". It adds no terminating zero, so the length is taken from the
// end pointer; 64 characters are ample for any double.
QString RateText(double rate) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, rate).ptr;
    return QString::fromLatin1(text, end - text);
}

// The reference is good only while the Python object lives, so the caller must hold on to that
// object. The cast throws when the object is not a _Board.
BoardHandle &HandleOf(py::handle board) {
    return *board.cast<Board &>().handle;
}

// Returns the shared set itself, not a copy; a caller that needs it unchanged over a wait has to
// copy it, as RunLimits does.
SharedSet ParamsOf(py::handle board) {
    return board.cast<Board &>().params;
}

void RegisterBoard(py::module_ &m) {
    py::class_<Board>(m, "_Board")
        .def_property_readonly("index", [](Board &b) { return b.handle->Device(); })
        .def_property_readonly("name", [](Board &b) { return S(b.handle->Entry().name); })
        .def_property_readonly("device_id", [](Board &b) { return b.handle->Entry().id; })
        .def_property_readonly("text", [](Board &b) { return S(b.handle->Entry().text); })
        .def_property_readonly("params", [](Board &b) { return b.params; })
        .def_property_readonly("rate",
                               [](Board &b) {
                                   // The lock can stay released up to the return, because the
                                   // value is plain C++ and pybind11 converts it after the lambda
                                   // has ended.
                                   py::gil_scoped_release release;
                                   return b.handle->Rate();
                               })
        .def_property_readonly("tested",
                               [](Board &b) {
                                   py::gil_scoped_release release;
                                   return b.handle->Tested();
                               })
        .def_property_readonly("closed",
                               [](Board &b) {
                                   py::gil_scoped_release release;
                                   return b.handle->Closed();
                               })
        .def_property_readonly("next_sample",
                               [](Board &b) {
                                   py::gil_scoped_release release;
                                   return b.handle->NextSample();
                               })
        .def_property_readonly("read_index",
                               [](Board &b) {
                                   py::gil_scoped_release release;
                                   return b.handle->ReadIndex();
                               })
        .def_property_readonly("recording",
                               [](Board &b) {
                                   // This one needs an inner block: the Python string is built
                                   // inside the lambda, so the lock must be back before the
                                   // return.
                                   std::optional<QString> path;
                                   {
                                       py::gil_scoped_release release;
                                       path = b.handle->RecordingPath();
                                   }
                                   return path ? py::object(py::str(S(*path)))
                                               : py::object(py::none());
                               })
        .def("test", &Test, py::arg("rate"), py::arg("start") = py::none())
        .def(
            "read",
            [](Board &b, std::optional<int64_t> samples, std::optional<double> seconds) {
                // The array holds raw codes; volts gives the same samples scaled.
                return CodesArray(Read(b, samples, seconds).codes);
            },
            py::arg("samples") = py::none(), py::arg("seconds") = py::none())
        .def("volts", &Volts, py::arg("samples") = py::none(), py::arg("seconds") = py::none())
        .def("spectrum", &BoardSpectrum)
        .def("apply", &Apply)
        .def("events", &Events)
        .def("start_recording",
             [](Board &b, const std::string &path) {
                 // Copied under the lock, so the set passed on with the recording is the one that
                 // stood at the call.
                 const ParamSet set = *b.params;
                 py::gil_scoped_release release;
                 b.handle->StartRecording(Q(path), set);
             })
        .def("stop_recording",
             [](Board &b) {
                 py::gil_scoped_release release;
                 b.handle->StopRecording();
             })
        .def("step", &Step)
        .def("close", &Close);
    m.def("_open", &Open);
}

} // namespace tornavex::python
