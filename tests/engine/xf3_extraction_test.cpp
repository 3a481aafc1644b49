// F2, FL and xF3 from e+p and e-p reduced cross sections at three energies,
// read from files and averaged, against a dense least-squares solution of the
// same model with every parameter and source at once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/read_file.hpp"
#include "engine/fitf2.hpp"
#include "input/readf2.hpp"
#include "problems.hpp"
#include "run/fatal.hpp"

namespace corvane {
namespace {

using testing::Dense;

// These enter as s in y = Q2 / (s * x). The largest y in use is 10 / (50600 * 0.0005), about 0.40,
// so 1 - y stays positive.
constexpr float kEnergies[] = {101200.0f, 63250.0f, 50600.0f};
// One row per Q2 line. Q2 and x double together from line to line, so node i has the same y on
// each line at a given energy.
const std::array<std::array<float, 4>, 3> kNodes = {{{0.0005f, 0.001f, 0.002f, 0.005f},
                                                     {0.001f, 0.002f, 0.004f, 0.01f},
                                                     {0.002f, 0.004f, 0.008f, 0.02f}}};
constexpr float kQ2[] = {10.0f, 20.0f, 40.0f};
// The same numbers as kNodes, and the two must be changed together. Grid and data files both take
// x from this text, so a measurement carries exactly the x of its node, while kNodes serves the
// arithmetic.
const char* const kNodeText[3][4] = {{"0.0005", "0.001", "0.002", "0.005"},
                                     {"0.001", "0.002", "0.004", "0.01"},
                                     {"0.002", "0.004", "0.008", "0.02"}};

// One measurement file: its charge, energy, sources and the nodes it measures.
struct DataSet {
  const char* name;
  int reaction;
  int energy;            // index into kEnergies
  // The two 515 sets both name source 2, so they share a normalisation and are correlated through
  // it; the 615 sets have sources 1 and 4.
  int normalisation;     // its own source
  // A plain function pointer, which the lambdas convert to because they capture nothing. Both
  // arguments count from 0.
  bool (*measures)(int j, int i);
};

// Nodes i = 0..3 of Q2 line j = 0..2. The last node of each line is measured
// at one energy only (FL frozen), and at Q2 = 40 by positrons only (xF3 frozen
// as well); node 2 of Q2 = 20 has positrons at two energies (xF3 frozen).
const DataSet kSets[] = {
    {"ep_920.dat", 615, 0, 1, [](int, int) { return true; }},
    {"em_920.dat", 515, 0, 2, [](int j, int i) { return !(j == 2 && i == 3) && !(j == 1 && i == 2); }},
    {"ep_575.dat", 615, 1, 4, [](int, int i) { return i < 3; }},
    {"em_460.dat", 515, 2, 2, [](int j, int i) { return i < 2 && !(j == 1 && i == 1); }},
};

double yPlus(double y) { return 1 + (1 - y) * (1 - y); }

// Writes the grid, four data files and the steering. The generator has a fixed seed and iavmeth
// goes into the steering alone, so both variants of the test average the same measurements.
void writeInputs(int iavmeth) {
  std::ofstream grid("grid.dat");
  grid << "* three Q2 lines\n 3 4\n";
  for (int j = 0; j < 3; ++j) {
    grid << kQ2[j];
    for (const char* x : kNodeText[j]) grid << ' ' << x;
    grid << '\n';
  }
  std::mt19937 rng(25);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (const DataSet& set : kSets) {
    // Rows are collected first because the header in front of them states their number.
    std::ostringstream rows;
    int n = 0;
    const double s = kEnergies[set.energy];
    const double charge = set.reaction == 615 ? 1 : -1;
    // Drawn once per file, so it moves the rows of the file together by 1% of sigma per unit, as a
    // normalisation does. Drawing it per row would turn it into noise.
    const double shift = normal(rng);
    for (int j = 0; j < 3; ++j) {
      for (int i = 0; i < 4; ++i) {
        if (!set.measures(j, i)) continue;
        const double x = kNodes[j][i];
        const double y = kQ2[j] / (s * x);
        const double f2 = 1.1 + 0.2 * std::log10(0.01 / x);
        // The reduced cross section with FL = 0.25 and xF3 = 0.15, the latter changing sign with
        // the charge. At y = 0.2, yPlus is 1.64 and the coefficients are 0.04 / 1.64 = 0.024 and
        // 0.36 / 1.64 = 0.22.
        const double sigma = f2 - y * y / yPlus(y) * 0.25 - charge * (1 - (1 - y) * (1 - y)) / yPlus(y) * 0.15;
        const double scale = 0.02 * (1 - y) * sigma;  // an energy scale, largest at low y
        const double value = sigma * (1 + 0.015 * normal(rng)) + 0.01 * sigma * shift + scale * 0.5;
        // The order of the columns must match SYSTYPE: value, statistical error, then the
        // uncorrelated error (type 0), the normalisation and source 3. The first two errors
        // combine to 1.44%, close to the 1.5% noise put on the value.
        rows << kQ2[j] << ' ' << kNodeText[j][i] << ' ' << value << ' ' << 0.012 * value << ' ' << 0.008 * value
             << ' ' << 0.01 * value << ' ' << scale << '\n';
        ++n;
      }
    }
    std::ofstream file(set.name);
    file << "&FHEAD NF2FILE=" << n << ", NSFILE=3, SYSTYPE=0," << set.normalisation
         << ",3, REACTION=" << set.reaction << ", CMEEXP=" << s << " &END\n"
         << rows.str();
  }
  std::ofstream steering("steering.txt");
  // Both reactions are listed so that they are averaged together. Source 5 has no column in the
  // data files, so its shift should come out as 0 with error 1.
  steering << "&INPUT NF2FILES=4, F2FILES=";
  for (const DataSet& set : kSets) steering << "'" << set.name << "' ";
  steering << ", Q2XGRID='grid.dat', COMEXP=101200., NREACT=2, RLIST=615,515, YMAXAVE=0.,0., IAVMETH=" << iavmeth
           << ", IOUT=10 &END\n&SYST NSYSTOT=5, SYSNAM='norm_ep920' 'norm_em' 'escale' 'norm_ep575' 'unused' &END\n";
}

// The expected results: parameters F2, [FL], xF3 per grid point as the
// program numbers them, frozen ones fixed at 0 with a unit diagonal.
struct Reference {
  // Indexed from 0: parameter p of the program is element p - 1.
  std::vector<double> ave, eunc, ecor, etot, estat, shift, shiftErr;
  Dense covariance{0};  // total covariance of the parameters
};

Reference denseReference(const Store& store, const std::vector<bool>& frozen) {
  const Cf2& f = store.cf2;
  const int nf2 = store.cf2i.NF2;
  const bool fl = store.cf2i.IAVMETH % 10 == 1;
  const int npar = store.cf2i.NPAR;
  const int nsys = store.cf2i.NSYSTOT;
  // The xF3 block follows FL if that is extracted and F2 otherwise: with 12 points it starts at 24
  // or at 12.
  const int xf3 = fl ? 2 * nf2 : nf2;
  const int n = npar + nsys;
  // Derivatives of the predicted cross section with respect to the parameters of the point. Frozen
  // ones are left out, so no measurement couples to them. F2 is never frozen.
  const auto derivatives = [&](int pt, int ds) {
    const double e = store.cf2i.IREASET(ds) == 615 ? 1 : -1;
    std::vector<std::pair<int, double>> g{{pt - 1, 1.0}};
    if (fl && !frozen[std::size_t(nf2 + pt - 1)]) g.push_back({nf2 + pt - 1, -double{f.FLCOEXP(pt, ds)}});
    if (!frozen[std::size_t(xf3 + pt - 1)]) g.push_back({xf3 + pt - 1, -e * f.F3COEXP(pt, ds)});
    return g;
  };
  Dense normal(n);
  Dense middle(npar);
  std::vector<double> rhs(static_cast<std::size_t>(n));
  for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
    for (int pt = 1; pt <= nf2; ++pt) {
      if (f.F2EXP(pt, ds) == 0) continue;
      std::vector<std::pair<int, double>> g = derivatives(pt, ds);
      const double sigma2 = double{f.TOTUCEXP(pt, ds)} * f.TOTUCEXP(pt, ds);
      const double s2 = double{f.STAEXP(pt, ds)} * f.STAEXP(pt, ds);
      // Propagates the statistical errors alone: a weight 1/sigma2 on each side of s2 gives s2 /
      // sigma2^2. This must come before the sources are appended to g, because their indices lie
      // beyond the npar rows of middle.
      for (auto [i, gi] : g) {
        for (auto [j, gj] : g) middle(i, j) += gi * gj * s2 / (sigma2 * sigma2);
      }
      for (int j = 1; j <= nsys; ++j) {
        // The sign is negative because the model is value + shifts = prediction, which puts the
        // shift terms on the side of the parameters with a minus.
        if (f.SYSEXP(j, pt, ds) != 0) g.push_back({npar + j - 1, -double{f.SYSEXP(j, pt, ds)}});
      }
      testing::addTerm(normal, rhs, g, f.F2EXP(pt, ds), 1 / sigma2);
    }
  }
  // A frozen parameter has an empty row, which would make the matrix singular. A 1 on its diagonal
  // gives value 0 and error 1 and leaves the others unchanged.
  for (int p = 0; p < npar; ++p) {
    if (frozen[std::size_t(p)]) normal(p, p) = 1;
  }
  for (int j = 0; j < nsys; ++j) normal(npar + j, npar + j) += 1;
  // The parameter part is copied before the full matrix is inverted in place. Its own inverse is
  // the covariance with the shifts held fixed, that is the uncorrelated error; the same corner of
  // the full inverse includes the sources and gives the total.
  Dense block(npar);
  for (int j = 0; j < npar; ++j) {
    for (int i = 0; i < npar; ++i) block(i, j) = normal(i, j);
  }
  testing::invertInPlace(block);
  testing::invertInPlace(normal);
  Reference r;
  std::vector<double> solution(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) solution[std::size_t(i)] += normal(i, j) * rhs[std::size_t(j)];
  }
  r.covariance = Dense(npar);
  for (int p = 0; p < npar; ++p) {
    for (int q = 0; q < npar; ++q) r.covariance(p, q) = normal(p, q);
    // The diagonal element of block * middle * block, the statistical variance carried through the
    // weighted average.
    double statistical = 0;
    for (int i = 0; i < npar; ++i) {
      for (int j = 0; j < npar; ++j) statistical += block(p, i) * middle(i, j) * block(j, p);
    }
    r.ave.push_back(solution[std::size_t(p)]);
    r.etot.push_back(std::sqrt(normal(p, p)));
    r.eunc.push_back(std::sqrt(block(p, p)));
    // The correlated part is what the sources add to the variance. Rounding can make the
    // difference slightly negative where they add almost nothing, and the root would then be NaN.
    r.ecor.push_back(std::sqrt(std::max(0.0, normal(p, p) - block(p, p))));
    // A frozen parameter has nothing in middle, so the formula would give 0 where the program
    // reports 1.
    r.estat.push_back(frozen[std::size_t(p)] ? 1.0 : std::sqrt(statistical));
  }
  for (int j = 0; j < nsys; ++j) {
    r.shift.push_back(solution[std::size_t(npar + j)]);
    r.shiftErr.push_back(std::sqrt(normal(npar + j, npar + j)));
  }
  return r;
}

// Which parameters the data cannot determine, from the charges and energies
// measured at each grid point.
std::vector<bool> frozenByTheData(const Store& store) {
  const int nf2 = store.cf2i.NF2;
  const bool fl = store.cf2i.IAVMETH % 10 == 1;
  std::vector<bool> frozen(std::size_t(store.cf2i.NPAR), false);
  for (int pt = 1; pt <= nf2; ++pt) {
    std::set<int> charges;
    std::set<float> ys;
    for (int ds = 1; ds <= store.cf2i.NDATASET; ++ds) {
      if (store.cf2.F2EXP(pt, ds) == 0) continue;
      charges.insert(store.cf2i.IREASET(ds));
      // The FL coefficient depends on y alone, so at one node the number of distinct values is the
      // number of energies.
      ys.insert(store.cf2.FLCOEXP(pt, ds));
    }
    // With a single y, F2 and FL enter in one fixed combination and cannot be separated; likewise
    // F2 and xF3 with a single charge. At Q2 = 10, x = 0.005 both charges are measured at one
    // energy, so FL is frozen and xF3 is not.
    if (fl) frozen[std::size_t(nf2 + pt - 1)] = ys.size() < 2;
    frozen[std::size_t((fl ? 2 : 1) * nf2 + pt - 1)] = charges.size() < 2;
  }
  return frozen;
}

class Xf3Extraction : public testing::EngineDirectory, public ::testing::WithParamInterface<int> {};

TEST_P(Xf3Extraction, AgreesWithTheDenseSolution) {
  const int iavmeth = GetParam();
  writeInputs(iavmeth);
  auto store = std::make_unique<Store>();
  std::ostringstream text;
  Printer out(text);
  {
    std::ifstream steering("steering.txt");
    readf2(*store, steering, out);
  }
  // Both charges and all energies of a node meet at one grid point.
  ASSERT_EQ(store->cf2i.NF2, 12);
  for (int pt = 1; pt <= 12; ++pt) {
    EXPECT_EQ(store->cf2i.IREAF2(pt), 615) << "the reaction of the first data set stored at the point";
    for (int ds = 1; ds <= 4; ++ds) {
      if (store->cf2.F2EXP(pt, ds) == 0) continue;
      // Uses data set ds as entry ds - 1 of kSets, which holds because the steering lists the
      // files in that order.
      const double y = double{store->cf2.Q2F2(pt)} / (double{store->cf2.XF2(pt)} * kEnergies[kSets[ds - 1].energy]);
      EXPECT_NEAR(store->cf2.FLCOEXP(pt, ds), y * y / yPlus(y), 1e-6) << "the node's y";
      EXPECT_NEAR(store->cf2.F3COEXP(pt, ds), (1 - (1 - y) * (1 - y)) / yPlus(y), 1e-6) << "the node's y";
    }
  }
  fitf2(*store, out);

  const bool fl = iavmeth == 11;
  ASSERT_EQ(store->cf2i.NPAR, (fl ? 3 : 2) * 12);
  const std::vector<bool> frozen = frozenByTheData(*store);
  int frozenCount = 0;
  for (bool b : frozen) frozenCount += b;
  EXPECT_EQ(frozenCount, fl ? 5 : 2) << "FL at three single-energy points, xF3 at two single-charge points";
  const Reference want = denseReference(*store, frozen);
  const Cf2out& res = store->cf2out;
  for (int p = 1; p <= store->cf2i.NPAR; ++p) {
    const std::size_t k = std::size_t(p - 1);
    // Scaled by the total error rather than the value, since a frozen parameter has the value 0.
    const double tolerance = 1e-6 * want.etot[k];
    SCOPED_TRACE("parameter " + std::to_string(p));
    // The second term allows for AVE being held in single precision: an F2 near 1.3 with an error
    // of 0.01 would otherwise have a tolerance of 1e-8, below its rounding.
    EXPECT_NEAR(res.AVE(p), want.ave[k], tolerance + 1e-7 * std::fabs(want.ave[k]));
    EXPECT_NEAR(res.EUNC(p), want.eunc[k], tolerance);
    EXPECT_NEAR(res.ECOR(p), want.ecor[k], tolerance);
    EXPECT_NEAR(res.ETOT(p), want.etot[k], tolerance);
    EXPECT_NEAR(res.ESTAT(p), want.estat[k], tolerance);
    if (frozen[k]) {
      EXPECT_EQ(res.AVE(p), 0.0f);
      EXPECT_EQ(res.EUNC(p), 1.0f);
    }
  }
  for (int j = 1; j <= store->cf2i.NSYSTOT; ++j) {
    const std::size_t k = std::size_t(j - 1);
    EXPECT_NEAR(res.SHIFT(j), want.shift[k], 1e-6 * want.shiftErr[k]) << "source " << j;
    EXPECT_NEAR(store->cf2outd.SHIFTERR(j), want.shiftErr[k], 1e-6 * want.shiftErr[k]) << "source " << j;
  }

  // The in-point errors and correlations of the covariance output, to their
  // printed decimals.
  const std::vector<std::string> records = testing::linesOf(readAll("output/xf3cor.dat"));
  ASSERT_EQ(records.size(), 12u);
  Dense c = want.covariance;
  const int nf2 = 12;
  for (int pt = 1; pt <= nf2; ++pt) {
    const int f2 = pt - 1;
    // Without FL this index falls on the xF3 block, so it is used only after the check on fl
    // below.
    const int l = nf2 + pt - 1;
    const int x = (fl ? 2 * nf2 : nf2) + pt - 1;
    std::istringstream record(records[std::size_t(pt - 1)]);
    double q2, xv, e2, el, e3, rho2l, rho23, rhol3;
    record >> q2 >> xv >> e2 >> el >> e3 >> rho2l >> rho23 >> rhol3;
    SCOPED_TRACE("grid point " + std::to_string(pt));
    // The errors are printed to three decimals, so they can be off by 5e-4; the rest is a margin
    // for rounding.
    EXPECT_NEAR(e2, std::sqrt(c(f2, f2)), 5.1e-4);
    EXPECT_NEAR(e3, std::sqrt(c(x, x)), 5.1e-4);
    // For a frozen xF3 the covariance holds 1 on the diagonal and 0 elsewhere, so error 1 and
    // correlation 0 are expected.
    EXPECT_NEAR(rho23, c(f2, x) / std::sqrt(c(f2, f2) * c(x, x)), 5.1e-4);
    if (!fl) continue;
    EXPECT_NEAR(el, std::sqrt(c(l, l)), 5.1e-4);
    EXPECT_NEAR(rho2l, c(f2, l) / std::sqrt(c(f2, f2) * c(l, l)), 5.1e-4);
    EXPECT_NEAR(rhol3, c(l, x) / std::sqrt(c(l, l) * c(x, x)), 5.1e-4);
  }
}

// The last digit of IAVMETH decides on FL: 11 extracts three functions, 10 leaves FL out.
INSTANTIATE_TEST_SUITE_P(FunctionsExtracted, Xf3Extraction, ::testing::Values(11, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 11 ? std::string("F2FlXf3") : std::string("F2Xf3");
                         });

}  // namespace
}  // namespace corvane
