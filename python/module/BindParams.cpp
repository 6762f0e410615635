// _ParamSet: a parameter set as the console's fields hold it, read by the console's rules.
#include "Bindings.h"

#include "params/NumberRules.h"
#include "params/RowRules.h"

namespace tornavex::python {

namespace {


// Numbers and names both end up as text for FindRow, so 3 and "3" find the same row. Python's bool
// is a kind of int, so it is excluded by hand; otherwise True would mean row 1. It then fails the
// cast to a string. The unused set lets this be bound as a method.
int Row(const ParamSet &, const py::object &key) {
    const std::string text = py::isinstance<py::int_>(key) && !py::isinstance<py::bool_>(key)
                                 ? std::to_string(key.cast<long long>())
                                 : key.cast<std::string>();
    if (const auto row = FindRow(Q(text)))
        return *row;
    throw py::key_error("no row \"" + text + "\" (a number from 0 to 55 or a row's name)");
}

// The text is tried before it is applied, so a refused one leaves the row's text and word as they
// were. The caller must have checked the row number, which indexes RegTable in the message.
void SetText(ParamSet &set, int row, const std::string &text) {
    const QString q = Q(text);
    if (!ReadRowText(row, q, Dot))
        throw ModuleError(ModuleError::Kind::Input,
                          QStringLiteral("row %1 \"%2\" \"%3\": %4")
                              .arg(row)
                              .arg(QLatin1String(RegTable[size_t(row)].Name), q,
                                   CheckRowText(row, q, Dot).Why()));
    ApplyRowText(set, row, q);
}

// Builds a new list at each call, so changing it in Python does not change the set.
py::list Words(ParamSet &set) {
    py::list words;
    for (uint32_t word : set.words)
        words.append(word);
    return words;
}

} // namespace

// SharedSet is the holder type, which lets Python and a Board own one and the same set.
void RegisterParams(py::module_ &m) {
    py::class_<ParamSet, SharedSet>(m, "_ParamSet")
        .def(py::init([] { return std::make_shared<ParamSet>(DefaultParamSet(Dot)); }))
        .def_static("names",
                    [] {
                        py::list names;
                        for (const TRegEntry &entry : RegTable)
                            names.append(entry.Name);
                        return names;
                    })
        .def("row", &Row)
        .def("text", [](ParamSet &set, int row) { return S(set.texts.at(size_t(row))); })
        .def("word", [](ParamSet &set, int row) { return set.words.at(size_t(row)); })
        .def("set_text",
             [](ParamSet &set, int row, const std::string &text) {
                 // SetText needs a row within the table, so the range is checked here and a bad
                 // number becomes an IndexError.
                 if (row < 0 || row >= RegCount)
                     throw py::index_error("row " + std::to_string(row));
                 SetText(set, row, text);
             })
        .def("words", &Words)
        .def_property(
            "rate", [](ParamSet &set) { return S(set.rate); },
            [](ParamSet &set, const std::string &text) {
                // Only the form of the number is checked. The text is stored as given, and whether
                // the rate can be used is decided by the calls that use it.
                if (const Outcome read = CheckDecimal(Q(text), Dot); !read)
                    throw ModuleError(ModuleError::Kind::Input,
                                      QStringLiteral("rate \"%1\": %2").arg(Q(text), read.Why()));
                set.rate = Q(text);
            })
        .def_property(
            "start", [](ParamSet &set) { return S(set.start); },
            [](ParamSet &set, const std::string &text) {
                // As with the rate, the text is kept as typed once it reads as hex.
                if (const Outcome read = CheckHex(Q(text)); !read)
                    throw ModuleError(ModuleError::Kind::Input,
                                      QStringLiteral("start \"%1\": %2").arg(Q(text), read.Why()));
                set.start = Q(text);
            })
        .def("load",
             [](ParamSet &set, const std::string &path) {
                 // The file is read into a set of its own, so a file that fails leaves the current
                 // set whole.
                 const Result<ParamSet> load = ReadParamFile(Q(path), Dot);
                 if (!load)
                     throw ModuleError(ModuleError::Kind::Input,
                                       OpenFailureText(Q(path), load.Why()));
                 // Assigned into the existing object, not swapped for another, so a board that
                 // shares this set sees the loaded values.
                 set = *load;
             })
        .def("save",
             [](ParamSet &set, const std::string &path) {
                 // A save that fails is a File error, while a load that fails counts as bad input.
                 if (const Outcome saved = SaveParamFile(Q(path), set); !saved)
                     throw ModuleError(ModuleError::Kind::File,
                                       SaveFailureText(Q(path), saved.Why()));
             })
        .def("copy", [](ParamSet &set) { return std::make_shared<ParamSet>(set); })
        .def("assign", [](ParamSet &set, const ParamSet &other) { set = other; })
        .def("equals", [](ParamSet &set, const ParamSet &other) { return set == other; })
        .def("differing", [](ParamSet &set, const ParamSet &other) {
            // Holds row names only, so a difference in the rate or start text has to be found with
            // equals.
            py::list names;
            for (int row : DifferingRows(set, other))
                names.append(RegTable[size_t(row)].Name);
            return names;
        });
}

} // namespace tornavex::python
