// Prints theory values of the program's own parametrisations, for the example
// generator (tools/make-examples.py). Reads lines "reaction q2 x s" on standard
// input and prints, per line, "q2 x s value F2 FL xF3":
//   615, 515 (NC e+p, e-p): the reduced cross section and the NC F2, FL and
//                xF3 (sigma = F2 - f_L FL - e f_3 xF3, e = +1 for positrons);
//   415 (charm): charm F2, with F2, FL and xF3 columns 0.
#include <iostream>
#include <memory>
#include <sstream>

#include "heavyquark/f2char.hpp"
#include "run/store.hpp"
#include "theory/cross_sections.hpp"
#include "theory/theory_tables.hpp"

int main() {
  using namespace corvane;
  auto store = std::make_unique<Store>();
  std::ostringstream chatter;  // once-only table lines, not wanted here
  Printer out(chatter);
  setHeavyQuarkOutput(out);
  Theory theory{runTheoryTables(), *store, out};
  std::cout.precision(7);
  int reaction;
  float q2, x, s;
  while (std::cin >> reaction >> q2 >> x >> s) {
    float value = 0, f2 = 0, fl = 0, xf3 = 0;
    if (reaction == 615 || reaction == 515) {
      value = signc2(theory, x, q2, reaction == 615 ? 1.0f : -1.0f, s);
      f2 = structureFunction(theory, Expansion::f2nchiq200, x, q2);
      fl = structureFunction(theory, Expansion::flnchiq200, x, q2);
      xf3 = structureFunction(theory, Expansion::f3nchiq200, x, q2);
    } else if (reaction == 415) {
      value = f2char(q2, x, s);
    } else {
      std::cerr << "theory_values: reaction " << reaction << " not supported (615, 515, 415)\n";
      return 1;
    }
    std::cout << q2 << ' ' << x << ' ' << s << ' ' << value << ' ' << f2 << ' ' << fl << ' ' << xf3 << '\n';
  }
  return 0;
}
