// The shared store: plain records through which the stages exchange data.
// Every field starts at zero (numbers 0, logicals false, text blank). Arrays
// are 1-based unless stated, first index fastest. Stage operations take the
// store by reference.
#pragma once

#include "run/fixed_text.hpp"
#include "run/source_table.hpp"
#include "run/table.hpp"

namespace corvane {

// Initial sizes of the tables (the sizes of the examples). A run that needs
// more grows them once its sizes are known (growStore); nothing is refused
// for exceeding these.
inline constexpr int kMaxDataSets = 50;        // measurement files, toy copies included
inline constexpr int kMaxFileNames = 100;      // names in the steering list of files
inline constexpr int kMaxGridPoints = 5000;    // NF2
inline constexpr int kMaxParameters = 5000;    // NPAR
inline constexpr int kMaxSources = 150;        // NSYSTOT
inline constexpr int kMaxFileColumns = 150;    // systematic columns of one file
inline constexpr int kMaxReactions = 10;       // entries of RLIST
inline constexpr int kMaxExperiments = 50;     // entries of NSYST, EXPNAME
inline constexpr int kFileNameLength = 132;

using Text132 = FixedText<132>;
using Text80 = FixedText<80>;

template <class T>
using Table1 = Table<T, 1>;
template <class T>
using Table2 = Table<T, 2>;
template <class T>
using Table3 = Table<T, 3>;

// Counts, indices and settings.
struct Cf2i {
  int NEXP = 0;
  int NDATASET = 0;
  Table1<int> NSYST{{kMaxExperiments}};
  int NF2 = 0;
  int NSYSTOT = 0;
  int IPDG = 0;
  Table1<int> IREASET{{kMaxDataSets}};
  int NREACT = 0;
  Table1<int> IREAF2{{kMaxGridPoints}};
  Table1<int> RLIST{{kMaxReactions}};
  Table1<int> NF2REA{{kMaxReactions}};
  Table1<int> NSYSREA{{kMaxReactions}};
  Table2<int> ISYSREA{{kMaxSources, kMaxReactions}};
  int ICHECK = 0;
  float YMAXINT = 0;
  Table1<float> RPOLAR{{kMaxReactions}};
  Table1<float> YMAXAVE{{kMaxReactions}};
  bool LFRACTAL = false;
  int IRSTUDY = 0;
  int IAVMETH = 0;
  int NPAR = 0;
  bool LSQRTSTAT = false;
  bool LSQRTSTAT2 = false;
  bool LORVA02 = false;
  bool LAVESAMEEXP = false;
  bool LCONSTSTAT = false;
};

// Measurements on the grid.
struct Cf2 {
  Table1<float> XF2{{kMaxGridPoints}};
  Table1<float> Q2F2{{kMaxGridPoints}};
  Table2<float> F2EXP{{kMaxGridPoints, kMaxDataSets}};
  Table2<float> TOTUCEXP{{kMaxGridPoints, kMaxDataSets}};
  Table2<float> TOTUCORIG{{kMaxGridPoints, kMaxDataSets}};
  SourceTable SYSEXP{{kMaxSources, kMaxGridPoints, kMaxDataSets}};  // the entries each measurement carries
  SourceTable SYSORIG{{kMaxSources, kMaxGridPoints, kMaxDataSets}};
  float COMEXP = 0;
  Table1<float> YF2{{kMaxGridPoints}};
  Table2<float> FLCOEXP{{kMaxGridPoints, kMaxDataSets}};
  Table2<float> F3COEXP{{kMaxGridPoints, kMaxDataSets}};
  Table1<float> YMAXF2{{kMaxGridPoints}};
  Table2<float> STAEXP{{kMaxGridPoints, kMaxDataSets}};
  Table2<float> UNCEXP{{kMaxGridPoints, kMaxDataSets}};
  Table2<float> STAORIG{{kMaxGridPoints, kMaxDataSets}};
  Table1<int> NMEASF2{{kMaxGridPoints}};
};

// Averaged results.
struct Cf2out {
  Table1<float> AVE{{kMaxParameters}};
  Table1<float> ETOT{{kMaxParameters}};
  Table1<float> EUNC{{kMaxParameters}};
  Table1<float> ESTAT{{kMaxParameters}};
  Table1<float> ECOR{{kMaxParameters}};
  Table1<float> SHIFT{{kMaxSources}};
};

struct Cf2outd {
  Table1<double> SHIFTERR{{kMaxSources}};
};

// Names.
struct Cn {
  Table1<Text132> SYSNAM{{kMaxSources}};
  Table1<Text80> EXPNAME{{kMaxExperiments}};
};

// Error-rescaling settings. RELATIVE runs 0..150: entry 0 is the
// uncorrelated error, entry k source k.
struct Cstat {
  int NSTATADJ = 0;
  Table1<bool> RELATIVE{{kMaxSources + 1}, {0}};
  bool USERELATIVE = false;
  bool LOGAVE = false;
};

struct Cdebug {
  int IDEBUG = 0;
  int IOUT = 0;
};

struct Csim {
  int NSIM = 0;
  int ISEED = 0;
};

// Soft limit on FL.
struct Cflconst {
  float RAVERAGE = 0;
  float RERROR = 0;
  bool LFLLIMITS = false;
};

// Steering settings that only the input stage uses.
struct InputSettings {
  int NF2FILES = 0;
  Table1<Text132> F2FILES{{kMaxFileNames}};
  Text132 Q2XGRID;
  bool LCORCMSE = false;
  float CMEYMAX = 0;
  bool LSWIMY = false;
  bool LCORRCMEAFTER = false;
  bool LFLCOMEAS = false;  // FL coefficient at the measured y instead of the node's
  // Partially correlated sources (group SYST): pair k is the sources
  // SYSCOR(2k-1) and SYSCOR(2k), correlated by SYSCORRHO(k).
  int NSYSCOR = 0;
  Table1<int> SYSCOR{{kMaxSources}};
  Table1<float> SYSCORRHO{{kMaxSources / 2}};
};

struct Store {
  Cf2i cf2i;
  Cf2 cf2;
  Cf2out cf2out;
  Cf2outd cf2outd;
  Cn cn;
  Cstat cstat;
  Cdebug cdebug;
  Csim csim;
  Cflconst cflconst;
  InputSettings input;
};

// Sizes a run needs; growStore grows every table to hold at least these.
struct StoreSizes {
  int points = 0;       // grid points, NF2
  int dataSets = 0;     // NDATASET, toy copies included
  int sources = 0;      // NSYSTOT, added sources included
  int reactions = 0;    // NREACT
  int experiments = 0;  // NEXP
  int parameters = 0;   // NPAR
};

// Grows the tables of `store` to `sizes` (never shrinks); the values held
// keep their indices, new entries start at zero (YMAXAVE at its default 1).
void growStore(Store& store, const StoreSizes& sizes);

// The sizes the tables of `store` hold now.
StoreSizes storeRoom(const Store& store);

// Digit n of a decimal-digit setting: (value / 10^n) mod 10.
inline int decimalDigit(int value, int n) {
  for (int k = 0; k < n; ++k) value /= 10;
  return value % 10;
}

}  // namespace corvane
