// The codes of a read as the numpy array read() returns: the buffer's memory handed over whole,
// freed with the array, never copied. Shared by the module and its benchmark.
#pragma once

#include <pybind11/numpy.h>

#include "PendingCodes.h"

#include <cstdlib>
#include <vector>

namespace tornavex::python {

inline pybind11::array CodesArray(CodeBuffer &&codes) {
    namespace py = pybind11;
    const auto n = static_cast<py::ssize_t>(codes.Size());
    int32_t *data = codes.Release();
    if (data == nullptr)
        return py::array_t<int32_t>(std::vector<py::ssize_t>{0, 2});
    py::capsule owner(data, [](void *p) { std::free(p); });
    return py::array_t<int32_t>({n, py::ssize_t(2)}, {py::ssize_t(8), py::ssize_t(4)}, data, owner);
}

} // namespace tornavex::python
