// The tables of the theory corrections, each loaded on its first use and kept
// for the rest of the run, and the context every theory value is computed in.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "run/printer.hpp"
#include "run/store.hpp"
#include "theory/expansions.hpp"
#include "theory/fractal.hpp"
#include "theory/reduced_tables.hpp"
#include "theory/reference_nc.hpp"

namespace corvane {

class TheoryTables {
 public:
  // Tables are read from `directory` when first needed.
  explicit TheoryTables(std::filesystem::path directory);
  TheoryTables(const TheoryTables&) = delete;
  TheoryTables& operator=(const TheoryTables&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  // expansion() and reference() may be called from several threads at once:
  // each table is loaded once, and a load that failed is tried again by the
  // next call. The other members are for one thread.
  const ExpansionGrid& expansion(Expansion member);
  const ReferenceGrid& reference(ReferenceTable table);
  // The eight reduced cross-section files, read together on the first call.
  const ReducedTables& reduced(Printer& out);
  // The parameters of "fractout.dat"; the first call prints "Init fit fract",
  // reads the file and prints "Fractal parameters:" and the values.
  const FractalParameters& fileFractal(Printer& out);
  // True on the first call only: the built-in fractal parametrisation's
  // once-only "Init fit fract".
  bool firstBuiltinFractal();

 private:
  std::filesystem::path directory_;
  std::array<std::optional<ExpansionGrid>, kExpansionCount> expansions_;
  std::array<std::optional<ReferenceGrid>, kReferenceTableCount> references_;
  std::array<std::once_flag, kExpansionCount> expansionLoaded_;
  std::array<std::once_flag, kReferenceTableCount> referenceLoaded_;
  std::unique_ptr<ReducedTables> reduced_;
  std::optional<FractalParameters> fileFractal_;
  bool builtinFractalStarted_ = false;
};

// The run's tables, from tableDirectory().
TheoryTables& runTheoryTables();

// What a theory value needs besides the kinematics: the tables, the settings
// (IRSTUDY, LFRACTAL, LOGAVE, ...) and the output for the once-only lines.
struct Theory {
  TheoryTables& tables;
  const Store& store;
  Printer& out;
};

}  // namespace corvane
