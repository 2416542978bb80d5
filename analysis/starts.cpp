#include "analysis/starts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "records/settings.h"
#include "model/likelihood.h"
#include "optimise/quasi_newton.h"
#include "optimise/random.h"
#include "records/params.h"

namespace varnic {

namespace {

constexpr double INV_XM1 = 4.656613057391769e-10;  // the double nearest 1/Xm1
constexpr double NOT_IN_MODEL = HUGE_VAL;

// "scale" is searched as it stands, between 0 (every branch of length 1) and
// MAX_SCALE. The random starts take it from SCALE_GRID in turn.
constexpr double MAX_SCALE = 50.0;
constexpr std::array<double, 7> SCALE_GRID = {1.0, 0.5, 2.0, 0.25, 1.5, 0.75, 3.0};

// A rate q is searched as y = log(q + ε), ε being RATE_EPSILON changes per
// unit of tree length (the sum of the branch lengths): the log where the
// rate matters, so that rates of every order of magnitude are alike to the
// minimiser, and nearly linear where it no longer does, so that a rate on
// its way to 0 reaches the box's lower bound log ε, which is exactly 0, in a
// few steps instead of halving forever. The upper bound is RATE_CEILING
// changes per average branch (or RATE_CEILING times the largest fixed
// rate, if that is more). Random starts are drawn between DRAW_FLOOR
// changes over the whole tree and DRAW_CEILING changes per average branch:
// below that range a rate hardly matters, above it every branch is
// saturated. Everything stays far within the 20 orders of magnitude the
// decomposition accepts.
constexpr double RATE_EPSILON = 1e-6;
constexpr double RATE_CEILING = 1e3;
constexpr double DRAW_FLOOR = 0.1;
constexpr double DRAW_CEILING = 10.0;

// Points of the equal-rates model tried before it is refined.
constexpr int EQUAL_RATES_GRID = 24;

using Point = std::array<double, MAX_PARAMS + 1>;
using Flags = std::array<bool, MAX_PARAMS + 1>;

struct Layout {
  Analysis* analysis = nullptr;  // the model searched, and the search's workspace
  int K = 0;           // free variables
  Flags scale_alone{}; // the variable carries "scale" and no rate
  double fixed_scale = 1.0;  // the exponent when "scale" is not a free variable of its own
  double epsilon = 0.0;                      // ε of the rates' transform
  double log_lower = 0.0, log_upper = 0.0;  // bounds of y = log(q + ε)
};


Layout layout_of_free_variables(Analysis& a) {
  const auto& remap = a.params.remap;
  const auto& fixvec = a.params.fixvec;
  Layout layout;
  layout.analysis = &a;
  layout.K = free_variable_count(a.params, a.shape);
  const int C = counted_params(a.shape);
  const int scale = a.shape.num_params - 1;
  const int scaling = a.shape.scaling;
  std::array<int, MAX_PARAMS + 1> rates_on{};
  for (int k = 0; k < C; k++)
    if (remap[k] >= 0 && k != scale) rates_on[remap[k]]++;
  if (scaling && remap[scale] >= 0 && rates_on[remap[scale]] == 0) layout.scale_alone[remap[scale]] = true;
  if (scaling && remap[scale] < 0) layout.fixed_scale = fixvec[-remap[scale] - 1];
  int branches = 0;
  const double length = tree_length(a.tree, scaling, layout.fixed_scale, branches);
  layout.epsilon = RATE_EPSILON / length;
  layout.log_lower = std::log(layout.epsilon);
  // Fixed rates far above that ceiling would leave the free ones no room to
  // balance them (the equilibrium of a state's fixed rate of 10^5 away needs
  // its rate back of the same order): the ceiling rises with them.
  double largest_fixed = 0.0;
  for (int k = 0; k < C; k++)
    if (remap[k] < 0 && k != scale) largest_fixed = std::max(largest_fixed, fixvec[-remap[k] - 1]);
  const double ceiling = std::max(RATE_CEILING * std::max(branches, 1) / length, RATE_CEILING * largest_fixed);
  layout.log_upper = std::log(ceiling + layout.epsilon);
  return layout;
}

// The objective at the free-variable vector p, with every point that is no
// likelihood (a negative variable, a rate matrix the model refuses) made
// NOT_IN_MODEL for the minimiser.
double value_at(const Layout& layout, const Point& p) {
  for (int v = 0; v < layout.K; v++)
    if (!(p[v] >= 0.0)) return NOT_IN_MODEL;
  Point q = p;
  const double value = Remap_Like12(*layout.analysis, q.data());
  return value < PENALTY ? value : NOT_IN_MODEL;
}

// The minimiser's variable of a rate, and back: the lower bound is exactly
// 0, and below it lie negative rates, outside the model.
double to_search(const Layout& layout, double q) { return q > 0.0 ? std::log(q + layout.epsilon) : layout.log_lower; }
double from_search(const Layout& layout, double y) {
  if (y <= layout.log_lower) return y < layout.log_lower ? -1.0 : 0.0;
  return std::max(0.0, std::exp(y) - layout.epsilon);
}

// A rate this many times smaller than the largest of the point no longer
// changes the rate matrix's diagonal, and one more than 1e20 times smaller
// has the matrix refused: a step off a rate's lower bound that is short
// beside the others' steps would make such rates (e^y - ε for y a hair
// above log ε), a wall where there is none. They are taken as 0.
constexpr double NEGLIGIBLE_RATE = 1e-16;

// The point of the free variables at the minimiser's variables y.
void point_of(const Layout& layout, const double* y, Point& p) {
  double largest = 0.0;
  for (int v = 0; v < layout.K; v++) {
    p[v] = layout.scale_alone[v] ? y[v] : from_search(layout, y[v]);
    if (!layout.scale_alone[v]) largest = std::max(largest, p[v]);
  }
  for (int v = 0; v < layout.K; v++)
    if (!layout.scale_alone[v] && p[v] > 0.0 && p[v] < NEGLIGIBLE_RATE * largest) p[v] = 0.0;
}

// The gradient of the objective in the minimiser's variables y at y: by
// the chain rule through q = e^y - ε, ∂/∂y = (q + ε)·∂/∂q = e^y·∂/∂q for a
// rate; "scale" is searched as it stands. False where there is no
// likelihood.
bool gradient_at(const Layout& layout, const double* y, double* g) {
  Point p{}, by_variable{};
  point_of(layout, y, p);
  const double value = Remap_Like12_gradient(*layout.analysis, p.data(), by_variable.data());
  if (!(value < PENALTY)) return false;
  for (int v = 0; v < layout.K; v++) g[v] = layout.scale_alone[v] ? by_variable[v] : std::exp(y[v]) * by_variable[v];
  return true;
}

// Minimises over every free variable, starting at p (moved into the box),
// until no component of the gradient in the minimiser's variables exceeds
// tolerance; leaves the best point in p and returns its value. Rates at 0
// take part: they stay at their bound while the likelihood pushes them
// there.
double refine(const Layout& layout, Point& p, double tolerance,
              const std::function<bool(int, double)>& keep_going = nullptr) {
  const int K = layout.K;
  std::array<double, BOX_MAX_VARS> y{}, lower{}, upper{};
  for (int v = 0; v < K; v++) {
    if (layout.scale_alone[v]) {
      y[v] = p[v];
      lower[v] = 0.0;
      upper[v] = MAX_SCALE;
    } else {
      y[v] = to_search(layout, p[v]);
      lower[v] = layout.log_lower;
      upper[v] = layout.log_upper;
    }
  }
  Point trial = p;
  const BoxObjective f = [&](const double* at) {
    point_of(layout, at, trial);
    return value_at(layout, trial);
  };
  BoxSettings settings;
  settings.gradient_tolerance = tolerance;
  settings.keep_going = keep_going;
  settings.exact_gradient = [&](const double* at, double* g) { return gradient_at(layout, at, g); };
  const BoxMinimum best = minimise_in_box(f, y.data(), K, lower.data(), upper.data(), settings);
  point_of(layout, y.data(), p);
  return best.value;
}

// How much worse a rate of exactly 0 may score and still be taken: the
// rounding of one evaluation.
double no_worse(double value) { return 1e-10 * (1.0 + std::fabs(value)); }

// A start is refined first to COARSE (a change of 1e-3 in the log of a rate
// moving the log-likelihood by 1e-6 or less): a start whose value is then
// more than ABANDON above the best so far is given up, since what is left
// of its way down is far smaller than that. The others go on to TIGHT.
constexpr double COARSE = 1e-3;
constexpr double TIGHT = 1e-6;
constexpr double ABANDON = 0.5;
// Rounds of the boundary step after the first; each refines once more.
constexpr int BOUNDARY_ROUNDS = 4;

// Tries every positive rate, smallest first, at exactly 0 and keeps it
// there when that is no worse than value, which follows the point. True
// when a zero was kept.
bool boundary_step(const Layout& layout, Point& p, double& value) {
  std::array<int, BOX_MAX_VARS> order{};
  int m = 0;
  for (int v = 0; v < layout.K; v++)
    if (!layout.scale_alone[v] && p[v] > 0.0) order[m++] = v;
  std::stable_sort(order.begin(), order.begin() + m, [&](int a, int b) { return p[a] < p[b]; });
  bool kept = false;
  for (int k = 0; k < m; k++) {
    const int v = order[k];
    const double saved = p[v];
    p[v] = 0.0;
    const double at_zero = value_at(layout, p);
    if (at_zero <= value + no_worse(value)) {
      value = at_zero;
      kept = true;
    } else {
      p[v] = saved;
    }
  }
  return kept;
}

// A rate at 0 is a maximum's only while the likelihood falls as the rate
// leaves 0. The minimiser cannot tell: at the lower bound of y = log(q + ε)
// the gradient in y is ε times the gradient in q, below any tolerance (a
// start from estimates with a rate at 0 stayed there 0.17 log-units short
// of a maximum at 0.0026 times the other rate). So every rate at 0 whose
// gradient says the likelihood rises as it leaves 0, by more than
// RELEASE_SLOPE over the point's largest rate, is tried at the largest rate
// times 10^-k, k = 0 .. RELEASE_DECADES, and the best is kept when it is
// better. True when a rate was released.
constexpr double RELEASE_SLOPE = 1e-4;
constexpr int RELEASE_DECADES = 6;

bool release_step(const Layout& layout, Point& p, double& value) {
  double largest = 0.0;
  bool zeros = false;
  for (int v = 0; v < layout.K; v++)
    if (!layout.scale_alone[v]) {
      largest = std::max(largest, p[v]);
      zeros = zeros || p[v] == 0.0;
    }
  if (!zeros || !(largest > 0.0)) return false;
  Point at = p, slope{};
  if (!(Remap_Like12_gradient(*layout.analysis, at.data(), slope.data()) < PENALTY)) return false;
  bool released = false;
  for (int v = 0; v < layout.K; v++) {
    if (layout.scale_alone[v] || p[v] != 0.0 || !(-slope[v] * largest > RELEASE_SLOPE)) continue;
    double best_rate = 0.0, best = value - no_worse(value);
    for (int k = 0; k <= RELEASE_DECADES; k++) {
      p[v] = largest * std::pow(10.0, -k);
      const double tried = value_at(layout, p);
      if (tried < best) {
        best = tried;
        best_rate = p[v];
      }
    }
    p[v] = best_rate;
    if (best_rate > 0.0) {
      value = best;
      released = true;
    }
  }
  return released;
}

// Every PROGRESS_CHECK steps of the coarse refinement a start is weighed:
// when STRETCHES more stretches of steps that each gained as much as the
// last one would still leave it above the level at which it is given up,
// it is given up at once instead of at the end of its way down.
constexpr int PROGRESS_CHECK = 25;
constexpr double STRETCHES = 3.0;

// A local maximum from p, with the boundary step before and after each
// refinement (rates that a start already has all but at 0 then leave the
// minimiser's work at once); the refinement after a kept zero releases it
// again when the likelihood no longer wants it. Gives up (returning the
// value reached) when the coarse refinement ends, or is bound to end,
// above give_up.
double fit_from(const Layout& layout, Point& p, double give_up) {
  double value = value_at(layout, p);
  if (!std::isfinite(value)) return value;
  boundary_step(layout, p, value);
  double last_check = value;
  const auto worth_going_on = [&](int steps, double reached) {
    if (steps == 0 || steps % PROGRESS_CHECK != 0) return true;
    const double gained = last_check - reached;
    last_check = reached;
    return reached - STRETCHES * gained <= give_up;
  };
  value = refine(layout, p, COARSE, worth_going_on);
  if (!(value <= give_up)) return value;
  for (int round = 0; round <= BOUNDARY_ROUNDS; round++) {
    if (!boundary_step(layout, p, value) && round > 0) break;
    value = refine(layout, p, TIGHT);
  }
  if (release_step(layout, p, value)) {
    value = refine(layout, p, TIGHT);
    if (boundary_step(layout, p, value)) value = refine(layout, p, TIGHT);
  }
  return value;
}

double uniform(const Layout& layout) { return static_cast<double>(ignlgi(layout.analysis->work.random)) * INV_XM1; }

// The rates the tree can tell apart at exponent s: [lower, upper] in logs.
void draw_range(const Layout& layout, double s, double& lower, double& upper) {
  int branches = 0;
  const double length = tree_length(layout.analysis->tree, layout.analysis->shape.scaling, s, branches);
  lower = std::log(DRAW_FLOOR / length);
  upper = std::log(DRAW_CEILING * std::max(branches, 1) / length);
}

// Every rate variable at e^y, "scale" at 1 (or as fixed).
Point equal_rates(const Layout& layout, double y) {
  Point p{};
  for (int v = 0; v < layout.K; v++) p[v] = layout.scale_alone[v] ? 1.0 : std::exp(y);
  return p;
}

// The maximum of the model with every rate variable equal: the best of a
// grid over the rates the tree tells apart, refined.
Point equal_rates_estimate(const Layout& layout) {
  double lower, upper;
  draw_range(layout, layout.fixed_scale, lower, upper);
  double best_y = 0.5 * (lower + upper), best = NOT_IN_MODEL;
  for (int k = 0; k < EQUAL_RATES_GRID; k++) {
    const double y = lower + (upper - lower) * k / (EQUAL_RATES_GRID - 1);
    const double value = value_at(layout, equal_rates(layout, y));
    if (value < best) {
      best = value;
      best_y = y;
    }
  }
  if (std::isfinite(best)) {
    const BoxObjective f = [&](const double* at) { return value_at(layout, equal_rates(layout, at[0])); };
    minimise_in_box(f, &best_y, 1, &layout.log_lower, &layout.log_upper);
  }
  return equal_rates(layout, best_y);
}

// Start k (k >= 3): the best of SCREENED_DRAWS points whose rates are
// log-uniform over the range the tree tells apart at the start's exponent,
// which comes from the grid when "scale" is free. Screening keeps the
// minimiser out of the wildest corners of the range at the price of a few
// evaluations; each start screens its own draws, so the starts stay spread.
constexpr int SCREENED_DRAWS = 10;

Point random_start(const Layout& layout, int k) {
  const double s = SCALE_GRID[static_cast<std::size_t>(k - 3) % SCALE_GRID.size()];
  bool scale_free = false;
  for (int v = 0; v < layout.K; v++) scale_free = scale_free || layout.scale_alone[v];
  double lower, upper;
  draw_range(layout, scale_free ? s : layout.fixed_scale, lower, upper);
  Point best{};
  double best_value = NOT_IN_MODEL;
  for (int draw = 0; draw < SCREENED_DRAWS; draw++) {
    Point p{};
    for (int v = 0; v < layout.K; v++) p[v] = layout.scale_alone[v] ? s : std::exp(lower + (upper - lower) * uniform(layout));
    const double value = value_at(layout, p);
    if (draw == 0 || value < best_value) {
      best = p;
      best_value = value;
    }
  }
  return best;
}

// A fixed node can make the best account of the data one where every
// branch is at equilibrium: rates far above those of the estimates, their
// ratios setting the states' shares at the tips. The warm point's rates
// raised together until the largest is SATURATED changes per average
// branch start the climb there. Between the two, on the ray of the warm
// point's rates raised together, a maximum can lie that neither climb
// reaches (rates six times the estimates, their ratio kept): the best of
// RAY_POINTS points along the ray, the warm point left out, starts a climb
// too.
constexpr double SATURATED = 30.0;
constexpr int RAY_POINTS = 16;  // steps from the warm point to the saturated end

// The factor that raises p's largest rate to SATURATED changes per average
// branch; 0 when p has no rate above 0 or is saturated already.
double saturation_factor(const Layout& layout, const Point& p) {
  double largest = 0.0;
  for (int v = 0; v < layout.K; v++)
    if (!layout.scale_alone[v]) largest = std::max(largest, p[v]);
  if (!(largest > 0.0)) return 0.0;
  int branches = 0;
  const double length = tree_length(layout.analysis->tree, layout.analysis->shape.scaling, layout.fixed_scale, branches);
  const double factor = SATURATED * std::max(branches, 1) / length / largest;
  return factor > 1.0 ? factor : 0.0;
}

Point raised(const Layout& layout, Point p, double factor) {
  for (int v = 0; v < layout.K; v++)
    if (!layout.scale_alone[v]) p[v] *= factor;
  return p;
}

// The best point of the ray strictly between warm and warm raised by
// factor, at factors evenly spaced in their logs; false when none is in the
// model.
bool ray_best(const Layout& layout, const Point& warm, double factor, Point& best) {
  double best_value = NOT_IN_MODEL;
  for (int k = 1; k < RAY_POINTS; k++) {
    const Point p = raised(layout, warm, std::pow(factor, static_cast<double>(k) / RAY_POINTS));
    const double value = value_at(layout, p);
    if (value < best_value) {
      best_value = value;
      best = p;
    }
  }
  return std::isfinite(best_value);
}

// Whether a warm point (with its saturated copy) may take the single
// search's place in start 1. A point near the maximum of a related model
// need not lead to this model's maximum: with three or four states,
// started from the trait's estimates alone, a fifth to a third of
// testall's local analyses ended lower, and with two states and "scale"
// free a few ended lower by up to 0.2. With two states and "scale" as it
// stands the surface has two rates at most, and the estimates, their
// saturated copy and the other starts reached the single search's maxima
// (in thousands of local analyses); there the single search, nearly all of
// testall's time, is left out.
bool warm_alone_suffices(const Analysis& a) {
  const int scale = a.shape.num_params - 1;
  const bool scale_free = a.shape.scaling && a.params.remap[scale] >= 0;
  return a.shape.num_states == 2 && !scale_free;
}

// "start 3 of 5: ", or with adaptive starts "start 3 of 5 to 50: " (the
// least number and the cap).
void print_start(std::FILE* out, int k, const SearchSettings& search, int most, double value, double best) {
  if (search.adaptive)
    std::fprintf(out, "start %d of %d to %d: ", k, search.starts, most);
  else
    std::fprintf(out, "start %d of %d: ", k, search.starts);
  if (std::isfinite(value))
    std::fprintf(out, "%f", value);
  else
    std::fprintf(out, "no point of the model");
  if (std::isfinite(best)) std::fprintf(out, " (best %f)", best);
  std::fprintf(out, "\n");
  std::fflush(out);
}

// Adaptive starts go on until a second start reaches the best value, up to
// ten starts per free variable, never fewer than ADAPTIVE_LEAST_CAP nor more
// than ADAPTIVE_MOST_CAP (and never fewer than the least number asked for).
// On the 82 anoles with six states and every rate free (30 variables), a
// second start reached the best value after 5 to 49 starts over 8 seeds
// (most starts are given up on the way down, see ABANDON).
//
// An analysis with a warm point (testall's local analysis of a node fixed
// to a state, near the trait's estimates) takes the least number: with six
// states a local analysis often reaches its best value once in 50 starts,
// and testall runs hundreds of them. Its report still counts the starts
// that reached its best value.
constexpr int ADAPTIVE_LEAST_CAP = 10;
constexpr int ADAPTIVE_MOST_CAP = 50;

int most_starts(const Analysis& a, int K) {
  const SearchSettings& search = a.search;
  if (!search.adaptive || a.warm) return search.starts;
  return std::max(search.starts, std::min(std::max(10 * K, ADAPTIVE_LEAST_CAP), ADAPTIVE_MOST_CAP));
}

// Whether any point of the equal-rates model, over the grid of rates (and
// of "scale" while it is free), lies in the model. Where none does, the
// model has no point at all short of a contrivance, and the single search
// would wander over a flat surface of penalties for millions of
// evaluations.
bool model_has_points(const Layout& layout) {
  double lower, upper;
  draw_range(layout, layout.fixed_scale, lower, upper);
  bool scale_free = false;
  for (int v = 0; v < layout.K; v++) scale_free = scale_free || layout.scale_alone[v];
  const std::size_t scales = scale_free ? SCALE_GRID.size() : 1;
  for (std::size_t k = 0; k < scales; k++)
    for (int g = 0; g < EQUAL_RATES_GRID; g++) {
      Point p = equal_rates(layout, lower + (upper - lower) * g / (EQUAL_RATES_GRID - 1));
      for (int v = 0; v < layout.K; v++)
        if (layout.scale_alone[v]) p[v] = SCALE_GRID[k];
      if (std::isfinite(value_at(layout, p))) return true;
    }
  return false;
}

}  // namespace

double tree_length(const Tree& tree, bool scaled, double s, int& branches) {
  double total = 0.0;
  branches = 0;
  for (const Node& v : tree.nodes) {
    if (!v.parent) continue;
    branches++;
    total += scaled ? std::pow(v.length, s) : v.length;
  }
  return total > 0.0 && std::isfinite(total) ? total : 1.0;
}

double refine_point(Analysis& a, double* p, double value) {
  const Layout layout = layout_of_free_variables(a);
  Point point{};
  std::copy(p, p + layout.K, point.begin());
  const double refined = fit_from(layout, point, NOT_IN_MODEL);
  if (!(refined < value)) return value;
  std::copy(point.begin(), point.begin() + layout.K, p);
  return refined;
}

double Max_Like12_starts(Analysis& a, double* p, std::FILE* out) {
  const Layout layout = layout_of_free_variables(a);
  const int K = layout.K;
  const int starts = a.search.starts;
  const int most = most_starts(a, K);
  a.work.starts_run = 0;
  a.work.starts_at_best = 0;
  a.work.known_at_best = false;
  if (!model_has_points(layout)) {
    // Unit rates (and scale) make the report: the penalty.
    for (int v = 0; v < K; v++) p[v] = 1.0;
    for (int k = 1; k <= starts; k++) print_start(out, k, a.search, most, NOT_IN_MODEL, NOT_IN_MODEL);
    a.work.starts_run = starts;
    return Remap_Like12(a, p);
  }
  // With two states the warm point stands in for the single search (see
  // warm_alone); otherwise the single search stays start 1.
  const bool warm_alone = a.warm && warm_alone_suffices(a);
  Point first{};
  double single = NOT_IN_MODEL;
  if (warm_alone) {
    std::copy(a.warm, a.warm + K, first.begin());
    std::copy(a.warm, a.warm + K, p);
    single = value_at(layout, first);
  } else {
    single = Single_Search(a, p, false, out);
    std::copy(p, p + K, first.begin());
  }

  Point best{};
  double best_value = NOT_IN_MODEL;
  // A candidate refined: its own point too stays one, since refining starts
  // in the box, which need not hold it.
  const auto try_point = [&](Point point, bool as_given, double give_up) {
    const double given = as_given ? value_at(layout, point) : NOT_IN_MODEL;
    if (given < best_value) {
      best_value = given;
      best = point;
    }
    const double value = fit_from(layout, point, give_up);
    if (value < best_value) {
      best_value = value;
      best = point;
    }
    return std::min(value, given);
  };
  // Each start's value, to count those that reached the best one (which may
  // come later).
  std::vector<double> ends;
  const auto at_best = [&] {
    int n = 0;
    for (double end : ends) n += std::isfinite(best_value) && same_maximum(end, best_value);
    return n;
  };
  // An earlier analysis of the same model that ended at the best value
  // confirms it as a second start would.
  const auto known_at_best = [&] {
    return a.known && a.known->like < PENALTY && std::isfinite(best_value) && same_maximum(a.known->like, best_value);
  };
  for (int k = 1; k <= starts || (k <= most && at_best() + known_at_best() < 2); k++) {
    double value;
    if (k == 1) {
      value = try_point(first, true, NOT_IN_MODEL);
      // The warm point (unless it stands in for the single search) joins
      // the first start, with the best point of its ray and the ray's
      // saturated end.
      if (a.warm) {
        Point warm{};
        std::copy(a.warm, a.warm + K, warm.begin());
        if (!warm_alone) value = std::min(value, try_point(warm, true, best_value + ABANDON));
        const double factor = saturation_factor(layout, warm);
        if (factor > 0.0) {
          Point on_ray{};
          if (ray_best(layout, warm, factor, on_ray))
            value = std::min(value, try_point(on_ray, true, best_value + ABANDON));
          value = std::min(value, try_point(raised(layout, warm, factor), true, best_value + ABANDON));
        }
      }
    } else {
      value = try_point(k == 2 ? equal_rates_estimate(layout) : random_start(layout, k), false, best_value + ABANDON);
    }
    ends.push_back(value);
    print_start(out, k, a.search, most, value, best_value);
  }
  a.work.starts_run = static_cast<int>(ends.size());
  a.work.starts_at_best = at_best();
  a.work.known_at_best = known_at_best();
  if (!std::isfinite(best_value)) return single;  // p holds the single search's point
  std::copy(best.begin(), best.begin() + K, p);
  return best_value;
}

}  // namespace varnic
