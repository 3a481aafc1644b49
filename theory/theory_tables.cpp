/*
 * Loads theory tables on first request and returns references into the TheoryTables object itself,
 * so they are valid only while it lives. Expansion and reference grids are guarded by one
 * once_flag per table; the other loaders test plain members without a lock.
 */
#include "theory/theory_tables.hpp"

#include "theory/table_file.hpp"

namespace corvane {

TheoryTables::TheoryTables(std::filesystem::path directory) : directory_(std::move(directory)) {}

const ExpansionGrid& TheoryTables::expansion(Expansion member) {
  const auto k = static_cast<std::size_t>(member);
  // If the loader throws, the flag stays unset and the exception leaves this method, so the
  // dereference below always finds a loaded grid.
  std::call_once(expansionLoaded_[k],
                 [&] { expansions_[k] = loadExpansionGrid(directory_ / expansionFileName(member)); });
  return *expansions_[k];
}

const ReferenceGrid& TheoryTables::reference(ReferenceTable table) {
  const auto k = static_cast<std::size_t>(table);
  std::call_once(referenceLoaded_[k],
                 [&] { references_[k] = loadReferenceGrid(directory_ / referenceFileName(table)); });
  return *references_[k];
}

const ReducedTables& TheoryTables::reduced(Printer& out) {
  if (!reduced_) reduced_ = std::make_unique<ReducedTables>(loadReducedTables(directory_, out));
  return *reduced_;
}

const FractalParameters& TheoryTables::fileFractal(Printer& out) {
  if (!fileFractal_) {
    static const Format kValues("(6F12.6)");
    out.free("Init fit fract");
    const FractalParameters p = readFractalParameters(directory_ / "fractout.dat");
    out.free("Fractal parameters:");
    out.write(kValues, p.list());
    // Stored last: if the read throws, the member stays empty and the next call prints and reads
    // again.
    fileFractal_ = p;
  }
  return *fileFractal_;
}

bool TheoryTables::firstBuiltinFractal() {
  const bool first = !builtinFractalStarted_;
  builtinFractalStarted_ = true;
  return first;
}

TheoryTables& runTheoryTables() {
  // tableDirectory() is evaluated once, on the first call; a later change of the setting has no
  // effect.
  static TheoryTables tables(tableDirectory());
  return tables;
}

}  // namespace corvane
