// Globally adaptive integration of a function of one variable over a finite
// interval with the 21-point Gauss-Kronrod rule and its embedded 10-point
// Gauss rule. Working tables are static: not re-entrant.
#pragma once

#include <type_traits>

namespace corvane {

// A non-owning reference to a callable double(double); the callable must
// outlive the call it is passed to.
class IntegrandRef {
 public:
  template <class F>
    requires(!std::is_function_v<F> && !std::is_same_v<F, IntegrandRef>)
  IntegrandRef(const F& f)  // implicit on purpose: pass lambdas and functors directly
      : call_([](Target target, double t) { return (*static_cast<const F*>(target.object))(t); }) {
    target_.object = &f;
  }
  IntegrandRef(double (*f)(double))
      : call_([](Target target, double t) { return target.function(t); }) {
    target_.function = f;
  }

  double operator()(double t) const { return call_(target_, t); }

 private:
  union Target {
    const void* object;
    double (*function)(double);
  };
  Target target_;
  double (*call_)(Target, double);
};

// Integral of `fun` from a to b; `fun` is evaluated only inside the interval.
//   eps:   requested accuracy; key 2 = relative to the integral (absolute when
//          |eps·integral| ≤ 2.3e-16), any other key = absolute.
//   max:   evaluation budget (at most 10437, the capacity of the slot tables).
//   kount: out, evaluations used (21 + 42 per bisection).
//   est:   out, error estimate, relative to the result unless the result is
//          exactly 0; then it stays absolute and "**** AIND=0.**** EST NOT
//          CALCULATED" is printed through heavyQuarkOutput().
// An exhausted budget returns the current sum silently.
double daind(double a, double b, IntegrandRef fun, double eps, int key, int max, int& kount,
             double& est);

}  // namespace corvane
