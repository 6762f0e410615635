// run_limits: a bench run by a limits file, judged and kept as tornavex-cli test --limits
// keeps it.
#include "Bindings.h"

#include "params/NumberRules.h"
#include "testrecords/RecordKeeping.h"
#include "verdict/BenchRun.h"
#include "verdict/TestRecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>
#include <thread>

namespace tornavex::python {

namespace {


// The set's own rate, as a script may send it.
double SetRate(const ParamSet &set) {
    const auto value = ReadDecimal(set.rate, QStringLiteral("."));
    double rate = 0;
    try {
        rate = value ? RateToDouble(*value) : 0;
    } catch (const std::overflow_error &) {
        rate = 0;
    }
    if (!value || !std::isfinite(rate) || !(rate > 0))
        throw Input(QStringLiteral("the parameters' rate \"%1\" is not a finite positive number "
                                   "of hertz")
                        .arg(set.rate));
    return rate;
}

py::dict RunLimits(py::object board, const std::string &limitsPath, const std::string &serial,
                   std::optional<std::string> operatorName, std::optional<std::string> records,
                   std::optional<double> rate) {
    BoardHandle &handle = HandleOf(board);
    const ParamSet set = *ParamsOf(board);
    const QString serialText = Q(serial).trimmed();
    if (serialText.isEmpty())
        throw Input(QStringLiteral("serial: the serial number is empty"));
    const double rateHz = rate ? *rate : SetRate(set);
    CheckRate(rateHz);
    const QString path = Q(limitsPath);
    Result<LimitsFile> load = ReadLimitsFile(path);
    if (!load)
        throw Input(LimitsFailureText(path, load.Why()));
    // A board opened from Python reads its samples as the console's default format.
    tornavex::Result<std::optional<ReferenceCodes>> checked =
        CheckBenchRun(*load, rateHz, SampleFormat::Signed16x2);
    if (!checked)
        throw Input(checked.Why());
    std::optional<ReferenceCodes> reference = std::move(checked).Value();
    BenchRequest request;
    request.limits = &*load;
    request.reference = &reference;
    request.set = set;
    request.rateHz = rateHz;
    request.start = ReadHex(set.start).value_or(0);
    BenchResult result;
    {
        py::gil_scoped_release release;
        result = handle.Bench(request, &SignalPending);
    }
    if (result.interrupted)
        throw py::error_already_set();

    RecordInputs in;
    in.serial = serialText;
    in.operatorName = operatorName ? Q(*operatorName) : LoginName();
    in.board = handle.Entry().text;
    in.deviceId = handle.Entry().id;
    in.started = result.started;
    in.ended = result.ended;
    in.rateHz = rateHz;
    in.startCommand = request.start;
    in.params = set;
    in.limits = load->json;
    in.measures = result.measures;
    in.recordingPath = result.recordingPath;
    const QJsonObject record = MakeTestRecord(in);
    KeepResult kept;
    {
        py::gil_scoped_release release;
        // On a thread of its own: in a process with a Qt application object (a PyQt6 window)
        // the store would keep its connection for that object's thread, to be torn down after
        // Qt SQL's own at the interpreter's exit.
        const QString connection = RecordsConnection(records ? Q(*records) : QString());
        std::thread keeper([&] { kept = KeepRecord(record, connection); });
        keeper.join();
    }
    QJsonArray measures;
    for (const MeasureResult &r : result.measures)
        measures.append(MeasureJson(r));
    py::dict out;
    out["verdict"] = S(VerdictText(RunVerdict(result.measures)));
    out["measures"] = QJsonDocument(measures).toJson(QJsonDocument::Compact).toStdString();
    out["record"] = QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
    out["kept"] = kept.keptLocally;
    out["kept_message"] = S(kept.message);
    out["failure"] = result.failure ? py::object(py::str(S(*result.failure))) : py::none();
    return out;
}

} // namespace

void RegisterLimits(py::module_ &m) {
    m.def("run_limits", &RunLimits);
}

} // namespace tornavex::python
