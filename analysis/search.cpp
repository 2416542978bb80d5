#include "analysis/search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "analysis/starts.h"

namespace varnic {

namespace {

constexpr int RANDOM_DRAWS = 50;
constexpr double INV_XM1 = 4.656613057391769e-10;  // the double nearest 1/Xm1
constexpr double FIRST_PREVIOUS = 99999999.0;
constexpr double FIRST_THRESHOLD = 0.01;

using PerVariable = std::array<double, MAX_PARAMS + 1>;

// One flag per free variable: here, whether a start value holds it through
// the random draws.
using Flags = std::array<bool, MAX_PARAMS + 1>;

// Free variables whose owner (the highest-indexed parameter on the variable,
// counted or not) was given a start value begin there and are held through
// the random draws.
Flags apply_start_values(const ParamTable& table, double* p, int K) {
  const auto& remap = table.remap;
  std::array<int, MAX_PARAMS + 1> owner;
  owner.fill(-1);
  for (int k = 0; k < table.num_params; k++)
    if (remap[k] >= 0 && remap[k] <= MAX_PARAMS) owner[remap[k]] = k;
  Flags held{};
  for (int v = 0; v < K; v++) {
    const int o = owner[v];
    if (o >= 0 && table.startflag[o]) {
      p[v] = table.startvec[o];
      held[v] = true;
    }
  }
  return held;
}

// The best of 50 random points for the variables not held. While scaling is
// on, the last variable is drawn from (-1, 1) instead of (0, 1). Returns the
// best draw's value.
//
// It also sets the value of a point outside the model for the search that
// follows (the workspace's outside_value): 10000 as long as the tree's
// likelihoods lie below it; PENALTY for a tree (a large one) whose every
// sound value lies above it, since 10000 would then score better than any
// point of the model and the minimiser would make for negative rates.
double draw_starting_point(Analysis& a, double* p, int K, const Flags& held) {
  double& outside_value = a.work.outside_value;
  PerVariable best_draw{}, best_large_draw{};
  double best = OUTSIDE;
  double best_large = PENALTY;  // the best draw at or above 10000
  // A draw outside the model never wins, whatever the tree.
  outside_value = PENALTY;
  for (int draw = 0; draw < RANDOM_DRAWS; draw++) {
    double u = 0.0;
    for (int v = 0; v < K; v++) {
      if (held[v]) continue;
      u = static_cast<double>(ignlgi(a.work.random)) * INV_XM1;
      p[v] = u;
    }
    // While scaling is on, the last free variable (scale's, unless scale is
    // fixed) comes from (-1, 1): about half of the draws put it below 0,
    // outside the model, where Remap_Like12 scores them as outside and they
    // never win. They are drawn and scored all the same, so that the draws,
    // and the generator's sequence after them, stay as the method has them;
    // only the other half of the 50 can choose the start.
    if (a.shape.scaling == 1 && !held[K - 1]) p[K - 1] = 2.0 * u - 1.0;
    const double value = Remap_Like12(a, p);
    if (value < best) {
      best = value;
      for (int v = 0; v < K; v++)
        if (!held[v]) best_draw[v] = p[v];
    } else if (value < best_large) {
      best_large = value;
      for (int v = 0; v < K; v++)
        if (!held[v]) best_large_draw[v] = p[v];
    }
  }
  outside_value = OUTSIDE;
  if (!(best < OUTSIDE) && best_large < PENALTY) {
    best = best_large;
    best_draw = best_large_draw;
    outside_value = PENALTY;
  }
  // When every draw fell outside the model there is no best draw: the
  // search starts from unit rates (and branch lengths as they stand).
  const bool found = best < outside_value;
  for (int v = 0; v < K; v++)
    if (!held[v]) p[v] = found ? best_draw[v] : 1.0;
  return best;
}

// The full parameter vector from the free variables in values and the
// fixed values of the parameter table; false when a free variable is
// negative or not a number.
bool fill_xvec(Analysis& a, const double* values) {
  const auto& remap = a.params.remap;
  auto& xvec = a.work.xvec;
  const int C = counted_params(a.shape);
  for (int k = 0; k < C; k++) {
    if (remap[k] < 0) {
      xvec[k] = a.params.fixvec[-remap[k] - 1];
    } else {
      const double v = values[remap[k]];
      if (!(v >= 0.0)) return false;
      xvec[k] = v;
    }
  }
  return true;
}

// The minimiser comes back to a point it has just left (a line search
// ends where it began, a run starts at the last run's minimum): with two
// free variables a third of its evaluations are of one of the last two
// points. The likelihood of a point is the same to the last bit however
// often it is evaluated, so their values are kept and given again (for the
// same bits: 0 and -0 are not taken as one).
class RecentPoints {
 public:
  bool find(const double* values, int n, double& value) const {
    for (int k = 0; k < filled_; k++)
      if (std::memcmp(values, points_[k].data(), sizeof(double) * static_cast<std::size_t>(n)) == 0) {
        value = values_[k];
        return true;
      }
    return false;
  }
  void keep(const double* values, int n, double value) {
    std::copy(values, values + n, points_[next_].begin());
    values_[next_] = value;
    next_ = (next_ + 1) % KEPT;
    filled_ = std::max(filled_, next_ == 0 ? KEPT : next_);
  }

 private:
  static constexpr int KEPT = 4;
  std::array<PerVariable, KEPT> points_{};
  std::array<double, KEPT> values_{};
  int next_ = 0, filled_ = 0;
};

}  // namespace

double Remap_Like12(Analysis& a, double* values) {
  a.work.evaluations++;
  if (!fill_xvec(a, values)) return a.work.outside_value;
  return Calc_Like12(a.tree, a.shape, a.work.xvec.data(), a.work.likelihood);
}

double Remap_Like12_gradient(Analysis& a, const double* values, double* free_gradient) {
  a.work.gradients++;
  const int K = free_variable_count(a.params, a.shape);
  std::fill(free_gradient, free_gradient + K, NAN);
  if (!fill_xvec(a, values)) return a.work.outside_value;
  std::array<double, MAX_PARAMS + 1> full{};
  const double value = Calc_Like12_gradient(a.tree, a.shape, a.work.xvec.data(), full.data(), a.work.gradient);
  if (value < PENALTY) free_variable_gradient(a.params, a.shape, full.data(), free_gradient);
  return value;
}

bool same_maximum(double a, double b) { return std::fabs(a - b) <= 1e-6 + 1e-11 * std::fabs(b); }

double Max_Like12(Analysis& a, double* p, std::FILE* out) {
  if (a.search.starts > 1 || a.search.adaptive) return Max_Like12_starts(a, p, out);
  const double value = Single_Search(a, p, true, out);
  // A likelihood above 1: see refine_point.
  return value < 0.0 ? refine_point(a, p, value) : value;
}

bool tips_inform(const Tree& tree, int num_states) {
  const unsigned all = (1u << num_states) - 1u;
  for (const Node& v : tree.nodes)
    if (!v.child1 && &v != tree.root && possible_states(v.state, num_states) != all) return true;
  return false;
}

bool data_inform_rates(const Tree& tree, int num_states) {
  for (const Node& v : tree.nodes)
    if (&v != tree.root && v.fossil != NO_FOSSIL) return true;
  return tips_inform(tree, num_states);
}

double Single_Search(Analysis& a, double* p, bool print_runs, std::FILE* out) {
  const int K = free_variable_count(a.params, a.shape);
  const Flags held = apply_start_values(a.params, p, K);
  double result = draw_starting_point(a, p, K, held);
  // A lone free variable gets a dummy partner: the minimiser needs two.
  int n = K;
  if (K == 1) {
    p[1] = 0.0;
    n = 2;
  }

  Praxis& minimiser = a.work.praxis;
  minimiser.random = &a.work.random.crand;
  minimiser.illc = 1;
  minimiser.ktm = a.search.caution;
  RecentPoints recent;
  const PraxisObjective objective = [&a, &recent, n](double* values, int) {
    double value;
    if (recent.find(values, n, value)) return value;
    value = Remap_Like12(a, values);
    recent.keep(values, n, value);
    return value;
  };
  double previous = FIRST_PREVIOUS;
  double threshold = FIRST_THRESHOLD;
  int runs = 0;
  while (!(threshold < a.search.converge) && runs < a.search.number) {
    double gain;
    do {
      runs++;
      result = praxis(minimiser, objective, p, n);
      gain = previous - result;
      previous = result;
      if (print_runs) std::fprintf(out, "%d %f\n", runs, result);
    } while (gain > threshold && runs < a.search.number);
    threshold *= a.search.rate;
  }
  a.work.outside_value = OUTSIDE;
  return result;
}

}  // namespace varnic
