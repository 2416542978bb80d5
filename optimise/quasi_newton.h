// A bounded quasi-Newton minimiser: BFGS on the variables inside a box, with
// the function's own gradient or difference quotients and a projected
// backtracking line search. It is handed the function to minimise and knows
// nothing of the program: the many-start search gives it the likelihood in
// log-rates, and its gradient.
#pragma once

#include <functional>

namespace varnic {

// Most variables the minimiser takes.
constexpr int BOX_MAX_VARS = 32;

// The function to minimise at the point x (as many doubles as the
// minimiser was given). A value that is not finite marks a point outside
// the function's domain: the line search steps back from it, a difference
// quotient that would need it is taken on the other side, and a variable
// whose gradient points at such a wall is held there like one at a bound.
using BoxObjective = std::function<double(const double* x)>;

// The gradient of the function at x, written to g (as many doubles as x),
// where the caller can compute it; false where it cannot, and the
// minimiser then takes difference quotients at that point.
using BoxGradient = std::function<bool(const double* x, double* g)>;

struct BoxSettings {
  // A point is a minimum when no component of the projected gradient is
  // larger than this.
  double gradient_tolerance = 1e-6;
  // The gradient comes from forward differences of difference_step (one
  // evaluation per variable) or central ones of central_step (two), in the
  // units of the variables: central ones throughout when
  // central_differences is set, else forward ones until the point looks
  // like a minimum and, when finish_central is set, central ones from there
  // on, so that the forward quotients' bias does not shift the minimum.
  double difference_step = 1e-6;
  double central_step = 1e-4;
  bool central_differences = false;
  bool finish_central = true;
  // The function's own gradient, when it has one: used at every point where
  // it answers, in place of the quotients, and the minimum is then one
  // where it is small. The walls of the domain are the quotients' to find:
  // after a line search has met a point outside the domain, or has failed
  // from a fresh start, the next gradient is taken by quotients.
  BoxGradient exact_gradient;
  // Largest change of one variable in one step.
  double largest_step = 2.0;
  int max_iterations = 400;
  // Asked before every step with the number of steps taken and the value
  // reached; the minimiser stops when it answers false. None: never stops.
  std::function<bool(int steps, double value)> keep_going;
};

struct BoxMinimum {
  double value;     // f at x on return; not finite when the start was outside the domain
  int iterations;   // quasi-Newton steps taken
  bool converged;   // the projected gradient fell below the tolerance
};

// Minimises f over lower <= x <= upper, starting from x (first moved into
// the box), and leaves the best point found in x. n is 1..BOX_MAX_VARS. The
// value returned is never above f at the (moved) start. Allocates nothing.
BoxMinimum minimise_in_box(const BoxObjective& f, double* x, int n, const double* lower,
                           const double* upper, const BoxSettings& settings = BoxSettings());

}  // namespace varnic
