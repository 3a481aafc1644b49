/*
 * Evaluates the fractal reduced cross section with one of two parameter sets: built-in constants
 * held in a function-local static, or the file's set cached in the TheoryTables.
 */
#include "theory/fitfract.hpp"

#include "run/fatal.hpp"

namespace corvane {

float fitfract(const Theory& theory, float x, float q2, float y) {
  startBuiltinFractal(theory.tables, theory.out);
  const int model = theory.store.cf2i.IRSTUDY;
  // Checked before the cast so that only 0, 1 and 2 become a FractalFl.
  if (model < 0 || model > 2) fail({"FitFract: wrong IRSTUDY --- stop"});
  return builtinFractal(static_cast<FractalFl>(model), x, q2, y);
}

float builtinFractal(FractalFl fl, float x, float q2, float y) {
  static const FractalParameters kBuiltin = builtinFractalParameters();
  return fractalReduced(kBuiltin, fl, x, q2, y);
}

void startBuiltinFractal(TheoryTables& tables, Printer& out) {
  if (tables.firstBuiltinFractal()) out.free("Init fit fract");
}

float fitfracth(const Theory& theory, float x, float q2, float y) {
  return fractalReduced(theory.tables.fileFractal(theory.out), FractalFl::constantRatio, x, q2, y);
}

}  // namespace corvane
