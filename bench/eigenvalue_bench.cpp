// One likelihood evaluation on six states by the kind of rate matrix: real
// eigenvalues (a reversible model), a complex pair of eigenvalues (the eigen
// route with its 2×2 rotation blocks), and a defective matrix, which no
// eigen-decomposition serves and the uniformised series takes on every
// branch. Characters are simulated under each matrix, so that every
// evaluation walks the whole tree. The "series" counter is the share of
// P(t) that the series computed.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench/bench_trees.h"
#include "records/settings.h"
#include "driver/data_messages.h"
#include "model/likelihood.h"
#include "model/transition.h"
#include "tests/support/rates.h"

namespace varnic {
namespace {

using bench::build_random_tree;
using bench::reversible_rates;
using bench::simulate_character;
using bench::use_states;
using namespace bench;

enum Spectrum { REAL = 0, COMPLEX = 1, DEFECTIVE = 2 };

// Rates uniform on (0.1, 1), drawn until the matrix has a complex pair and
// the eigen route takes it.
std::vector<double> complex_rates(int n, std::mt19937_64& rng) {
  for (;;) {
    const std::vector<double> x = test_support::random_rates(n, rng, 0.1, 1.0);
    StateMatrix Q{};
    build_rate_matrix(x.data(), n, Q);
    TransitionWorkspace w;
    const bool wanted = PreCalc(Q, n, w) == 0 && w.route == Route::eigen && w.counts.complex_pairs > 0;
    Calc_End(w);
    if (wanted) return x;
  }
}

// The chain 0 -> 1 -> ... -> n-1 at rate 0.1 (slow enough that the tips of
// 10,000 are not all absorbed in the last state): the eigenvalue -0.1 is
// repeated n - 1 times with one eigenvector.
std::vector<double> defective_rates(int n) {
  return test_support::params(test_support::rates_in_order(n, [](int i, int j) { return j == i + 1 ? 0.1 : 0.0; }));
}

void BM_EvaluationBySpectrum(benchmark::State& state) {
  const int tips = static_cast<int>(state.range(0));
  const auto kind = static_cast<Spectrum>(state.range(1));
  const int n = MAX_STATES;
  use_states(n);
  std::mt19937_64 rng(7919u * static_cast<unsigned>(tips) + static_cast<unsigned>(kind));
  build_random_tree(tips, n, rng);
  const std::vector<double> x = kind == REAL      ? reversible_rates(n, rng)
                                : kind == COMPLEX ? complex_rates(n, rng)
                                                  : defective_rates(n);
  if (!simulate_character(x, rng)) {
    state.SkipWithError("no P(t) for these rates");
    return;
  }
  const PreCalcCounts before = program_workspace.transition.counts;
  double value = 0.0;
  for (auto _ : state) {
    value = Calc_Like12(x.data());
    benchmark::DoNotOptimize(value);
  }
  state.counters["series"] = bench::series_share_since(before);
  state.counters["refused"] = value == PENALTY ? 1 : 0;
  state.counters["-lnL"] = value;
  state.SetItemsProcessed(state.iterations() * tips);
  reset_tree();
}
BENCHMARK(BM_EvaluationBySpectrum)
    ->ArgNames({"tips", "spectrum"})
    ->ArgsProduct({{1000, 10000}, {REAL, COMPLEX, DEFECTIVE}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnic
