// Products over the parameter-source couplings that skip their zeros. A
// parameter couples only to the sources of the data sets that measure it, so
// each product costs sum over parameters of (its sources) x (the other
// side), not sources^2 x parameters. Every element receives its terms in the
// order of the plain loops (parameters ascending, sources ascending), so the
// results are the plain loops' bits; the work is split over threadCount()
// threads by elements, never within a sum.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/arrays.hpp"

namespace corvane {

// An allocator whose elements start uninitialised: a list is written in full
// on several threads right after it is sized, which also touches its fresh
// pages there instead of zeroing them on one thread first.
template <class T>
struct Uninitialised : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  Uninitialised() = default;
  template <class U>
  Uninitialised(const Uninitialised<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Per parameter p the sources j with a(j,p) != 0, ascending, and those values.
struct CouplingLists {
  std::vector<std::size_t> start;  // entries of parameter p: start[p-1] .. start[p]-1
  std::vector<int, Uninitialised<int>> source;
  std::vector<double, Uninitialised<double>> value;

  CouplingLists(Mat a, int nsys, int npar);
};

// box(k,j) += corrt(k,p)·c and last(npar+j) += last(p)·c with c = -corr(j,p)/diag(p),
// over p = 1..npar, then j and k ascending, the zero couplings skipped.
//   corr (in) [nsys,npar];  rows (in) the lists of corrt
//   box  (in/out) [nsys,nsys];  last (in/out) [npar+nsys]
void eliminateCouplings(Mat corr, const CouplingLists& rows, Vec diag, Vec last, int npar, int nsys, Mat box);

// corr2(k,p) = sum_j corrt(j,p)·P(j,k), j ascending, for k = 1..nsys, p = 1..npar.
void rotateCouplings(const CouplingLists& rows, Mat p, int nsys, int npar, Mat corr2);

// variance[p-1] = sum_j sum_k corrt(j,p)·corrt(k,p)·V(j,k), j then k ascending.
std::vector<double> correlatedVariances(const CouplingLists& rows, Mat v, int nsys, int npar);

}  // namespace corvane
