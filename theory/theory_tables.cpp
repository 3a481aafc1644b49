/*
 * Caches the tables behind the theory corrections. Each table accessor loads its file into an
 * empty slot on first use and afterwards returns a reference to the stored object. A filled slot
 * is not replaced, so these references hold as long as the TheoryTables object lives.
 */
#include "theory/theory_tables.hpp"

#include "theory/table_file.hpp"

namespace corvane {

TheoryTables::TheoryTables(std::filesystem::path directory) : directory_(std::move(directory)) {}

const ExpansionGrid& TheoryTables::expansion(Expansion member) {
  // The enumerator's value is the array index, so it has to stay below kExpansionCount.
  std::optional<ExpansionGrid>& grid = expansions_[static_cast<std::size_t>(member)];
  if (!grid) grid = loadExpansionGrid(directory_ / expansionFileName(member));
  return *grid;
}

const ReferenceGrid& TheoryTables::reference(ReferenceTable table) {
  std::optional<ReferenceGrid>& grid = references_[static_cast<std::size_t>(table)];
  if (!grid) grid = loadReferenceGrid(directory_ / referenceFileName(table));
  return *grid;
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
    // Filled last, so the slot marks both the reading and the printing as done.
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
  // Built on the first call, so the directory is resolved once for the run.
  static TheoryTables tables(tableDirectory());
  return tables;
}

}  // namespace corvane
