// The client's table reader: the input is an averaged table file. It is read
// as the client loads it (readrea, which reads block after block looking for
// a reaction), and block by block, each block that reads being used for a χ²
// with a theory near its values. Reading either succeeds or throws ClientError.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

void useBlock(corvane::client::Block block) {
  std::vector<double> theory(block.value.begin(), block.value.end());
  for (double& t : theory) t *= 1.01;
  const corvane::client::AveragedTable table(std::move(block));
  volatile double sink = table.chi2(theory);
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane::client;
  const std::string_view bytes = corvane::fuzzing::asText(data, size);
  std::ostringstream progress;
  try {
    readrea(-1, corvane::fuzzing::writeScratchFile("tab.dat", bytes).string(), &progress);
  } catch (const ClientError&) {
  }
  std::istringstream in{std::string(bytes)};
  try {
    std::string header;
    std::getline(in, header);
    std::getline(in, header);
    int line = 2;
    for (int blocks = 0; blocks < 20; ++blocks) {
      Block block = readtable(in, "fuzz.dat", line, &progress);
      if (block.points == 0) break;
      useBlock(std::move(block));
    }
  } catch (const ClientError&) {
  }
  return 0;
}
