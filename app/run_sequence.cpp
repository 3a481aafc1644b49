#include "app/run_sequence.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>

#include "run/fatal.hpp"
#include "run/table.hpp"

namespace corvane {
namespace {

// Adding 0.5 before the cut to an integer rounds to the nearest unit of 2^20 bytes: 1.5 units
// print as 2.
std::string megabytes(double bytes) { return std::to_string(static_cast<long long>(bytes / (1 << 20) + 0.5)); }

// The message of a failed allocation: the memory the run needs at least (the
// tables asked for up to the failure) and the address-space limit it met.
std::string outOfMemoryMessage() {
  const auto tableBytes = static_cast<double>(tableBytesRequested.load());
  std::string text = " Out of memory: the run needs at least " + megabytes(tableBytes) + " MB for its tables";
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    text += ", and the address space is limited to " + megabytes(static_cast<double>(limit.rlim_cur)) + " MB";
  }
  return text + "\n Raise the memory limit of the job (ulimit -v) and run again.\n";
}

}  // namespace

void printBanner(Printer& out) {
  const std::string rule(83, '-');
  out.free(rule);
  out.free("    Initiating Corvane  program");
  out.free(" ");
  out.free(" Version of Thu Sep 10 2009 ");
  out.free(" ");
  out.free(rule);
}

void openSteering(std::ifstream& file, const std::string& name) {
  std::error_code ec;
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so a
  // directory is left unopened and meets the same message as a missing file.
  if (!std::filesystem::is_directory(name, ec)) file.open(name, std::ios::binary);
  if (!file.is_open()) fail({"Can not open steering file:", name});
}

void checkStandardOutput(std::ostream& out) {
  // Cleared first, so that a value left by an earlier call is not reported as the reason.
  errno = 0;
  out.flush();
  if (out) return;
  const std::string why = errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : "";
  fail({"Can not write standard output" + why + ": the printed results are lost.",
        "The result files in output/ are not replaced."});
}

int runGuarded(std::ostream& out, const std::function<void()>& stages) {
  std::string failure;
  try {
    stages();
    // Flushed again, as the stages may have printed after their own check.
    out.flush();
    if (out) return 0;
    failure = " Can not write standard output: the printed results are lost.\n";
  } catch (const RunFailure& f) {
    failure = f.output();
  } catch (const std::bad_alloc&) {
    failure = outOfMemoryMessage();
  }
  out << failure;
  // Brings a failed write into the stream state before the test below.
  out.flush();
  // Where standard output is lost, the reason goes to standard error.
  if (!out) std::cerr << failure;
  return 1;
}

void releaseSourceTables(Store& store) {
  store.cf2.SYSEXP.clear();
  store.cf2.SYSORIG.clear();
  // Freed blocks below others stay with the allocator until trimmed.
  ::malloc_trim(0);
}

}  // namespace corvane
