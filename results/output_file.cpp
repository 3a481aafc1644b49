/*
 * Writes text and gathered parts through a buffer into a hidden temporary file, then renames that
 * file over its final name. Text goes from stream_ into the Buffer and on to the descriptor, and
 * finish() reports the first error kept on the way. close() then renames at once or, while a batch
 * is open, leaves the pair of names in the shared, mutex-guarded BatchState. OutputBatch::commit()
 * empties that list and does the renames, so the batch must be constructed before the files it
 * should hold back are closed.
 */
#include "results/output_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <streambuf>
#include <utility>
#include <vector>

#include "run/descriptor_buffer.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

// Error 0 reaches this from OutputFile::finish() when the stream has failed but the buffer
// recorded no error number.
std::string reason(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

[[noreturn]] void failDirectory(std::string_view directory, const std::string& why) {
  const std::string where = std::string(directory) + "/";
  const bool relative = std::filesystem::path(directory).is_relative();
  fail({"Can not write result files into " + where + ": " + why,
        "Create the directory " + where + (relative ? " in the working directory" : "") +
            ", writable, before the run."});
}

std::string& outputDirectorySetting() {
  static std::string directory = "output";
  return directory;
}

// With the directory set to "/data/r", "output/a.txt" becomes "/data/r/a.txt"; a path without the
// prefix is returned unchanged.
std::string inOutputDirectory(std::string path) {
  constexpr std::string_view kPrefix = "output/";
  const std::string& directory = outputDirectory();
  if (directory == "output" || !path.starts_with(kPrefix)) return path;
  return directory + "/" + path.substr(kPrefix.size());
}

// The permissions an ordinary open would give a new file: 0666 less the umask.
mode_t newFileMode() {
  // umask can be read only by setting it, so it is set to 0 and put back at once; the static
  // limits this to one time per process.
  static const mode_t mask = [] {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  // A umask of 022 gives 0644, where mkstemp alone would leave the file at 0600.
  return static_cast<mode_t>(0666 & ~mask);
}

// "dir/name" -> "dir/.name.XXXXXX", the mkstemp pattern beside the file.
std::string temporaryPattern(const std::string& path) {
  // The temporary stays in the target's directory because rename can not cross file systems.
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".XXXXXX";
}

struct Waiting {
  std::string temporary;
  std::string path;
};

// The files closed while a batch is open, and whether one is; files may be
// closed on several threads.
struct BatchState {
  std::mutex mutex;
  bool open = false;
  std::vector<Waiting> files;
};

BatchState& batch() {
  static BatchState state;
  return state;
}

// Takes the batch mutex itself, so a caller must not already hold it.
void removeWaiting() {
  const std::lock_guard lock(batch().mutex);
  for (const Waiting& w : batch().files) ::unlink(w.temporary.c_str());
  batch().files.clear();
}

void replace(const Waiting& w) {
  if (::rename(w.temporary.c_str(), w.path.c_str()) != 0) {
    // Saved first, since the unlink may overwrite errno.
    const int error = errno;
    ::unlink(w.temporary.c_str());
    fail({"Can not replace output file: " + w.path + " (" + reason(error) + ")"});
  }
}

}  // namespace

// A result file's descriptor: written through a buffer of 64 kB, and also by
// gathered writes of parts that lie elsewhere.
class OutputFile::Buffer : public DescriptorBuffer {
 public:
  explicit Buffer(int fd) : DescriptorBuffer(fd, std::size_t{1} << 16) {}
  ~Buffer() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Writes what is buffered and closes; the error number of the first failure, 0 if none.
  int finish() {
    drain();
    // An earlier write error takes precedence over one from close.
    if (fd_ >= 0 && ::close(fd_) != 0 && error_ == 0) error_ = errno;
    // Keeps the destructor from closing the number again, when it might already belong to another
    // file.
    fd_ = -1;
    return error_;
  }

  // Writes what is buffered, then the parts, in gathered writes of at most
  // IOV_MAX pieces; a short write goes on where it stopped.
  void writeParts(std::span<const std::string_view> parts) {
    // The parts bypass the buffer, so its older bytes must go out first to keep the file in order.
    if (!drain()) return;
    std::vector<iovec> pieces;
    for (std::size_t first = 0; first < parts.size() && error_ == 0; first += IOV_MAX) {
      // With IOV_MAX 1024, 2500 parts go out as 1024, 1024 and 452.
      const std::size_t count = std::min<std::size_t>(IOV_MAX, parts.size() - first);
      pieces.resize(count);
      for (std::size_t k = 0; k < count; ++k) {
        pieces[k] = iovec{const_cast<char*>(parts[first + k].data()), parts[first + k].size()};
      }
      writeAllGathered(pieces.data(), pieces.size());
    }
  }

 private:
  void writeAllGathered(iovec* piece, std::size_t count) {
    while (error_ == 0 && count > 0) {
      const ssize_t n = ::writev(fd_, piece, static_cast<int>(count));
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        break;
      }
      countWritten(static_cast<std::size_t>(n));
      auto written = static_cast<std::size_t>(n);
      // For pieces of 10, 20 and 30 bytes and 15 written, the first is dropped and the second
      // resumes at offset 5 with 15 left. The >= also drops empty pieces, so a write of 0 bytes
      // for them can not loop forever.
      while (count > 0 && written >= piece->iov_len) {
        written -= piece->iov_len;
        ++piece;
        --count;
      }
      if (count > 0) {
        piece->iov_base = static_cast<char*>(piece->iov_base) + written;
        piece->iov_len -= written;
      }
    }
  }
};

// Call it before constructing the output files, which fix their paths at construction. Trailing
// slashes are dropped, but "/" alone is kept.
void setOutputDirectory(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  outputDirectorySetting() = std::move(directory);
}

const std::string& outputDirectory() { return outputDirectorySetting(); }

void checkOutputDirectory(std::string_view directory) {
  struct stat info {};
  if (::stat(std::string(directory).c_str(), &info) != 0) failDirectory(directory, "no such directory");
  if (!S_ISDIR(info.st_mode)) failDirectory(directory, std::string(directory) + " is not a directory");
  // Create and remove a probe file: this tests what a result file will meet.
  std::string probe = std::string(directory) + "/.corvane-probe-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) failDirectory(directory, reason(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

OutputFile::OutputFile(std::string path)
    : path_(inOutputDirectory(std::move(path))), temporary_(temporaryPattern(path_)), stream_(nullptr), printer_(stream_) {
  // mkstemp fills in the X's in place, so temporary_ holds the real name from here on.
  const int fd = ::mkstemp(temporary_.data());
  if (fd < 0) fail({"Can not open output file: " + path_ + " (" + reason(errno) + ")"});
  ::fchmod(fd, newFileMode());
  buffer_ = std::make_unique<Buffer>(fd);
  // Setting the buffer also clears the bad state that stream_ has from being constructed with a
  // null one.
  stream_.rdbuf(buffer_.get());
}

void OutputFile::writeParts(std::span<const std::string_view> parts) {
  stream_.flush();
  buffer_->writeParts(parts);
}

std::size_t OutputFile::bytesWritten() const { return buffer_->bytesWritten(); }

OutputFile::ReadBack OutputFile::readBack(std::size_t length) const {
  // mmap refuses a length of 0.
  if (length == 0) return {};
  // Needs the descriptor still open, so call this before finish(); a mapping already made outlives
  // the close.
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, buffer_->descriptor(), 0);
  if (data == MAP_FAILED) return {};
  return {static_cast<const char*>(data), length};
}

void OutputFile::ReadBack::release() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), length_);
  // Makes a second release, or the destructor after it, do nothing.
  data_ = nullptr;
}

OutputFile::ReadBack::~ReadBack() { release(); }

OutputFile::~OutputFile() {
  // Once closed_ is set, the temporary has been renamed, removed or handed to the batch.
  if (!closed_) ::unlink(temporary_.c_str());
}

void OutputFile::finish() {
  if (finished_) return;
  finished_ = true;
  stream_.flush();
  const int error = buffer_->finish();
  if (error != 0 || !stream_) {
    // The temporary is removed here, so the destructor must not try again.
    closed_ = true;
    ::unlink(temporary_.c_str());
    fail({"Can not write output file: " + path_ + " (" + reason(error) + ")",
          "The run stops; the files of an earlier run in output/ are left as they were."});
  }
}

void OutputFile::close() {
  finish();
  closed_ = true;
  Waiting done{temporary_, path_};
  std::unique_lock lock(batch().mutex);
  if (!batch().open) {
    // The rename needs no shared state, so other threads need not wait for it.
    lock.unlock();
    replace(done);
    return;
  }
  // A file written again in the same run (every pass at high IDEBUG): the last one counts.
  for (Waiting& w : batch().files) {
    if (w.path == path_) {
      ::unlink(w.temporary.c_str());
      // The entry keeps its place: closing a, b, then a again renames the newer a first, then b.
      w.temporary = temporary_;
      return;
    }
  }
  batch().files.push_back(std::move(done));
}

OutputBatch::OutputBatch() {
  // Called before the lock below, because it locks the same mutex.
  removeWaiting();
  const std::lock_guard lock(batch().mutex);
  batch().open = true;
}

OutputBatch::~OutputBatch() {
  // After a commit this finds only files closed since then.
  removeWaiting();
  const std::lock_guard lock(batch().mutex);
  batch().open = false;
}

void OutputBatch::commit() {
  std::vector<Waiting> files;
  {
    const std::lock_guard lock(batch().mutex);
    // Taking the list leaves the batch open: a file closed later waits for another commit.
    files = std::move(batch().files);
    batch().files.clear();
  }
  auto removeFrom = [&](std::size_t first) {
    for (std::size_t k = first; k < files.size(); ++k) ::unlink(files[k].temporary.c_str());
  };
  // A directory at a name would refuse its rename: find it before anything is replaced.
  for (const Waiting& w : files) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory passes and is itself
    // replaced.
    if (::lstat(w.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      removeFrom(0);
      fail({"Can not replace output file: " + w.path + " (" + reason(EISDIR) + ")"});
    }
  }
  for (std::size_t k = 0; k < files.size(); ++k) {
    try {
      replace(files[k]);
    } catch (...) {
      // If the third of five renames fails, the first two files stay in place, replace() has
      // removed the third temporary, and this removes the last two.
      removeFrom(k + 1);
      throw;
    }
  }
}

}  // namespace corvane
