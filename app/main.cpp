// corvane [options] [STEERING]: reads the steering from STEERING or standard
// input, averages the data sets it names, prints on standard output and
// writes result files into output/ (or the directory of --output).
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>
#include <vector>

#include "app/command_line.hpp"
#include "app/run_sequence.hpp"
#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "results/outf2.hpp"
#include "results/output_file.hpp"
#include "run/descriptor_buffer.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"
#include "toy/simf2.hpp"

int main(int argc, char** argv) {
  using namespace corvane;
  std::ios::sync_with_stdio(false);
  // Standard output through a buffer of 1 MB instead of the stream's 8 kB
  // (32 MB of lines at capacity in 33 writes rather than about 4000), set
  // before anything is written; every exit below flushes through it
  // (runGuarded flushes, and so does the restore at the end).
  DescriptorBuffer standardOutput(STDOUT_FILENO, std::size_t{1} << 20);
  std::streambuf* const original = std::cout.rdbuf(&standardOutput);
  struct Restore {
    std::streambuf* original;
    ~Restore() {
      std::cout.flush();
      std::cout.rdbuf(original);
    }
  } restore{original};
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : argc), argv + argc);
  const CommandLine command = parseCommandLine(arguments);
  switch (command.action) {
    case CommandLine::Action::help:
      std::cout << helpText();
      return 0;
    case CommandLine::Action::version:
      std::cout << versionText();
      return 0;
    case CommandLine::Action::usageError:
      std::cerr << "corvane: " << command.error << '\n' << usageLine() << "Try 'corvane --help'.\n";
      return kUsageErrorStatus;
    case CommandLine::Action::run:
      break;
  }
  if (command.steeringFile.empty() && ::isatty(STDIN_FILENO)) std::cerr << terminalNotice();

  setOutputDirectory(command.outputDirectory);
  Printer out(std::cout);
  return runGuarded(std::cout, [&] {
    // The result files wait beside their names until the run has ended in order.
    OutputBatch outputs;
    auto store = std::make_unique<Store>();
    printBanner(out);
    std::ifstream file;
    if (!command.steeringFile.empty()) openSteering(file, command.steeringFile);
    checkOutputDirectory();
    readf2(*store, command.steeringFile.empty() ? std::cin : file, out);
    if (store->csim.NSIM > 0) simf2(*store, out);
    // The per-Q2 files are formed and written while the covariance output is
    // written, and closed after it, in the order of a run without it.
    Outf2Files perQ2Files;
    fitf2(*store, out, [&](const MovedMeasurements& moved) {
      const Outf2Records records = formOutf2Records(*store, &moved);
      releaseSourceTables(*store);
      perQ2Files = writeOutf2Files(records);
    });
    closeOutf2Files(perQ2Files);
    checkStandardOutput(std::cout);
    outputs.commit();
  });
}
