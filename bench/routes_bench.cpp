// One likelihood evaluation against the bare pruning loop by the kind of
// rate matrix a user fits: equal rates (the first model every user fits:
// one eigenvalue repeated n - 1 times), a symmetric model (q_ij = q_ji),
// every rate different (complex pairs likely from four states on), every
// rate different with a third of them fixed to 0, and every rate drawn as
// the search draws its starting points. 10,000 tips, 2 and
// 6 states, a character simulated under each matrix so that every
// evaluation walks the whole tree.
//
// The bare loop takes the decomposition PreCalc made (vec, inv_vec and the
// rotation block of each complex pair) and computes one P(t) per branch
// with exp, no checks: the cost of pruning itself. Both are timed
// alternately within one benchmark, so that the load of a shared machine
// falls on both alike; times are processor time. The "series" counter is
// the share of P(t) that the series computed.
//
// BM_GradientByRateMatrix times the gradient of the negative
// log-likelihood over every rate (and the marginal state probabilities of
// every node, which the same two passes give) against one evaluation, on
// the same trees and rates: its cost in evaluations.

#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/bench_trees.h"
#include "model/gradient.h"
#include "model/likelihood.h"
#include "model/transition.h"
#include "records/settings.h"
#include "tests/support/rates.h"

namespace varnic::bench {
namespace {

enum Kind { EQUAL = 0, SYMMETRIC = 1, ALL_DIFFERENT = 2, ZERO_RATES = 3, SEARCH_DRAW = 4 };

double cpu_now() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<double> rates_of(Kind kind, int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  switch (kind) {
    case EQUAL:
      return test_support::params(std::vector<double>(static_cast<std::size_t>(n * (n - 1)), 0.4));
    case SYMMETRIC: {
      std::vector<std::vector<double>> s(n, std::vector<double>(n, 0.0));
      for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++) s[i][j] = s[j][i] = unit(rng);
      return test_support::params(test_support::rates_in_order(n, [&](int i, int j) { return s[i][j]; }));
    }
    case ALL_DIFFERENT:
      return test_support::random_rates(n, rng, 0.1, 1.0);
    case SEARCH_DRAW:
      // As the search's 50 random starting points draw them: every rate
      // uniform on (0, 1), some of them small.
      return test_support::random_rates(n, rng, 0.0, 1.0);
    case ZERO_RATES: {
      // Every third rate 0, in a fixed pattern that leaves every state
      // reachable (the cycle i -> i+1 keeps its rate).
      std::vector<double> x = test_support::random_rates(n, rng, 0.1, 1.0);
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++)
          if (j != i && j != (i + 1) % n && (i + 2 * j) % 3 == 0) x[test_support::rate_index(n, i, j)] = 0.0;
      // Two states: q10 = 0, state 1 absorbing; q01 slow enough that the
      // tips are not all absorbed.
      if (n == 2) x = test_support::params({0.05, 0.0});
      return x;
    }
  }
  return {};
}

// A character simulated under x on the tree, simulated again (up to ten
// times) while the likelihood refuses it: with an absorbing state, a root
// drawn in it leaves every tip there, and the likelihood, each root state
// weighing 1, then passes 1.
bool character_under(const std::vector<double>& x, std::mt19937_64& rng) {
  for (int attempt = 0; attempt < 10; attempt++) {
    if (!simulate_character(x, rng)) return false;
    if (Calc_Like12(x.data()) < PENALTY) return true;
  }
  return false;
}

// P(t) = vec·exp(t·Λ)·inv_vec, a complex pair a ± ib by its rotation block
// e^(a·t)·[[cos bt, sin bt], [-sin bt, cos bt]].
void bare_transition_any(double P[MAX_STATES][MAX_STATES], double t, int n, const TransitionWorkspace& w) {
  double M[MAX_STATES][MAX_STATES];
  for (int k = 0; k < n; k++) {
    const double e = std::exp(t * w.val[k]);
    if (w.val_imag[k] == 0.0) {
      for (int i = 0; i < n; i++) M[i][k] = w.vec[i][k] * e;
      continue;
    }
    const double c = e * std::cos(t * w.val_imag[k]), s = e * std::sin(t * w.val_imag[k]);
    for (int i = 0; i < n; i++) {
      M[i][k] = w.vec[i][k] * c - w.vec[i][k + 1] * s;
      M[i][k + 1] = w.vec[i][k] * s + w.vec[i][k + 1] * c;
    }
    k++;
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double p = 0.0;
      for (int k = 0; k < n; k++) p += M[i][k] * w.inv_vec[k][j];
      P[i][j] = p;
    }
}

// bare_pruning_loop of bench_trees.h for any decomposition with
// eigenvectors; -1 when PreCalc gives none.
double bare_loop_any(const double* x, FlatTree& f) {
  const int n = f.n;
  StateMatrix Q;
  TransitionWorkspace w;
  build_rate_matrix(x, n, Q);
  if (PreCalc(Q, n, w) != 0 || w.route == Route::series) {
    Calc_End(w);
    return -1.0;
  }
  double P1[MAX_STATES][MAX_STATES], P2[MAX_STATES][MAX_STATES];
  double log_scale = 0.0;
  const std::size_t count = f.child1.size();
  double* out = nullptr;
  for (std::size_t k = 0; k < count; k++) {
    bare_transition_any(P1, f.length1[k], n, w);
    bare_transition_any(P2, f.length2[k], n, w);
    const double* a = &f.partial[static_cast<std::size_t>(f.child1[k]) * n];
    const double* b = &f.partial[static_cast<std::size_t>(f.child2[k]) * n];
    out = &f.partial[(f.tips + k) * n];
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
      double s1 = 0.0, s2 = 0.0;
      for (int j = 0; j < n; j++) {
        s1 += P1[i][j] * a[j];
        s2 += P2[i][j] * b[j];
      }
      out[i] = s1 * s2;
      largest = std::max(largest, out[i]);
    }
    for (int i = 0; i < n; i++) out[i] /= largest;
    log_scale += std::log(largest);
  }
  Calc_End(w);
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += out[i];
  return -(log_scale + std::log(sum));
}

void BM_EvaluationByRateMatrix(benchmark::State& state) {
  const int tips = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const auto kind = static_cast<Kind>(state.range(2));
  use_states(n);
  std::mt19937_64 rng(6007u * static_cast<unsigned>(tips) + 31u * static_cast<unsigned>(n) +
                      static_cast<unsigned>(kind));
  build_random_tree(tips, n, rng);
  const std::vector<double> x = rates_of(kind, n, rng);
  if (!character_under(x, rng)) {
    state.SkipWithError("no likelihood for these rates");
    return;
  }
  FlatTree flat = flatten(n);
  const PreCalcCounts before = program_workspace.transition.counts;
  double ours = 0.0, bare = 0.0, value = 0.0, yardstick = 0.0;
  long rounds = 0;
  for (auto _ : state) {
    double start = cpu_now();
    value = Calc_Like12(x.data());
    ours += cpu_now() - start;
    start = cpu_now();
    yardstick = bare_loop_any(x.data(), flat);
    bare += cpu_now() - start;
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(yardstick);
    rounds++;
  }
  state.counters["ms_ours"] = 1e3 * ours / rounds;
  // No bare loop where PreCalc gives no eigenvectors (the series).
  state.counters["ms_bare"] = yardstick < 0.0 ? 0.0 : 1e3 * bare / rounds;
  state.counters["ratio"] = yardstick < 0.0 ? 0.0 : ours / bare;
  state.counters["series"] = series_share_since(before);
  state.counters["-lnL"] = value;
  state.counters["rel_diff"] = yardstick < 0.0 ? 0.0 : std::fabs(value - yardstick) / yardstick;
  state.counters["refused"] = value == PENALTY;
  reset_tree();
}
BENCHMARK(BM_EvaluationByRateMatrix)
    ->ArgNames({"tips", "states", "kind"})
    ->ArgsProduct({{10000}, {2, 6}, {EQUAL, SYMMETRIC, ALL_DIFFERENT, ZERO_RATES, SEARCH_DRAW}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

void BM_GradientByRateMatrix(benchmark::State& state) {
  const int tips = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const auto kind = static_cast<Kind>(state.range(2));
  use_states(n);
  std::mt19937_64 rng(6007u * static_cast<unsigned>(tips) + 31u * static_cast<unsigned>(n) +
                      static_cast<unsigned>(kind));
  build_random_tree(tips, n, rng);
  const std::vector<double> x = rates_of(kind, n, rng);
  if (!character_under(x, rng)) {
    state.SkipWithError("no likelihood for these rates");
    return;
  }
  GradientWorkspace gw;
  std::vector<double> gradient(static_cast<std::size_t>(shape().num_params));
  std::vector<double> posterior(tree.size() * static_cast<std::size_t>(n));
  double evaluation = 0.0, with_gradient = 0.0, marginals = 0.0, value = 0.0, gradient_value = 0.0;
  long rounds = 0;
  for (auto _ : state) {
    double start = cpu_now();
    value = Calc_Like12(x.data());
    evaluation += cpu_now() - start;
    start = cpu_now();
    gradient_value = Calc_Like12_gradient(program_state.tree, shape(), x.data(), gradient.data(), gw);
    with_gradient += cpu_now() - start;
    start = cpu_now();
    benchmark::DoNotOptimize(marginal_probabilities(program_state.tree, shape(), x.data(), posterior.data(), gw));
    marginals += cpu_now() - start;
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(gradient_value);
    rounds++;
  }
  state.counters["ms_evaluation"] = 1e3 * evaluation / rounds;
  state.counters["ms_gradient"] = 1e3 * with_gradient / rounds;
  state.counters["evaluations"] = with_gradient / evaluation;
  state.counters["marginals_in_evaluations"] = marginals / evaluation;
  state.counters["series_route"] = gw.transition.counts.series > 0;
  state.counters["rel_diff"] = std::fabs(value - gradient_value) / value;
  reset_tree();
}
BENCHMARK(BM_GradientByRateMatrix)
    ->ArgNames({"tips", "states", "kind"})
    ->ArgsProduct({{10000}, {2, 6}, {EQUAL, SYMMETRIC, ALL_DIFFERENT, ZERO_RATES}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
}  // namespace varnic::bench
