// Projected BFGS. The variables at a bound whose gradient points out of the
// box are held for the step; the others take the quasi-Newton direction of
// the inverse-Hessian estimate restricted to them, the step is projected
// back into the box, and the estimate learns only from the variables that
// were free. Gradients come from the function's own gradient where the
// caller gives one, else from difference quotients: forward ones on the way
// down, which cost one evaluation per variable but shift the minimum by
// about half a step times the conditioning of the problem, then central
// ones to finish, which cost two and shift it by far less; where one side of
// a difference lies outside the function's domain the other side is used
// alone.

#include "optimise/quasi_newton.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace varnic {

namespace {

using Vec = std::array<double, BOX_MAX_VARS>;
using Mat = std::array<Vec, BOX_MAX_VARS>;

// Sufficient decrease of the line search, as a share of the first-order
// prediction.
constexpr double ARMIJO = 1e-4;
constexpr int LINE_SEARCH_TRIES = 40;
// A variable held at a bound is left out of the difference quotients, its
// last gradient entry kept, except at every RECHECK-th step and before the
// minimiser ends: on a surface whose minimum has most variables at a
// bound (most rates at 0) the quotients of the others are then nearly all
// the work.
constexpr int RECHECK = 8;

struct Box {
  const BoxObjective& f;
  int n;
  const double* lower;
  const double* upper;
};

double clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

using Flags = std::array<bool, BOX_MAX_VARS>;

// Which side of each variable, one difference step away, lies outside the
// function's domain: such a wall holds the variable like a bound.
struct Walls {
  Flags below{}, above{};
};

// The function's own gradient when exact is set and it answers with finite
// entries (true: every entry is new; the walls stay as the quotients last
// found them); else forward
// differences, or central ones when asked, a side outside the domain
// replaced by the other, variables marked in skip keeping the entries g and
// walls hold (false).
bool gradient(const Box& box, Vec& x, double fx, bool central, bool exact, const BoxSettings& settings,
              const Flags& skip, Vec& g, Walls& walls) {
  if (exact && settings.exact_gradient) {
    Vec answer{};
    bool finite = settings.exact_gradient(x.data(), answer.data());
    for (int i = 0; finite && i < box.n; i++) finite = std::isfinite(answer[i]);
    if (finite) {
      g = answer;
      return true;
    }
  }
  const double h = central ? settings.central_step : settings.difference_step;
  for (int i = 0; i < box.n; i++) {
    if (skip[i]) continue;
    const double xi = x[i];
    x[i] = xi + h;
    const double up = x[i] - xi;
    const double fp = box.f(x.data());
    double fm = NAN, down = 0.0;
    if (central || !std::isfinite(fp)) {
      x[i] = xi - h;
      down = xi - x[i];
      fm = box.f(x.data());
    }
    x[i] = xi;
    walls.above[i] = !std::isfinite(fp);
    walls.below[i] = central && !std::isfinite(fm);
    if (std::isfinite(fp) && std::isfinite(fm))
      g[i] = (fp - fm) / (up + down);
    else if (std::isfinite(fp))
      g[i] = (fp - fx) / up;
    else if (std::isfinite(fm))
      g[i] = (fx - fm) / down;
    else
      g[i] = 0.0;  // boxed in by the domain's edge: the variable cannot move
  }
  return false;
}

// Variables at a bound or a wall of the domain whose gradient points
// beyond it stay put.
void find_held(const Box& box, const Vec& x, const Vec& g, const Walls& walls, Flags& held) {
  for (int i = 0; i < box.n; i++)
    held[i] = box.lower[i] >= box.upper[i] || ((x[i] <= box.lower[i] || walls.below[i]) && g[i] > 0.0) ||
              ((x[i] >= box.upper[i] || walls.above[i]) && g[i] < 0.0);
}

void set_identity(Mat& H, int n, double diagonal) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) H[i][j] = i == j ? diagonal : 0.0;
}

// The inverse-Hessian estimate after a step s with gradient change y:
// H + ((1 + ρ·yHy)·ρ·s·sᵀ − ρ·(Hy·sᵀ + s·(Hy)ᵀ)), ρ = 1/(sᵀy).
void bfgs_update(Mat& H, int n, const Vec& s, const Vec& y, double sy) {
  Vec Hy{};
  double yHy = 0.0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) Hy[i] += H[i][j] * y[j];
    yHy += y[i] * Hy[i];
  }
  const double rho = 1.0 / sy;
  const double ss = (1.0 + rho * yHy) * rho;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) H[i][j] += ss * s[i] * s[j] - rho * (Hy[i] * s[j] + s[i] * Hy[j]);
}

// Backtracking along the projected path x(α) = P(x + α·d) until the
// decrease is sufficient. Leaves the accepted point in xt and its value in
// ft; false when no step of measurable length decreases f. Sets outside
// when a point it tried lay outside the function's domain.
bool line_search(const Box& box, const Vec& x, double fx, const Vec& g, const Vec& d, Vec& xt,
                 double& ft, bool& outside) {
  outside = false;
  double alpha = 1.0;
  for (int tries = 0; tries < LINE_SEARCH_TRIES; tries++) {
    double slope = 0.0, moved = 0.0;
    for (int i = 0; i < box.n; i++) {
      xt[i] = clamp(x[i] + alpha * d[i], box.lower[i], box.upper[i]);
      slope += g[i] * (xt[i] - x[i]);
      moved = std::max(moved, std::fabs(xt[i] - x[i]));
    }
    if (moved == 0.0) return false;
    ft = slope < 0.0 ? box.f(xt.data()) : NAN;
    if (std::isfinite(ft) && ft <= fx + ARMIJO * slope) return true;
    outside = outside || (slope < 0.0 && !std::isfinite(ft));
    // The minimum of the parabola through f(x), its slope and f(xt), kept
    // within a tenth and a half of the step; a point outside the domain, or
    // a projected path that does not descend, halves it.
    double next = 0.5 * alpha;
    if (std::isfinite(ft) && slope < 0.0) {
      const double derivative = slope / alpha;
      const double curvature = ft - fx - derivative * alpha;
      if (curvature > 0.0) next = clamp(-derivative * alpha * alpha / (2.0 * curvature), 0.1 * alpha, 0.5 * alpha);
    }
    alpha = next;
  }
  return false;
}

}  // namespace

BoxMinimum minimise_in_box(const BoxObjective& f, double* x_io, int n, const double* lower,
                           const double* upper, const BoxSettings& settings) {
  const Box box{f, n, lower, upper};
  Vec x{}, g{}, d{}, xt{}, gt{}, s{}, y{};
  Mat H{};
  Flags held{}, skip{};
  const Flags none{};
  Walls walls, walls_t;
  for (int i = 0; i < n; i++) x[i] = clamp(x_io[i], lower[i], upper[i]);
  double fx = f(x.data());
  BoxMinimum result{fx, 0, false};
  if (!std::isfinite(fx)) return result;

  // The function's own gradient does not see the walls of its domain: a
  // variable pressing on one would only ever take steps too short to
  // measure. Once a line search meets a point outside the domain, or fails
  // from a fresh start, the next gradient is probed by quotients, which
  // find the walls; the gradient holds the variables at them from then on,
  // and forgets them every RECHECK steps in case they have gone.
  const bool exact = static_cast<bool>(settings.exact_gradient);
  bool probe = false;
  bool central = settings.central_differences;
  bool g_exact = gradient(box, x, fx, central, exact, settings, none, g, walls);
  bool partial = false;  // g has entries kept from an earlier point
  set_identity(H, n, 1.0);
  bool fresh = true;  // H is the (scaled) identity: no curvature learnt yet
  for (; result.iterations < settings.max_iterations; result.iterations++) {
    if (settings.keep_going && !settings.keep_going(result.iterations, fx)) break;
    find_held(box, x, g, walls, held);
    double largest_gradient = 0.0;
    for (int i = 0; i < n; i++)
      if (!held[i]) largest_gradient = std::max(largest_gradient, std::fabs(g[i]));
    if (largest_gradient <= settings.gradient_tolerance) {
      if (!partial && (g_exact || central || !settings.finish_central)) {
        result.converged = true;
        break;
      }
      // Does any held variable want to move, and is this a minimum without
      // the forward quotients' bias?
      central = central || settings.finish_central;
      g_exact = gradient(box, x, fx, central, exact, settings, none, g, walls);
      partial = false;
      continue;
    }

    double descent = 0.0, longest = 0.0;
    for (int i = 0; i < n; i++) {
      d[i] = 0.0;
      if (held[i]) continue;
      for (int j = 0; j < n; j++)
        if (!held[j]) d[i] -= H[i][j] * g[j];
      descent += d[i] * g[i];
      longest = std::max(longest, std::fabs(d[i]));
    }
    if (!(descent < 0.0)) {
      // The estimate has lost its way: start afresh from steepest descent.
      set_identity(H, n, 1.0);
      fresh = true;
      longest = 0.0;
      for (int i = 0; i < n; i++) {
        d[i] = held[i] ? 0.0 : -g[i];
        longest = std::max(longest, std::fabs(d[i]));
      }
    }
    if (longest > settings.largest_step)
      for (int i = 0; i < n; i++) d[i] *= settings.largest_step / longest;

    double ft = fx;
    bool outside = false;
    const bool stepped = line_search(box, x, fx, g, d, xt, ft, outside);
    probe = outside && g_exact;
    if (!stepped) {
      const bool finished = g_exact || central || !settings.finish_central;
      // Not even steepest descent gains, with the full gradient: as far as
      // f's precision goes, unless a wall of the domain that only the
      // quotients see blocks the way.
      if (fresh && !partial && finished && !g_exact) break;
      probe = probe || (fresh && g_exact);
      if (partial || !finished || probe) {
        central = central || settings.finish_central;
        g_exact = gradient(box, x, fx, central, exact && !probe, settings, none, g, walls);
        partial = false;
        probe = false;
      }
      set_identity(H, n, 1.0);
      fresh = true;
      continue;
    }
    const bool full = (result.iterations + 1) % RECHECK == 0;
    for (int i = 0; i < n; i++) skip[i] = held[i] && !full;
    gt = g;
    walls_t = full && exact ? Walls{} : walls;
    const bool gt_exact = gradient(box, xt, ft, central, exact && !probe, settings, skip, gt, walls_t);
    probe = false;
    partial = !full && !gt_exact;
    double sy = 0.0, ss = 0.0, yy = 0.0;
    for (int i = 0; i < n; i++) {
      s[i] = xt[i] - x[i];
      y[i] = held[i] ? 0.0 : gt[i] - g[i];
      sy += s[i] * y[i];
      ss += s[i] * s[i];
      yy += y[i] * y[i];
    }
    // Only a step along which the gradient grew teaches positive curvature.
    if (sy > 1e-12 * std::sqrt(ss * yy)) {
      if (fresh) set_identity(H, n, sy / yy);
      bfgs_update(H, n, s, y, sy);
      fresh = false;
    }
    x = xt;
    fx = ft;
    g = gt;
    g_exact = gt_exact;
    walls = walls_t;
  }
  for (int i = 0; i < n; i++) x_io[i] = x[i];
  result.value = fx;
  return result;
}

}  // namespace varnic
