#include "input/readf2.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "input/energy_slots.hpp"
#include "input/grid_file.hpp"
#include "input/measurement_file.hpp"
#include "input/placement.hpp"
#include "input/reading_summary.hpp"
#include "input/source_correlations.hpp"
#include "run/steering.hpp"
#include "run/threads.hpp"
#include "run/warning.hpp"

namespace corvane {
namespace {

// File names listed in F2FILES beyond NF2FILES are never read.
void warnUnreadFileNames(const Store& store, Printer& out) {
  const int nf2files = store.input.NF2FILES;
  int listed = 0;
  bool beyond = false;
  for (int k = 1; k <= store.input.F2FILES.extent(0); ++k) {
    if (store.input.F2FILES(k).isBlank()) continue;
    ++listed;
    beyond = beyond || k > nf2files;
  }
  if (beyond) {
    warn(out, "F2FILES lists " + std::to_string(listed) + " file names, but NF2FILES = " +
                  std::to_string(nf2files) + ": only the first " + std::to_string(nf2files) + " are read");
  }
}

// A source that no file's SYSTYPE names is not determined by the data.
void warnUnusedSources(const Store& store, Printer& out) {
  const Cf2i& i = store.cf2i;
  for (int source = 1; source <= i.NSYSTOT; ++source) {
    bool used = false;
    for (int r = 1; r <= i.NREACT && !used; ++r) {
      for (int k = 1; k <= i.NSYSREA(r) && !used; ++k) used = i.ISYSREA(k, r) == source;
    }
    if (!used) {
      warn(out, "systematic source " + std::to_string(source) + " (" + std::string(store.cn.SYSNAM(source).trimmed()) +
                    ") is used by no file: no data determine its shift");
    }
  }
}

// A first look at the files: their headers announce the rows (NF2FILE), and
// each row makes one grid point at most, of which there is one per grid node,
// reaction and energy met. The point tables are sized to the smaller bound
// before reading; a file with more rows than that grows them while placed.
// Returns the REACTION each header gives, its default (the file before's) included.
std::vector<int> sizeFromFiles(Store& store, const Grid& grid) {
  std::vector<int> announced;
  long long rows = 0;
  std::set<int> reactions;
  std::vector<float> energies{store.cf2.COMEXP};
  int reaction = 0;
  for (int k = 1; k <= store.input.NF2FILES; ++k) {
    const FileAnnouncement a = announceFile(store, std::string(store.input.F2FILES(k).trimmed()), reaction);
    reaction = a.reaction;
    announced.push_back(reaction);
    if (a.rows == 0) continue;
    rows += a.rows;
    reactions.insert(a.reaction);
    if (std::none_of(energies.begin(), energies.end(), [&](float e) { return std::fabs(e - a.cmeexp) < 0.001f; })) {
      energies.push_back(a.cmeexp);
    }
  }
  const long long nodes = static_cast<long long>(grid.nq()) * grid.nx();
  const long long points = nodes * static_cast<long long>(std::max<std::size_t>(reactions.size(), 1)) *
                           static_cast<long long>(energies.size());
  StoreSizes sizes;
  sizes.points = static_cast<int>(std::min({rows, points, static_cast<long long>(std::numeric_limits<int>::max() / 4)}));
  growStore(store, sizes);
  // Each row makes one measurement of the source tables at most (one per
  // grid point and file): their index takes its room at once instead of by
  // doublings that copy it.
  const auto measurements = static_cast<std::size_t>(std::min(rows, static_cast<long long>(sizes.points) * store.input.NF2FILES));
  store.cf2.SYSEXP.reserve(measurements);
  store.cf2.SYSORIG.reserve(measurements);
  return announced;
}

// The scans of the measurement files, run by `helpers` threads of their own
// and by the thread that takes the tables: while the table it asks for is not
// ready, that thread scans the next file itself instead of waiting. So no
// more threads run than the run has cores, and none waits for a core the
// scheduler would first have to free; which thread scans a file changes
// nothing of its table. At most `window` files beyond the last one taken are
// scanned ahead, which bounds the tables held.
// The helpers start before the files are known and sleep until start(): a
// thread just created shares its creator's core until the scheduler moves
// it (tens of milliseconds here), while a sleeping thread that is woken goes
// to an idle core at once.
class FileScans {
 public:
  using Scan = std::function<ScannedTable(int file, ScannedTable recycled)>;

  // A helper that cannot be started (no memory for its stack) leaves its
  // share to the others and to the thread that takes the tables.
  explicit FileScans(int helpers) {
    try {
      for (int k = 0; k < helpers; ++k) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {
    }
  }
  ~FileScans() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  FileScans(const FileScans&) = delete;
  FileScans& operator=(const FileScans&) = delete;

  // Scans files 1..files with `scan`, on the helpers from now on.
  void start(int files, int window, Scan scan) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      files_ = files;
      window_ = window;
      scan_ = std::move(scan);
      tables_.resize(static_cast<std::size_t>(files) + 1);
    }
    changed_.notify_all();
  }

  // The table of `file` (taken in order, 1 first); rethrows what its scan threw.
  ScannedTable take(int file) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!tables_[static_cast<std::size_t>(file)]) {
      if (mayClaim()) {
        scanNext(lock);
      } else {
        changed_.wait(lock);
      }
    }
    Outcome outcome = std::move(*tables_[static_cast<std::size_t>(file)]);
    tables_[static_cast<std::size_t>(file)].reset();
    taken_ = file;
    lock.unlock();
    changed_.notify_all();
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    return std::move(outcome.table);
  }

  // A table no longer needed: its buffers serve a later scan, whose rows then
  // fill pages already in use instead of fresh ones.
  void giveBack(ScannedTable table) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(table));
  }

 private:
  struct Outcome {
    ScannedTable table;
    std::exception_ptr failure;
  };

  bool mayClaim() const { return next_ <= files_ && next_ <= taken_ + window_; }

  // Claims the next file and scans it with the lock released.
  void scanNext(std::unique_lock<std::mutex>& lock) {
    const int file = next_++;
    ScannedTable recycled;
    if (!spare_.empty()) {
      recycled = std::move(spare_.back());
      spare_.pop_back();
    }
    lock.unlock();
    Outcome outcome;
    try {
      outcome.table = scan_(file, std::move(recycled));
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    lock.lock();
    tables_[static_cast<std::size_t>(file)] = std::move(outcome);
    changed_.notify_all();
  }

  void help() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || mayClaim(); });
      if (stopping_) return;
      scanNext(lock);
    }
  }

  int files_ = 0;
  int window_ = 0;
  Scan scan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 1;   // the first file not claimed
  int taken_ = 0;  // the last file taken
  bool stopping_ = false;
  std::vector<std::optional<Outcome>> tables_;  // per file, from its scan's end to its taking
  std::vector<ScannedTable> spare_;
  std::vector<std::thread> helpers_;
};

}  // namespace

void readf2(Store& store, std::istream& steering, Printer& out) {
  const int threads = threadCount();
  // With one thread nothing is scanned ahead.
  std::optional<FileScans> scans;
  if (threads > 1) scans.emplace(threads - 1);
  readSteering(store, steering, out);
  warnUnreadFileNames(store, out);
  checkSourcePairs(store);
  EnergyList energies(store.cf2.COMEXP);
  // A run without measurement files needs no grid; one that names a grid still reads it.
  const bool needsGrid = store.input.NF2FILES > 0 || !store.input.Q2XGRID.isBlank();
  const Grid grid = needsGrid ? readGridFile(store.input.Q2XGRID.trimmed(), out) : Grid(0, 0);
  const std::vector<int> reactions = sizeFromFiles(store, grid);
  Placement placement(store, grid, energies, out);
  FileReading reading;
  // The tables of the files are scanned ahead on other threads, and on this
  // one while it waits, and placed here in file order. The scans also form
  // and swim the rows where they can, sharing the theory values at the nodes.
  const int nfiles = store.input.NF2FILES;
  SwimCache nodeValues;
  const ScanAhead context(store, grid, nodeValues);
  std::vector<std::string> names;
  for (int k = 1; k <= nfiles; ++k) names.emplace_back(store.input.F2FILES(k).trimmed());
  // However the reading ends, the helpers stop (a scan under way finishes)
  // before what the scans read goes.
  struct StopScans {
    std::optional<FileScans>& scans;
    ~StopScans() { scans.reset(); }
  } stopScans{scans};
  if (scans) {
    scans->start(nfiles, threads + 1, [&](int file, ScannedTable recycled) {
      const auto k = static_cast<std::size_t>(file - 1);
      return scanTable(names[k], &context, k == 0 ? 0 : reactions[k - 1], std::move(recycled));
    });
  }
  for (int dataSet = 1; dataSet <= nfiles; ++dataSet) {
    ScannedTable scanned;
    if (scans) scanned = scans->take(dataSet);
    readMeasurementFile(store, dataSet, energies, placement, reading, out, &scanned);
    if (scans) scans->giveBack(std::move(scanned));
  }
  scans.reset();
  if (store.input.NF2FILES > 0) warnUnusedSources(store, out);
  splitPartiallyCorrelatedSources(store, out);
  reading.statCorrelations.apply(store, out);
  summarizeReading(store, reading.rowsRead, out);
}

}  // namespace corvane
