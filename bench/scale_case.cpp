// Writes a run ten times the size of the data model's examples, or a fraction
// of it, into a directory: at fraction 1 a grid of 250 x 200 nodes (50 000),
// 1500 correlated sources and 500 measurement files of 400 rows (200 000
// measurements), each file carrying its own 20-60 of the sources on every row
// plus one uncorrelated column. Rows sit a little off distinct nodes chosen at
// random, so the files overlap on the grid points as real data sets do. The
// steering asks for the averaged table with the declared sources and the
// eigen files (IOUT = 1100), not for the covariance output: the rotated-source
// variant of tab.dat prints NSYSTOT in I3 and is refused above 999 sources
// (the engine forms the rotated sources all the same). The same seed gives
// the same files.
//
//   bench_scale_case DIR [FRACTION]     FRACTION 1 (default), 0.5, 0.25, 0.125, ...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kXNodes = 200;
constexpr int kRowsPerFile = 400;

struct Size {
  int q2Lines, sources, files;
};

Size sizeAt(double fraction) {
  const auto scaled = [fraction](int full) { return std::max(1, static_cast<int>(std::lround(full * fraction))); };
  return {scaled(250), scaled(1500), scaled(500)};
}

float q2Node(int j) { return 2.0f * static_cast<float>(j); }
float xNode(int i) { return 1e-4f * static_cast<float>(i); }

std::string fileName(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "set_%03d.dat", k);
  return name;
}

void writeGrid(const fs::path& path, const Size& size) {
  std::ofstream out(path);
  out << ' ' << size.q2Lines << ' ' << kXNodes << '\n';
  for (int j = 1; j <= size.q2Lines; ++j) {
    out << ' ' << q2Node(j);
    for (int i = 1; i <= kXNodes; ++i) out << ' ' << xNode(i);
    out << '\n';
  }
}

void writeFile(const fs::path& path, const Size& size, std::mt19937& random) {
  std::uniform_int_distribution<int> sourceCount(20, 60);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  std::uniform_real_distribution<float> shift(-0.02f, 0.02f);
  std::uniform_real_distribution<float> stat(0.01f, 0.03f);

  std::vector<int> sources(static_cast<std::size_t>(size.sources));
  std::iota(sources.begin(), sources.end(), 1);
  std::shuffle(sources.begin(), sources.end(), random);
  sources.resize(static_cast<std::size_t>(std::min(sourceCount(random), size.sources)));
  std::sort(sources.begin(), sources.end());

  const int nodes = size.q2Lines * kXNodes;
  std::vector<int> node(static_cast<std::size_t>(nodes));
  std::iota(node.begin(), node.end(), 0);
  std::shuffle(node.begin(), node.end(), random);
  const int rows = std::min(kRowsPerFile, nodes);

  std::ofstream out(path);
  out << "&FHEAD NF2FILE=" << rows << ", NSFILE=" << sources.size() + 1 << ", REACTION=615,\n SYSTYPE=0";
  for (int s : sources) out << ',' << s;
  out << "\n&END\n";
  std::string line;
  char field[128];
  for (int r = 0; r < rows; ++r) {
    const int j = node[static_cast<std::size_t>(r)] / kXNodes + 1;
    const int i = node[static_cast<std::size_t>(r)] % kXNodes + 1;
    line.clear();
    std::snprintf(field, sizeof field, "%9.4f %11.4e %8.5f %8.5f %8.5f", q2Node(j) * (1 + 0.1f * jitter(random)),
                  xNode(i) * (1 + 0.1f * jitter(random)), 1.0f + 0.1f * jitter(random), stat(random),
                  0.5f * stat(random));
    line += field;
    for (std::size_t c = 0; c < sources.size(); ++c) {
      std::snprintf(field, sizeof field, " %9.6f", shift(random));
      line += field;
    }
    line += '\n';
    out << line;
  }
}

std::string steeringText(const Size& size) {
  std::string text = "&INPUT NF2FILES=" + std::to_string(size.files) + ", F2FILES=";
  for (int k = 1; k <= size.files; ++k) text.append("'").append(fileName(k)).append("' ");
  text.append(", Q2XGRID='grid.dat', COMEXP=100000., NREACT=1, RLIST=615, IOUT=1100 &END\n");
  text.append("&SYST NSYSTOT=").append(std::to_string(size.sources)).append(" &END\n");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DIR [FRACTION]\n", argv[0]);
    return 2;
  }
  const double fraction = argc == 3 ? std::atof(argv[2]) : 1.0;
  if (!(fraction > 0 && fraction <= 1)) {
    std::fprintf(stderr, "FRACTION must be in (0, 1]\n");
    return 2;
  }
  const fs::path directory = argv[1];
  const Size size = sizeAt(fraction);
  fs::create_directories(directory / "output");
  writeGrid(directory / "grid.dat", size);
  std::mt19937 random(20261218);
  for (int k = 1; k <= size.files; ++k) writeFile(directory / fileName(k), size, random);
  std::ofstream(directory / "steering.txt") << steeringText(size);
  std::printf("%d grid nodes, %d sources, %d files of %d rows\n", size.q2Lines * kXNodes, size.sources, size.files,
              kRowsPerFile);
  return 0;
}
