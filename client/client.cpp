/*
 * Keeps loaded tables under their trimmed file names and answers the three modes from them. select
 * is the central step: it validates the mode, looks the name up, loads on mode 0 and returns a
 * reference, which chi2res turns into a result by value. Modes 1 and 2 depend on an earlier
 * successful mode 0 call for that name.
 */
#include "client/client.hpp"

#include <algorithm>
#include <iterator>

namespace corvane::client {
namespace {

std::string_view withoutTrailingBlanks(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : name.substr(0, end + 1);
}

}  // namespace

ClientError::ClientError(std::vector<std::string> lines)
    : std::runtime_error([&lines] {
        // The base class is initialised before lines_, so the text is joined while lines is still
        // intact; only then is the vector moved.
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        return text;
      }()),
      lines_(std::move(lines)) {}

AveragedTable::AveragedTable(const std::string& fileName, int reaction, std::ostream* progress)
    : block_(readrea(reaction, fileName, progress)), reaction_(reaction) {}

// block_ is declared before reaction_, so the reaction is read from the member already filled, not
// from the moved-from parameter.
AveragedTable::AveragedTable(Block block) : block_(std::move(block)), reaction_(block_.reaction) {}

const AveragedTable& TableRegistry::select(int mode, int reaction, std::string_view fileName) {
  if (mode < 0 || mode > 2) {
    throw ClientError({"chi2res: mode " + std::to_string(mode) + " is not 0, 1 or 2"});
  }
  const std::string name(withoutTrailingBlanks(fileName));
  auto known = std::find_if(tables_.begin(), tables_.end(),
                            [&name](const auto& entry) { return entry.first == name; });
  if (known == tables_.end() && mode != 0) {
    throw ClientError({"No initialization call for variance matrix", name, "Stop"});
  }
  if (mode == 0) {
    // Loading into a local first means that a throwing load leaves the registry, including an
    // older table of this name, unchanged.
    AveragedTable loaded(name, reaction, progress_);
    if (progress_) *progress_ << ' ' << loaded.sources() << " bla\n";
    if (known == tables_.end()) {
      tables_.emplace_back(name, std::move(loaded));
      // emplace_back invalidates deque iterators, though not references to elements, so known has
      // to be set again.
      known = std::prev(tables_.end());
    } else {
      known->second = std::move(loaded);
    }
  }
  return known->second;
}

TableRegistry::Result TableRegistry::chi2res(int mode, std::span<const double> theory, int reaction,
                                             std::string_view fileName) {
  const AveragedTable& table = select(mode, reaction, fileName);
  Result result;
  if (mode == 2) {
    result.chi2 = table.chi2(theory);
    return result;
  }
  result.points = table.points();
  result.x = table.x();
  result.y = table.y();
  result.q2 = table.q2();
  result.data = table.data();
  return result;
}

}  // namespace corvane::client
