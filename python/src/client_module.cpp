// corvane._client: the averaged-table client for the Python package. The
// package's Python layer converts and checks the theory arrays; this module
// takes them as contiguous float64 vectors and returns numpy arrays. Failures
// raise corvane._client.ClientError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sstream>
#include <string>

#include "client/client.hpp"

namespace py = pybind11;
using corvane::client::AveragedTable;
using corvane::client::ClientError;
using corvane::client::TableRegistry;

namespace {

// Exactly what the Python layer passes: contiguous float64, no conversion here.
using Theory = py::array_t<double, py::array::c_style>;

py::array_t<double> toArray(const std::vector<double>& values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::array_t<double> widened(const std::vector<float>& values) {
  py::array_t<double> out(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), out.mutable_data());
  return out;
}

std::span<const double> asSpan(const Theory& theory) {
  if (theory.ndim() != 1) throw ClientError({"The theory must be a one-dimensional array"});
  return {theory.data(), static_cast<std::size_t>(theory.size())};
}

// Relative correlated errors as an n × m array.
py::array_t<double> correlatedErrors(const AveragedTable& table) {
  const auto& block = table.block();
  py::array_t<double> out({block.points, block.sources});
  auto view = out.mutable_unchecked<2>();
  for (int i = 0; i < block.points; ++i) {
    for (int k = 0; k < block.sources; ++k) view(i, k) = block.correlatedError(i, k);
  }
  return out;
}

// Runs a load with its reading lines captured, then writes them to sys.stdout.
template <class Load>
auto withEcho(bool echo, Load load) {
  std::ostringstream lines;
  auto result = load(echo ? &lines : nullptr);
  if (echo) py::print(lines.str(), py::arg("end") = "");
  return result;
}

py::tuple chi2resTuple(TableRegistry& tables, int mode, const Theory& theory, int reaction,
                       const std::string& fileName) {
  const TableRegistry::Result r = tables.chi2res(mode, asSpan(theory), reaction, fileName);
  return py::make_tuple(r.points, toArray(r.x), toArray(r.y), toArray(r.q2), toArray(r.data), r.chi2);
}

TableRegistry& moduleTables() {
  static TableRegistry tables;
  return tables;
}

// pybind11 reads numpy's array structures at run time and knows their layouts
// for numpy 1.x and 2.x only; under another major version arrays could be
// misread without an error, so the module refuses to load. A round trip of a
// strided array in and a new array out proves the layout before any use.
void checkNumpy() {
  const py::module_ numpy = py::module_::import("numpy");
  const auto version = numpy.attr("__version__").cast<std::string>();
  const int major = std::stoi(version);
  if (major != 1 && major != 2) {
    throw py::import_error("corvane._client is built for numpy 1.x and 2.x; numpy " + version +
                           " is loaded. Rebuild corvane against a pybind11 that supports it.");
  }
  const py::object strided = numpy.attr("arange")(6.0).attr("__getitem__")(py::slice(0, 6, 2));
  const auto in = strided.cast<py::array_t<double>>();  // copied to contiguous
  const bool readBack = in.size() == 3 && in.at(0) == 0.0 && in.at(1) == 2.0 && in.at(2) == 4.0;
  const py::array_t<double> out = toArray({1.5, 2.5, 3.5});
  const bool written = out.attr("tolist")().cast<std::vector<double>>() == std::vector<double>{1.5, 2.5, 3.5};
  if (!readBack || !written) {
    throw py::import_error("corvane._client misreads the arrays of numpy " + version +
                           " (a numpy ABI it was not built for); reinstall corvane for this numpy.");
  }
}

}  // namespace

PYBIND11_MODULE(_client, m) {
  checkNumpy();
  m.doc() = "Averaged-table client: load a reaction's block of an averaged table and "
            "compute the chi2 of a theory against it with the full covariance.";
  py::register_exception<ClientError>(m, "ClientError", PyExc_RuntimeError);

  py::class_<AveragedTable>(m, "AveragedTable")
      .def(py::init([](const std::string& fileName, int reaction, bool echo) {
             return withEcho(echo, [&](std::ostream* progress) {
               return AveragedTable(fileName, reaction, progress);
             });
           }),
           py::arg("file_name"), py::arg("reaction"), py::arg("echo") = false)
      .def_property_readonly("n", &AveragedTable::points)
      .def_property_readonly("m", &AveragedTable::sources)
      .def_property_readonly("reaction", &AveragedTable::reaction)
      .def_property_readonly("x", [](const AveragedTable& t) { return widened(t.block().x); })
      .def_property_readonly("y", [](const AveragedTable& t) { return widened(t.block().y); })
      .def_property_readonly("q2", [](const AveragedTable& t) { return widened(t.block().q2); })
      .def_property_readonly("data", [](const AveragedTable& t) { return widened(t.block().value); })
      .def_property_readonly("uncorrelated",
                             [](const AveragedTable& t) { return widened(t.block().uncorrelated); })
      .def_property_readonly("correlated", &correlatedErrors)
      .def("chi2", [](const AveragedTable& t, const Theory& theory) { return t.chi2(asSpan(theory)); })
      .def("chi2_dense",
           [](const AveragedTable& t, const Theory& theory) { return t.chi2Dense(asSpan(theory)); })
      .def("inverse_covariance", [](const AveragedTable& t, const Theory& theory) {
        const std::vector<double> w = t.inverseCovariance(asSpan(theory));
        py::array_t<double> out({t.points(), t.points()});
        std::copy(w.begin(), w.end(), out.mutable_data());
        return out;
      });

  py::class_<TableRegistry>(m, "Tables")
      .def(py::init<>())
      .def("chi2res", &chi2resTuple);

  m.def("chi2res", [](int mode, const Theory& theory, int reaction, const std::string& fileName) {
    return chi2resTuple(moduleTables(), mode, theory, reaction, fileName);
  });
}
