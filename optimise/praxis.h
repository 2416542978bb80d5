// Brent's principal-axis minimiser (PRAXIS): minimises a function of 2..35
// variables without derivatives. The maximum-likelihood search runs it on the
// negative log-likelihood. Its state is a record of the caller's, so that
// several runs, each with its own, can be in progress on several threads.
#pragma once

#include <array>
#include <functional>

#include "optimise/minfit.h"
#include "optimise/random.h"

namespace varnic {

// The objective: f(point, n), point holding n doubles. It may ignore n.
using PraxisObjective = std::function<double(double* x, int n)>;

// One minimiser: its settings that carry over from run to run (ktm, illc),
// the source of its random steps, and the working state of a run, visible
// so that the tests can drive the individual steps. Each analysis in
// progress has one of its own.
struct Praxis {
  static constexpr double tol = 1e-16;  // absolute part of the step tolerance
  static constexpr double step = 1.0;   // largest step a line search may predict
  using Vec = std::array<double, MAX_DIM>;

  // Patience: a run ends when the small-step test has passed ktm + 1 times
  // in a row. The search sets it to the control file's "caution".
  int ktm = 1;
  // Nonzero while the problem looks ill-conditioned: random steps are taken
  // and the direction to drop is chosen by curvature-weighted gain. A run
  // changes it and leaves it for the next; the search sets it to 1 before
  // its first run.
  int illc = 0;
  // The random steps' draws (rand() % 16384 / 16384); the caller's, so that
  // a seed fixes them. Must be set before a run.
  CRand* random = nullptr;

  PraxisObjective fun;
  double* x = nullptr;  // the caller's point, moved in place
  int n = 0;
  double fx = 0.0;  // fun at x

  DirMatrix v{};  // directions, one per column
  Vec d{};        // curvature estimate along each direction
  Vec y{}, z{};   // step start (then its displacement); last random step
  Vec q0{}, q1{};  // end points of the last sweep but one and the last sweep
  Vec trial{};    // flin's trial point
  double qf1 = 0, qd0 = 0, qd1 = 0, qa = 0, qb = 0, qc = 0;

  double h = 0, t = 0, t2 = 0, ldt = 0, lds = 0, dmin = 0, dn = 0, sf = 0, sl = 0, s = 0, f1 = 0, df = 0;
  int kt = 0, kl = 0, nl = 0;
  // Iterations in a row that left fx exactly as it was. On a plateau of the
  // objective (a likelihood that no longer changes as a rate grows without
  // bound, and a dummy variable it never reads) the line searches take
  // full steps for ever without lowering fx, and the small-step test never
  // passes: a run ends after STILL_ITERATIONS such iterations.
  static constexpr int STILL_ITERATIONS = 50;
  int still = 0;
  // A bound on the iterations of one run, whatever the objective does: a
  // value that keeps falling by ever smaller steps would otherwise keep it
  // going. Searches of the program end after a few dozen.
  static constexpr int MAX_ITERATIONS = 100000;
  int iterations = 0;

  // The relative precision the minimiser assumes of the objective: 1e-8,
  // not the machine's epsilon, since a likelihood summed over thousands of
  // nodes is good to about that. The bounds below follow from it.
  double macheps = 0, small = 0, vsmall = 0, large = 0, vlarge = 0, m2 = 0, m4 = 0, ldfac = 0;

  // The entry of praxis: constants, counters and step bounds, fx = fun(x),
  // identity directions.
  void enter(PraxisObjective f, double* point, int nvars);

  // Line search along column j of v, or along the quadratic curve of quad
  // for j = -1. d2: curvature estimate (in and out). x1: on entry a step
  // whose value f1 is known when fk is set; on exit the step taken. nits:
  // how often a trial step may be shortened or retried. Sets fx to the best
  // value seen and, for j >= 0, moves x by x1 along column j.
  void min(int j, int nits, double& d2, double& x1, double f1, bool fk);

  // fun at x + l * (column j of v), or at parameter l of the quadratic
  // curve for j = -1 (storing the curve weights in qa, qb, qc). x is not
  // moved.
  double flin(double l, int j);

  // Quadratic extrapolation through the end points of the last three sweeps.
  void quad();

  // d into decreasing order, columns of v moved along.
  void sort();

  // random->next() % 16384 / 16384.0.
  double rndom();

  // The run itself (praxis).
  double run(PraxisObjective f, double* point, int nvars);

  double norm_of_x() const;
  void negate_column(int j);
};

// Minimises fun from the n values in x (2 <= n <= 35), leaves the best point
// found in x and returns its value, which is never above fun at the start.
// Each call starts from the coordinate axes with fresh counters and step
// bounds; only state.illc and the position of state.random carry over.
// Prints nothing. The objective must not run the same Praxis.
double praxis(Praxis& state, PraxisObjective fun, double* x, int n);

}  // namespace varnic
