// The chi2 of the average, its map of pulls and the numerical check that the
// averaged table with its reduced sources reproduces the chi2 of the input.
#pragma once

#include <ostream>
#include <vector>

#include "engine/arrays.hpp"
#include "results/source_sums.hpp"
#include "run/printer.hpp"
#include "run/store.hpp"

namespace corvane {

struct Chi2Sum {
  double chi2 = 0;  // sum over the measurements, without the source penalty
  int ndf = 0;      // number of measurements
};

// The measurements moved by the fitted shifts (MovedMeasurements), formed
// once for the chi2 sums that follow and for the per-Q2 records; with
// `withFittedErrors` also the squares of their errors after the fit, which
// need SHIFTERR.
MovedMeasurements movedMeasurements(const Store& store, bool withFittedErrors = false);

// The chi2 of the measurements at AVE and SHIFT; one record per measurement
// (data sets outer, grid points inner) written to `map` in the chi2-map layout.
Chi2Sum chi2WithMap(const Store& store, Printer& map);
Chi2Sum chi2WithMap(const Store& store, const MovedMeasurements& moved, Printer& map);

// The chi2 of one data set's measurements at the grid points that other data
// sets measure too, and the chi2 expected there when the errors are right:
// the sum over those points of 1 - w, w = (1/e^2) / (sum of 1/e^2 over the
// data sets at the point), e the total uncorrelated error; with xF3 the sum
// of 1 - h, h the measurement's leverage in its point block. (Where a data set
// dominates the average its chi2 is small by construction; elsewhere the
// average follows it and says nothing about its errors.)
struct SharedPointChi2 {
  int dataSet = 0;
  double chi2 = 0;
  double expected = 0;
  int points = 0;
};

// Per data set 1..NDATASET, at AVE and SHIFT (F2, FL and xF3 in extraction runs),
// in the scale of the average (logarithms under LOGAVE).
std::vector<SharedPointChi2> sharedPointChi2(const Store& store);
std::vector<SharedPointChi2> sharedPointChi2(const Store& store, const MovedMeasurements& moved);

// One warning per data set (with at least kMinSharedPoints shared points)
// whose chi2 is below 0.05 or above 5 times the expected one: its errors, or
// those of the data sets it meets, are likely off by a large factor, for
// example percent columns read as absolute.
constexpr int kMinSharedPoints = 10;
void warnImplausibleChi2(const Store& store, const std::vector<SharedPointChi2>& perDataSet, Printer& out);

// Sum of SHIFT(j)^2, the penalty of the sources.
double shiftPenalty(const Store& store);

struct Chi2CheckRow {
  double direct = 0;    // input chi2 at the check point
  double averaged = 0;  // from the averaged table and the reduced source matrix M
  double rotated = 0;   // from the averaged table and the rotated sources
};

// Fills the check point ick into work.f2ran [NF2] and work.sysran [NSYSTOT]:
// ick 0 the first measurement of each point with zero shifts, otherwise
// deviates from work.checkGenerator.
void drawCheckPoint(const Store& store, int ick, SolutionArrays& work);

// The three chi2 values at the check point in work.f2ran / work.sysran
// (work.sysran2 receives the rotated shift offsets).
//   diag [NF2], corr [NSYSTOT,NF2] the equations as solved; chi2Data from chi2WithMap
Chi2CheckRow chi2CheckRow(const Store& store, Vec diag, Mat corr, double chi2Data,
                          SolutionArrays& work);

// Prints the check table for ick = 0..ICHECK.
void printChi2Check(const Store& store, Printer& out, Vec diag, Mat corr, double chi2Data,
                    SolutionArrays& work);

}  // namespace corvane
