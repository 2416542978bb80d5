// Cost of one likelihood evaluation (the objective of every search) on
// random trees of 1,000 to 100,000 tips with 2 and 6 states, and of its two
// parts that do not depend on the tree: one decomposition and one P(t).
// bench/scale_bench.cpp measures the evaluation against a bare pruning loop,
// and the rest of the program on large trees.
//
// This file also holds the benchmark binary's main().

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_trees.h"
#include "records/settings.h"
#include "driver/data_messages.h"
#include "model/likelihood.h"
#include "model/transition.h"

namespace varnic {
namespace {

using bench::build_random_tree;
using bench::reversible_rates;
using bench::use_states;
using namespace bench;

void BM_Calc_Like12(benchmark::State& state) {
  const int tips = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  use_states(n);
  std::mt19937_64 rng(1000003u * static_cast<unsigned>(tips) + static_cast<unsigned>(n));
  build_random_tree(tips, n, rng);
  const std::vector<double> x = reversible_rates(n, rng);
  double value = 0.0;
  for (auto _ : state) {
    value = Calc_Like12(x.data());
    benchmark::DoNotOptimize(value);
  }
  // A refused evaluation stops its walk early, so its time is not that of a
  // whole evaluation.
  state.counters["refused"] = value == PENALTY ? 1 : 0;
  state.counters["-lnL"] = value;
  state.SetItemsProcessed(state.iterations() * tips);  // tips per second
  reset_tree();
}
BENCHMARK(BM_Calc_Like12)
    ->ArgNames({"tips", "states"})
    ->ArgsProduct({{1000, 10000, 100000}, {2, 6}})
    ->Unit(benchmark::kMillisecond);

void BM_PreCalc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937_64 rng(17u + static_cast<unsigned>(n));
  const std::vector<double> x = reversible_rates(n, rng);
  StateMatrix Q{};
  build_rate_matrix(x.data(), n, Q);
  TransitionWorkspace w;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PreCalc(Q, n, w));
    Calc_End(w);
  }
}
BENCHMARK(BM_PreCalc)->ArgName("states")->DenseRange(2, MAX_STATES);

void BM_Calc_P(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937_64 rng(29u + static_cast<unsigned>(n));
  const std::vector<double> x = reversible_rates(n, rng);
  StateMatrix Q{}, P{};
  build_rate_matrix(x.data(), n, Q);
  TransitionWorkspace w;
  if (PreCalc(Q, n, w) != 0) {
    state.SkipWithError("decomposition refused");
    Calc_End(w);
    return;
  }
  double t = 0.1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Calc_P(P, t, w));
    benchmark::ClobberMemory();
    t += 1e-9;
  }
  Calc_End(w);
}
BENCHMARK(BM_Calc_P)->ArgName("states")->DenseRange(2, MAX_STATES);

}  // namespace
}  // namespace varnic

BENCHMARK_MAIN();
