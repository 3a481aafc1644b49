// Python module corvane_client: the C++ API with numpy arrays in and out;
// failures raise corvane_client.ClientError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>
#include <tuple>

#include "client/client.hpp"

namespace py = pybind11;
using corvane::client::AveragedTable;
using corvane::client::ClientError;
using corvane::client::TableRegistry;

namespace {

using Theory = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Given no owner object, the pybind11 constructor copies the values, so the array stays valid
// after the vector is gone.
py::array_t<double> toArray(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The span borrows the array's buffer, so theory must outlive its use. The Theory type has already
// converted the argument to contiguous doubles; a scalar or a two-dimensional array ends as a
// Python ValueError.
std::span<const double> asSpan(const Theory& theory) {
  if (theory.ndim() != 1) throw py::value_error("theory must be a one-dimensional array");
  return {theory.data(), static_cast<std::size_t>(theory.size())};
}

// Relative correlated errors as an n × m array.
py::array_t<double> correlatedErrors(const AveragedTable& table) {
  const auto& block = table.block();
  py::array_t<double> out({block.points, block.sources});
  // The unchecked view tests the number of dimensions once and skips bounds checks per element, so
  // the loops must stay within the shape given above.
  auto view = out.mutable_unchecked<2>();
  for (int i = 0; i < block.points; ++i) {
    for (int k = 0; k < block.sources; ++k) view(i, k) = block.correlatedError(i, k);
  }
  return out;
}

// Runs a load with its reading lines captured, then writes them to sys.stdout.
template <class Load>
auto withEcho(bool echo, Load load) {
  // The lines are collected first and printed only after the load returns; when load throws, the
  // exception passes through and nothing is printed.
  std::ostringstream lines;
  auto result = load(echo ? &lines : nullptr);
  // py::print goes through Python's sys.stdout, so a redirection made in Python also catches the
  // lines. The empty end avoids a second line break, since readtable ends each line itself.
  if (echo) py::print(lines.str(), py::arg("end") = "");
  return result;
}

// Shared by Tables.chi2res and the module-level chi2res, which differ only in the registry they
// pass; the tuple order is part of the Python interface.
py::tuple chi2resTuple(TableRegistry& tables, int mode, const Theory& theory, int reaction,
                       const std::string& fileName) {
  const TableRegistry::Result r = tables.chi2res(mode, asSpan(theory), reaction, fileName);
  return py::make_tuple(r.points, toArray(r.x), toArray(r.y), toArray(r.q2), toArray(r.data), r.chi2);
}

// The process-wide tables of the module-level chi2res.
TableRegistry& moduleTables() {
  // Created at the first call and kept until the process ends, so successive module-level calls
  // work on the same registry, while each Tables object has its own.
  static TableRegistry tables;
  return tables;
}

}  // namespace

PYBIND11_MODULE(corvane_client, m) {
  m.doc() = "Averaged-table client: load a reaction's block of an averaged table and "
            "compute the chi2 of a theory against it with the full covariance.";
  // Deriving the Python class from RuntimeError lets callers catch a failure under either name.
  py::register_exception<ClientError>(m, "ClientError", PyExc_RuntimeError);

  py::class_<AveragedTable>(m, "AveragedTable")
      .def(py::init([](const std::string& fileName, int reaction, bool echo) {
             return withEcho(echo, [&](std::ostream* progress) {
               return AveragedTable(fileName, reaction, progress);
             });
           }),
           py::arg("file_name"), py::arg("reaction"), py::arg("echo") = false,
           "Loads the block of `reaction`; a file without it gives 0 points.")
      .def_property_readonly("n", &AveragedTable::points)
      .def_property_readonly("m", &AveragedTable::sources)
      .def_property_readonly("reaction", &AveragedTable::reaction)
      .def_property_readonly("x", [](const AveragedTable& t) { return toArray(t.x()); })
      .def_property_readonly("y", [](const AveragedTable& t) { return toArray(t.y()); })
      .def_property_readonly("q2", [](const AveragedTable& t) { return toArray(t.q2()); })
      .def_property_readonly("data", [](const AveragedTable& t) { return toArray(t.data()); })
      .def_property_readonly("uncorrelated", [](const AveragedTable& t) {
        // The block stores floats and toArray takes doubles, so the iterator pair builds a widened
        // copy: a stored 0.01f appears in Python as about 0.0099999998.
        const auto& e = t.block().uncorrelated;
        return toArray({e.begin(), e.end()});
      }, "relative uncorrelated errors e_i")
      .def_property_readonly("correlated", &correlatedErrors,
                             "relative correlated errors, n x m")
      .def("chi2", [](const AveragedTable& t, const Theory& theory) { return t.chi2(asSpan(theory)); },
           py::arg("theory"), "chi2 through the m x m system")
      .def("chi2_dense", [](const AveragedTable& t, const Theory& theory) {
             return t.chi2Dense(asSpan(theory));
           },
           py::arg("theory"), "chi2 by the dense (n+m)^2 procedure")
      .def("inverse_covariance", [](const AveragedTable& t, const Theory& theory) {
             const std::vector<double> w = t.inverseCovariance(asSpan(theory));
             // The flat result is copied row by row into an n x n array, so it must not hold more
             // than n * n values.
             py::array_t<double> out({t.points(), t.points()});
             std::copy(w.begin(), w.end(), out.mutable_data());
             return out;
           },
           py::arg("theory"), "inverse covariance W, n x n");

  // The default theory is an empty one-dimensional array, which passes the dimension check of
  // asSpan, so a call may leave it out.
  py::class_<TableRegistry>(m, "Tables", "Named tables of the chi2res call (at most 10).")
      .def(py::init<>())
      .def("chi2res", &chi2resTuple, py::arg("mode"), py::arg("theory") = Theory(0),
           py::arg("reaction") = 0, py::arg("file_name") = "",
           "Returns (n, x, y, q2, data, chi2) as the C entry fills them.");

  m.def("chi2res", [](int mode, const Theory& theory, int reaction, const std::string& fileName) {
        return chi2resTuple(moduleTables(), mode, theory, reaction, fileName);
      },
      py::arg("mode"), py::arg("theory") = Theory(0), py::arg("reaction") = 0,
      py::arg("file_name") = "",
      "chi2res with the module's named tables; returns (n, x, y, q2, data, chi2).");
}
