// The search from several starting points, in process: it keeps the
// parameter table's restrictions, is never worse than the single search it
// begins with, reports rates of exactly 0, and gives up at once on a model
// without any point it can evaluate.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "optimise/random.h"
#include "analysis/search.h"
#include "records/params.h"
#include "tests/support/simulate.h"
#include "tree_fixture.h"

using namespace varnic;
using fixture::inner;
using fixture::tip;

namespace {

class StartsTest : public ::testing::Test {
 protected:
  void TearDown() override { fixture::reset_tree(); }

  // A fresh n-state model on a random tree of the given tips (states drawn
  // at random), the generator seeded.
  void use(int n, int tips, int scaling_on, unsigned tree_seed) {
    fixture::use_model(n, scaling_on);
    init_param_table(table, fixture::test_shape);
    std::mt19937_64 rng(tree_seed);
    fixture::build_tree(fixture::random_tree(tips, n, rng));
  }

  // Max_Like12 with the given starts and seed, its output kept.
  double search(int how_many, unsigned seed) {
    fixture::test_search.starts = how_many;
    work.random = RandomState{};
    init_ran_with_seed(work.random, seed);
    p.fill(0.0);
    testing::internal::CaptureStdout();
    const double value = Max_Like12(a, p.data(), stdout);
    output = testing::internal::GetCapturedStdout();
    return value;
  }

  double Remap_Like12(double* values) { return varnic::Remap_Like12(a, values); }
  int local_analyses_reach_the_grid(int starts);
  int Restrict(int param, int other, double value) { return varnic::Restrict(table, param, other, value); }

  ParamTable table;
  AnalysisWorkspace work;
  Analysis a{fixture::test_tree, table, work, fixture::test_shape, fixture::test_search};
  std::array<double, MAX_PARAMS + 1> p{};
  std::string output;
};

TEST_F(StartsTest, OneProgressLineAndNoRunLinePerStart) {
  use(2, 12, 0, 5);
  const double value = search(4, 3);
  for (int k = 1; k <= 4; k++)
    EXPECT_NE(output.find("start " + std::to_string(k) + " of 4: "), std::string::npos) << output;
  EXPECT_EQ(output.find("\n1 "), std::string::npos) << output;  // the single search runs quietly
  EXPECT_EQ(value, Remap_Like12(p.data()));
}

TEST_F(StartsTest, NeverWorseThanTheSingleSearchItBeginsWith) {
  for (unsigned seed : {1u, 2u, 3u}) {
    use(3, 10, 1, 40 + seed);
    const double single = search(1, seed);
    const double several = search(3, seed);
    EXPECT_LE(several, single) << seed;
    EXPECT_EQ(several, Remap_Like12(p.data())) << seed;
  }
}

TEST_F(StartsTest, KeepsFixedAndTiedParametersAndScale) {
  use(3, 14, 1, 8);
  constexpr int q01 = 0, q10 = 2, q12 = 3, scale = 6;
  Restrict(q01, -1, 0.3);
  Restrict(q10, q12, -1.0);
  const double value = search(3, 11);
  ASSERT_LT(value, PENALTY);
  EXPECT_EQ(Remap_Like12(p.data()), value);
  EXPECT_EQ(work.xvec[q01], 0.3);
  EXPECT_EQ(work.xvec[q10], work.xvec[q12]);
  EXPECT_GE(work.xvec[scale], 0.0);
  for (int k = 0; k < scale; k++) EXPECT_GE(work.xvec[k], 0.0) << k;
}

TEST_F(StartsTest, AloneFreeVariableAndTheEqualRatesStart) {
  // Every rate tied to q01: the model of equal rates, whose maximum the
  // second start finds by itself.
  use(3, 16, 0, 21);
  for (int k = 1; k < 6; k++) Restrict(k, 0, -1.0);
  const double value = search(2, 5);
  ASSERT_LT(value, PENALTY);
  // The maximum over one variable, by a fine grid and golden section.
  double grid_best = INFINITY, at = 0;
  for (double y = -8; y <= 4; y += 0.01) {
    double x[2] = {std::exp(y), 0.0};
    const double v = Remap_Like12(x);
    if (v < grid_best) grid_best = v, at = y;
  }
  double lo = at - 0.01, hi = at + 0.01;
  for (int i = 0; i < 100; i++) {
    const double a = lo + (hi - lo) * 0.382, b = lo + (hi - lo) * 0.618;
    double xa[2] = {std::exp(a), 0.0}, xb[2] = {std::exp(b), 0.0};
    if (Remap_Like12(xa) < Remap_Like12(xb)) hi = b; else lo = a;
  }
  double xm[2] = {std::exp(0.5 * (lo + hi)), 0.0};
  EXPECT_NEAR(value, Remap_Like12(xm), 1e-9);
}

TEST_F(StartsTest, RatesTheLikelihoodDoesNotWantAreExactlyZero) {
  // The root fixed to state 0 and every tip in state 0: the likelihood is
  // largest, 1, when no change can happen, that is with the rates out of
  // state 0 at exactly 0; the other rates then do not matter, and the
  // boundary step sets them to 0 as well. No search in log-rates alone
  // could report a rate of 0.
  fixture::use_model(3);
  init_param_table(table, fixture::test_shape);
  fixture::build_tree({tip(0, 0.5), tip(0, 1.0), inner(0, 1, 0.3), tip(0, 0.2), inner(2, 3, 0.0)});
  fixture::Fossil(4, 0);
  const double value = search(2, 9);
  EXPECT_EQ(value, 0.0);
  for (int v = 0; v < 6; v++) EXPECT_EQ(p[v], 0.0) << v;
}

TEST_F(StartsTest, AModelWithoutAnyPointEndsAfterAFewEvaluations) {
  // (The single search alone wanders over the flat surface of penalties
  // for millions of evaluations here.)
  use(2, 8, 1, 2);
  fixture::Fossil(0, 1 - fixture::tree[0].state);  // a tip fixed to the state it was not observed in
  const long long before = work.evaluations;
  const double value = search(10, 4);
  EXPECT_LE(work.evaluations - before, 200);
  EXPECT_EQ(value, PENALTY);
  EXPECT_EQ(Remap_Like12(p.data()), PENALTY);
  EXPECT_NE(output.find("start 10 of 10: no point of the model\n"), std::string::npos) << output;
}

// The trait's estimates (start values for the local analyses) and then,
// at every internal node fixed to each state in turn, the local analysis
// with the given starts. Each analysis whose fixed state costs more than
// 2 units of log-likelihood (where the maximum can move far from the
// estimates) must reach at least the best point of a grid over both
// rates, 10^-3 to 10^4. Returns the number checked.
int StartsTest::local_analyses_reach_the_grid(int starts) {
  const double global = search(10, 1);
  EXPECT_LT(global, PENALTY);
  const std::array<double, MAX_PARAMS + 1> estimates = p;
  a.warm = estimates.data();
  int checked = 0;
  for (int m = 0; m < fixture::nnodes; m++) {
    if (!fixture::tree[m].child1) continue;
    for (int state = 0; state < 2; state++) {
      fixture::Fossil(m, state);
      const double value = search(starts, 100 + m);
      if (value - global > 2.0) {
        double grid = INFINITY;
        for (double y0 = -3.0; y0 <= 4.0 + 1e-9; y0 += 0.1)
          for (double y1 = -3.0; y1 <= 4.0 + 1e-9; y1 += 0.1) {
            double x[2] = {std::pow(10.0, y0), std::pow(10.0, y1)};
            grid = std::min(grid, Remap_Like12(x));
          }
        EXPECT_LE(value, grid + 1e-9) << "node " << m << " state " << state;
        checked++;
      }
      fixture::Fossil(m, NO_FOSSIL);
    }
  }
  a.warm = nullptr;
  return checked;
}

// Tip states that follow the tree only loosely: with a node fixed to a
// state its clade argues against, the maximum can lie at rates so high
// that every branch is near equilibrium, far from the trait's estimates
// that the local analysis starts from.
test_support::TreeShape loosely_followed_tree() {
  std::mt19937_64 rng(17);
  auto shape = fixture::random_tree(64, 2, rng);
  test_support::DistributionDraws draws(rng);
  test_support::simulate_jumps(shape, 2, {0.05, 0.15}, 0, draws);
  return shape;
}

TEST_F(StartsTest, LocalAnalysesReachMaximaOfSaturatedBranches) {
  fixture::use_model(2);
  init_param_table(table, fixture::test_shape);
  fixture::build_tree(loosely_followed_tree());
  EXPECT_GE(local_analyses_reach_the_grid(10), 5);
}

// With two states the warm point takes the single search's place in a
// local analysis: with starts 2 (no random point) the estimates, the best
// point of the ray of their rates raised together, the ray's saturated end
// and the equal-rates estimate alone must reach the grid's best. On the
// second tree (173 tips, the lengths of a data file's four decimals) one
// node's maximum lies at rates six times the estimates, their ratio kept,
// which a climb from the estimates or from the saturated end misses by
// 0.046.
TEST_F(StartsTest, WarmStartsOfTwoStatesReachTheMaximaOfLocalAnalyses) {
  std::vector<test_support::TreeShape> trees = {loosely_followed_tree()};
#ifndef VARNIC_SANITIZED
  test_support::BitDraws draws(531);
  auto shape = test_support::random_topology(173, draws);
  test_support::draw_lengths(shape, 0.02, 0.5, 4, draws);
  test_support::simulate_jumps(shape, 2, {1.775423484765474, 1.1257930679537007}, -1, draws);
  trees.push_back(shape);
#endif
  for (const auto& tree : trees) {
    fixture::use_model(2);
    init_param_table(table, fixture::test_shape);
    fixture::build_tree(tree);
    EXPECT_GE(local_analyses_reach_the_grid(2), 5) << tree.size() << " nodes";
    fixture::reset_tree();
  }
}

// A start at a point with a rate at exactly 0 (here the trait's estimates,
// q10 = 0 on 2,000 tips) where the likelihood rises as that rate leaves 0:
// the minimiser, whose variable is log(q + ε), sees a gradient ε times the
// true one there and stopped, 0.17 log-units short of a maximum at q10 =
// 0.0026·q01 for one node fixed to state 0. The local analysis with starts
// 2 (no random point) must reach the best point of a grid over both rates.
TEST_F(StartsTest, ARateAtZeroLeavesItWhereTheLikelihoodRisesOffIt) {
  constexpr int FIXED_NODE = 3778;
  test_support::BitDraws draws(9);
  auto shape = test_support::random_topology(2000, draws);
  test_support::draw_lengths(shape, 0.02, 0.5, 4, draws);
  test_support::simulate_jumps(shape, 2, {0.31521494043244136, 0.0}, -1, draws);
  fixture::use_model(2);
  init_param_table(table, fixture::test_shape);
  fixture::build_tree(shape);
  search(5, 1);
  ASSERT_EQ(p[1], 0.0) << "the estimates are meant to have q10 at 0";
  const std::array<double, MAX_PARAMS + 1> estimates = p;
  a.warm = estimates.data();
  fixture::Fossil(FIXED_NODE, 0);
  const double value = search(2, 1);
  double grid = INFINITY;
  for (double y0 = -3.0; y0 <= 1.0 + 1e-9; y0 += 0.1)
    for (double y1 = -5.0; y1 <= 1.0 + 1e-9; y1 += 0.1) {
      double x[2] = {std::pow(10.0, y0), std::pow(10.0, y1)};
      grid = std::min(grid, Remap_Like12(x));
    }
  EXPECT_LE(value, grid + 1e-9);
  EXPECT_GT(p[1], 0.0);
  a.warm = nullptr;
}

}  // namespace
