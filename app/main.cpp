// corvane: reads the steering from standard input, averages the data sets it
// names, prints on standard output and writes result files into output/.
#include <iostream>
#include <memory>

#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "results/outf2.hpp"
#include "results/output_file.hpp"
#include "run/printer.hpp"
#include "app/run_sequence.hpp"
#include "run/store.hpp"
#include "toy/simf2.hpp"

int main() {
  using namespace corvane;
  std::ios::sync_with_stdio(false);
  auto store = std::make_unique<Store>();
  Printer out(std::cout);
  return runGuarded(std::cout, [&] {
    printBanner(out);
    checkOutputDirectory();
    readf2(*store, std::cin, out);
    if (store->csim.NSIM > 0) simf2(*store, out);
    fitf2(*store, out);
    outf2(*store, out);
  });
}
