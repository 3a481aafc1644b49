// Shared pieces of the fuzz targets: a scratch directory of the process, where
// the readers that take file names find the fuzz input, and the check that an
// input either reads or ends the run the program's way.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "run/store.hpp"

namespace corvane::fuzzing {

// A directory of this process, made on first use and kept until it ends.
inline const std::filesystem::path& scratchDirectory() {
  static const std::filesystem::path directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return directory;
}

// Writes `bytes` to `name` in the scratch directory and returns its path.
inline std::filesystem::path writeScratchFile(std::string_view name, std::string_view bytes) {
  const std::filesystem::path path = scratchDirectory() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::abort();
  return path;
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Changes the working directory for one input only: libFuzzer reads and writes
// its corpus relative to the directory it was started in.
class InDirectory {
 public:
  explicit InDirectory(const char* directory) {
    if (getcwd(previous_, sizeof previous_) == nullptr || chdir(directory) != 0) std::abort();
  }
  ~InDirectory() {
    if (chdir(previous_) != 0) std::abort();
  }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  char previous_[4096];
};

// The steering of a run on one measurement file, data.dat in the scratch
// directory, on a small fixed grid; `settings` are further INPUT assignments.
inline std::string oneFileSteering(std::string_view settings) {
  static const std::string grid = writeScratchFile("grid.dat",
                                                   "4 3\n"
                                                   "2.0 0.0001 0.001 0.01\n"
                                                   "10.0 0.001 0.01 0.1\n"
                                                   "100.0 0.01 0.1 0.4\n"
                                                   "1000.0 0.02 0.2 0.65\n")
                                      .string();
  const std::string data = (scratchDirectory() / "data.dat").string();
  return "&INPUT NF2FILES=1, F2FILES='" + data + "', Q2XGRID='" + grid + "', " + std::string(settings) +
         " &END\n&SYST NSYSTOT=4 &END\n";
}

// A store that starts every input as a new one would. Allocating the store
// costs tens of milliseconds under AddressSanitizer (the source tables alone
// are 300 MB), so one store is kept and cleared: every section is replaced,
// except the measurement section, whose tables are zeroed in place where the
// last input could have written: its data sets and the grid points it created.
class ReusedStore {
 public:
  Store& fresh() {
    Store& s = *store_;
    const int dataSets = std::clamp(std::max(s.cf2i.NDATASET, s.input.NF2FILES), 1, kMaxDataSets);
    clearMeasurements(s.cf2, dataSets);
    s.cf2i = Cf2i{};
    s.cf2out = Cf2out{};
    s.cf2outd = Cf2outd{};
    s.cn = Cn{};
    s.cstat = Cstat{};
    s.cdebug = Cdebug{};
    s.csim = Csim{};
    s.cflconst = Cflconst{};
    s.input = InputSettings{};
    return s;
  }

 private:
  // A member added to Cf2 must be cleared here as well.
  static_assert(sizeof(Cf2) == 5 * sizeof(Table1<float>) + 8 * sizeof(Table2<float>) + 2 * sizeof(SourceTable) + 8,
                "clearMeasurements does not know every member of Cf2");

  template <class T, int Rank>
  static void zero(const View<T, Rank>& table) {
    std::fill(table.begin(), table.end(), T{});
  }

  static void clearMeasurements(Cf2& m, int dataSets) {
    const std::size_t perSet = static_cast<std::size_t>(kMaxGridPoints);
    m.COMEXP = 0;
    for (const auto* t : {&m.XF2, &m.Q2F2, &m.YF2, &m.YMAXF2}) zero(t->view());
    zero(m.NMEASF2.view());
    for (const auto* t : {&m.F2EXP, &m.TOTUCEXP, &m.TOTUCORIG, &m.FLCOEXP, &m.F3COEXP, &m.STAEXP, &m.UNCEXP,
                          &m.STAORIG}) {
      std::fill(t->at(1, 1), t->at(1, 1) + perSet * dataSets, 0.0f);
    }
    m.SYSEXP.clear();
    m.SYSORIG.clear();
  }

  std::unique_ptr<Store> store_ = std::make_unique<Store>();
};

}  // namespace corvane::fuzzing
