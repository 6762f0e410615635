// tornavex._tornavex: the core under Python. The package around it (tornavex/__init__.py)
// gives the public names, types and docstrings.
#include "Bindings.h"

#include "access/Devices.h"

namespace tornavex::python {

namespace {

// Null until RegisterErrors runs. Each then holds a reference that is never released, so the
// translator can use the types for as long as the process lives.
PyObject *ErrorType = nullptr;
PyObject *BoardErrorType = nullptr;
PyObject *RecordErrorType = nullptr;
PyObject *TuneErrorType = nullptr;

// The module gets a reference of its own, through the borrow, and the one Python returned passes
// to the caller. On failure Python's error is already set, and error_already_set carries it on.
PyObject *NewError(py::module_ &m, const char *name, PyObject *base, const char *doc) {
    const std::string qualified = std::string("tornavex.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr)
        throw py::error_already_set();
    m.add_object(name, py::reinterpret_borrow<py::object>(type));
    return type;
}

// The exception with the message and, for the board's, the status it answered with.
void SetError(PyObject *type, const char *message, std::optional<uint32_t> status) {
    // Each of these exceptions gets a status attribute, None when there is none, so a script can
    // read it without testing for it first.
    py::object error = py::reinterpret_borrow<py::object>(type)(message);
    error.attr("status") = status ? py::object(py::int_(*status)) : py::object(py::none());
    PyErr_SetObject(type, error.ptr());
}

} // namespace

// Takes the interpreter's lock itself, because the waits call it with that lock released. It must
// not be called with a board's mutex held.
bool SignalPending() {
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

// Needs the interpreter's lock. Stack level 2 places the warning one Python frame above the one
// that called into the module.
void Warn(const QString &message) {
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.toUtf8().constData(), 2) != 0)
        throw py::error_already_set();
}

void RegisterErrors(py::module_ &m) {
    // Created first, as the three types below take it as their base and a null base would not make
    // them its subclasses.
    ErrorType = NewError(m, "Error", PyExc_Exception, "What tornavex raises beyond ValueError.");
    BoardErrorType = NewError(m, "BoardError", ErrorType,
                              "The board refused or stopped answering; status is what it "
                              "answered with, or None.");
    RecordErrorType = NewError(m, "RecordError", ErrorType,
                               "A recording or a test record that could not be kept whole.");
    TuneErrorType =
        NewError(m, "TuneError", ErrorType, "Tuning found no set that meets the targets.");
    // Bad input and file errors become Python's own ValueError and OSError, so catching
    // tornavex.Error does not catch them. An exception that is not a ModuleError leaves the
    // lambda, and pybind11 offers it to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const ModuleError &e) {
            switch (e.kind) {
            case ModuleError::Kind::Input:
                PyErr_SetString(PyExc_ValueError, e.what());
                return;
            case ModuleError::Kind::File:
                PyErr_SetString(PyExc_OSError, e.what());
                return;
            case ModuleError::Kind::Board:
                SetError(BoardErrorType, e.what(), e.status);
                return;
            case ModuleError::Kind::Record:
                SetError(RecordErrorType, e.what(), std::nullopt);
                return;
            case ModuleError::Kind::Tune:
                SetError(TuneErrorType, e.what(), std::nullopt);
                return;
            }
        }
    });
}

namespace {

// The listing runs without the interpreter's lock, and the Python list is built after it is taken
// back. The index is the place in this listing, counted from 0.
py::list Boards() {
    QList<BoardEntry> listed;
    {
        py::gil_scoped_release release;
        listed = ListBoards();
    }
    py::list boards;
    for (qsizetype k = 0; k < listed.size(); ++k)
        boards.append(py::make_tuple(k, S(listed[k].name), listed[k].id));
    return boards;
}

} // namespace

} // namespace tornavex::python

PYBIND11_MODULE(_tornavex, m) {
    using namespace tornavex::python;
    m.doc() = "The Tornavex core under Python; import tornavex instead.";
    // The error types and their translator come first, before the functions that rely on them are
    // bound.
    RegisterErrors(m);
    RegisterParams(m);
    RegisterBoard(m);
    RegisterAnalysis(m);
    RegisterLimits(m);
    RegisterSpectrum(m);
    m.def("boards", &Boards, "[(index, name, device_id)] of every board the library lists.");
}
