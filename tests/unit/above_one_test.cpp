// Likelihoods above 1. Every root state weighs 1, so where several root
// states account for the data alike (tips all in one state, tips without a
// value) the likelihood is a sum above 1 and its negative log lies below 0:
// an ordinary value of the likelihood, its gradient and the marginal
// probabilities, which the searches reach. And a rate fixed far below (or
// above) the free ones leaves them free: the matrix takes the series.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/search.h"
#include "model/gradient.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "records/params.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using fixture::inner;
using fixture::tip;

// The sum over every state of every node that the node admits (a tip its
// value's states, an internal node every state), the root's included, of the
// product of the P(t) of the branches, each P(t) by generator_expm.
long double brute_force_total(const Tree& tree, int n, const std::vector<double>& x) {
  const std::size_t size = tree.nodes.size();
  std::vector<StateMatrix> P(size);
  for (std::size_t k = 0; k < size; k++)
    if (&tree.nodes[k] != tree.root) P[k] = fixture::generator_expm(x, n, tree.nodes[k].length);
  std::vector<int> state(size, 0);
  long double total = 0.0L;
  for (;;) {
    bool admitted = true;
    for (std::size_t k = 0; k < size; k++)
      admitted = admitted && ((admitted_states(tree.nodes[k], n) >> state[k]) & 1u);
    if (admitted) {
      long double product = 1.0L;
      for (std::size_t k = 0; k < size; k++) {
        const Node& v = tree.nodes[k];
        if (&v != tree.root) product *= P[k][state[static_cast<std::size_t>(tree.index(v.parent))]][state[k]];
      }
      total += product;
    }
    std::size_t m = 0;
    while (m < size && ++state[m] == n) state[m++] = 0;
    if (m == size) return total;
  }
}

// ((A, B), (C, D)) with the tips' values given.
void four_tips(int a, int b, int c, int d) {
  fixture::build_tree({tip(a, 0.5), tip(b, 0.5), tip(c, 1.0), tip(d, 0.7), inner(0, 1, 0.3), inner(2, 3, 0.4),
                       inner(4, 5, 0.0)});
}

struct Case {
  const char* what;
  int n;
  std::array<int, 4> tips;
  std::vector<double> rates;  // every rate, in parameter order
  bool above_one;             // whether the likelihood exceeds 1 there
};

// The likelihood, its reference, the gradient's pass and the marginal
// probabilities' pass all give -ln of the sum over every assignment, above
// 1 as below.
TEST(AboveOne, LikelihoodAboveOneIsAValueEverywhere) {
  const int none = NO_DATA;
  const std::vector<Case> cases = {
      {"two states, all tips 0, q01 = 0", 2, {0, 0, 0, 0}, {0.0, 5.0}, true},
      {"two states, all tips 0, fast q10", 2, {0, 0, 0, 0}, {0.01, 50.0}, true},
      {"two states, one tip with a value", 2, {0, none, none, none}, {0.0, 3.0}, true},
      {"two states, one tip with a value, left faster than reached", 2, {1, none, none, none}, {0.2, 0.7}, false},
      {"three states, all tips 1, state 1 absorbing", 3, {1, 1, 1, 1}, {4.0, 0.5, 0.0, 0.0, 0.1, 3.0}, true},
      {"three states, a set and a tip without a value", 3, {1, set_value(0b110), none, 1},
       {2.0, 0.5, 0.01, 0.02, 0.3, 1.5}, true},
      {"two states, both states at the tips", 2, {0, 1, 0, 0}, {0.3, 0.8}, false},
  };
  for (const Case& c : cases) {
    fixture::use_model(c.n);
    four_tips(c.tips[0], c.tips[1], c.tips[2], c.tips[3]);
    std::vector<double> x = c.rates;
    x.push_back(1.0);  // scale, not read
    const long double total = brute_force_total(fixture::test_tree, c.n, x);
    ASSERT_EQ(total > 1.0L, c.above_one) << c.what << ": " << static_cast<double>(total);
    const double expected = -std::log(static_cast<double>(total));
    EXPECT_NEAR(fixture::Calc_Like12(x.data()), expected, 1e-10) << c.what;
    EXPECT_NEAR(fixture::Calc_Like12_reference(x.data()), expected, 1e-10) << c.what;
    GradientWorkspace g;
    std::vector<double> gradient(x.size());
    EXPECT_NEAR(Calc_Like12_gradient(fixture::test_tree, fixture::test_shape, x.data(), gradient.data(), g), expected,
                1e-10)
        << c.what;
    for (double d : gradient) EXPECT_TRUE(std::isfinite(d)) << c.what;
    std::vector<double> posterior(fixture::test_tree.nodes.size() * static_cast<std::size_t>(c.n));
    EXPECT_NEAR(marginal_probabilities(fixture::test_tree, fixture::test_shape, x.data(), posterior.data(), g),
                expected, 1e-10)
        << c.what;
  }
  fixture::reset_tree();
}

// Searches the free rates of the four tips as they stand in the fixture's
// tree with the table's restrictions, from `starts` starting points with
// the seed given; the best value, and its point in p.
double search(ParamTable& table, int starts, unsigned seed, std::array<double, MAX_PARAMS + 1>& p) {
  AnalysisWorkspace work;
  init_ran_with_seed(work.random, seed);
  SearchSettings settings;
  settings.starts = starts;
  Analysis a{fixture::test_tree, table, work, fixture::test_shape, settings};
  std::FILE* quiet = std::fopen("/dev/null", "w");
  p.fill(0.0);
  const double value = Max_Like12(a, p.data(), quiet);
  std::fclose(quiet);
  return value;
}

// Every observed tip in state 0 and every rate free: each root state can
// reach state 0 at once and stay there (q_i0 without bound, q_0j = 0), so
// that each accounts for the data with probability 1 and the supremum of
// the likelihood is n (-ln n), which nothing exceeds: the sum over the
// brute force's assignments comes within 1e-3 of it there. Both searches
// reach it within 1e-3, whatever the seed, and never pass it.
TEST(AboveOne, SearchesReachTheSupremumOfOneStateAtEveryTip) {
  for (int n : {2, 3}) {
    fixture::use_model(n);
    four_tips(0, 0, 0, 0);
    std::vector<double> toward(static_cast<std::size_t>(n * n - n + 1), 0.0);
    for (int i = 1; i < n; i++) toward[static_cast<std::size_t>(i * (n - 1))] = 1e3;  // q_i0
    const double supremum = -std::log(static_cast<double>(n));
    EXPECT_NEAR(-std::log(static_cast<double>(brute_force_total(fixture::test_tree, n, toward))), supremum, 1e-3);
    for (int starts : {1, 5})
      for (unsigned seed : {1u, 2u, 3u}) {
        ParamTable table;
        init_param_table(table, fixture::test_shape);
        std::array<double, MAX_PARAMS + 1> p;
        const double value = search(table, starts, seed, p);
        EXPECT_GE(value, supremum - 1e-9) << n << " states, starts " << starts << ", seed " << seed;
        EXPECT_LE(value, supremum + 1e-3) << n << " states, starts " << starts << ", seed " << seed;
      }
  }
  fixture::reset_tree();
}

// q01 fixed at 1e-21, 1e-22 or 1e-40 beside a free q10: the model is, to
// the rounding of the larger rate, the one with q01 = 0, and its maximum is
// that model's; a rate fixed above the free one's likely range (1e30)
// leaves it free too. The rate matrices lie more than 20 orders of
// magnitude apart, which once had every point of q10 above 1e20 times the
// fixed rate refused.
TEST(TinyFixedRate, LeavesTheFreeRatesTheirMaximum) {
  fixture::use_model(2);
  // Five tips in both states, as in examples/five.txt.
  fixture::build_tree({tip(0, 0.5), tip(0, 0.5), tip(1, 1.0), inner(0, 1, 0.3), tip(1, 0.8), inner(3, 2, 0.4),
                       tip(0, 0.7), inner(4, 6, 0.6), inner(5, 7, 0.0)});
  std::array<double, MAX_PARAMS + 1> p;
  ParamTable zero;
  init_param_table(zero, fixture::test_shape);
  Restrict(zero, 0, -1, 0.0);
  const double at_zero = search(zero, 5, 7, p);
  const double q10_at_zero = p[0];
  ASSERT_GT(q10_at_zero, 0.2);  // well above 1e20 times the tiny rates
  for (double tiny : {1e-21, 1e-22, 1e-40}) {
    ParamTable table;
    init_param_table(table, fixture::test_shape);
    Restrict(table, 0, -1, tiny);
    EXPECT_NEAR(search(table, 5, 7, p), at_zero, 1e-6) << tiny;
    EXPECT_NEAR(p[0], q10_at_zero, 1e-3 * q10_at_zero) << tiny;
    EXPECT_NEAR(search(table, 1, 7, p), at_zero, 1e-4) << tiny << ", single search";
  }
  // The likelihood with q01 = 1e-21 against the sum over every assignment.
  const std::vector<double> x = {1e-21, 0.6, 1.0};
  EXPECT_NEAR(fixture::Calc_Like12(x.data()),
              -std::log(static_cast<double>(brute_force_total(fixture::test_tree, 2, x))), 1e-10);
  fixture::reset_tree();
}

// Three states: q01 fixed at 1e-25 among free rates of order 1 ends where
// q01 = 0 does.
TEST(TinyFixedRate, ThreeStatesEndWhereTheRateAtZeroDoes) {
  fixture::use_model(3);
  fixture::build_tree({tip(0, 0.5), tip(2, 0.5), tip(1, 1.0), tip(0, 0.7), inner(0, 1, 0.3), inner(2, 3, 0.4),
                       inner(4, 5, 0.0)});
  std::array<double, MAX_PARAMS + 1> p;
  ParamTable zero, tiny;
  init_param_table(zero, fixture::test_shape);
  init_param_table(tiny, fixture::test_shape);
  Restrict(zero, 0, -1, 0.0);
  Restrict(tiny, 0, -1, 1e-25);
  EXPECT_NEAR(search(tiny, 5, 11, p), search(zero, 5, 11, p), 1e-6);
  // The matrix itself, against exp(Q·t) worked apart.
  const std::vector<double> x = {1e-25, 0.4, 1.3, 0.2, 0.9, 2.0, 1.0};
  StateMatrix Q{}, P{};
  build_rate_matrix(x.data(), 3, Q);
  TransitionWorkspace w;
  ASSERT_EQ(PreCalc(Q, 3, w), 0);
  for (double t : {0.01, 1.0, 30.0}) {
    Calc_P(P, t, w);
    const StateMatrix expected = fixture::generator_expm(x, 3, t);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(P[i][j], expected[i][j], 1e-13 + 1e-9 * expected[i][j]) << t;
    // The tiny rate's own share, which rounding of the others must not lose.
    EXPECT_NEAR(P[0][1] / expected[0][1], 1.0, 1e-9) << t;
  }
  Calc_End(w);
  fixture::reset_tree();
}

// What says anything of the rates: a tip (the root apart) whose value or
// set rules out a state, or a node below the root fixed to a state. Tips
// without a value and sets of every state do not: with them alone every
// root state accounts for the data alike, at any rates.
TEST(NothingToEstimate, TipsThatRuleOutAStateAreWhatInformsTheRates) {
  const int none = NO_DATA;
  struct Row {
    const char* what;
    int n;
    std::array<int, 4> tips;
    int fixed_node, fixed_state;  // -1: none
    bool tips_say, data_say;
  };
  const Row rows[] = {
      {"no tip with a value", 2, {none, none, none, none}, -1, 0, false, false},
      {"sets of every state", 3, {set_value(0b111), none, set_value(0b111), none}, -1, 0, false, false},
      {"a set of two of three states", 3, {set_value(0b011), none, none, none}, -1, 0, true, true},
      {"one tip with a value", 2, {none, none, 1, none}, -1, 0, true, true},
      {"an internal node fixed", 2, {none, none, none, none}, 4, 1, false, true},
      {"the root fixed", 2, {none, none, none, none}, 6, 1, false, false},
  };
  for (const Row& row : rows) {
    fixture::use_model(row.n);
    four_tips(row.tips[0], row.tips[1], row.tips[2], row.tips[3]);
    if (row.fixed_node >= 0) fixture::Fossil(row.fixed_node, row.fixed_state);
    EXPECT_EQ(tips_inform(fixture::test_tree, row.n), row.tips_say) << row.what;
    EXPECT_EQ(data_inform_rates(fixture::test_tree, row.n), row.data_say) << row.what;
    // Where nothing informs the rates, the likelihood is the same at any:
    // n, or 1 with the root fixed.
    if (!row.data_say) {
      std::vector<double> slow(static_cast<std::size_t>(row.n * row.n - row.n + 1), 0.01);
      std::vector<double> fast(slow.size(), 7.0);
      fast[0] = 0.0;
      const double expected = row.fixed_node >= 0 ? 0.0 : -std::log(static_cast<double>(row.n));
      EXPECT_NEAR(fixture::Calc_Like12(slow.data()), expected, 1e-12) << row.what;
      EXPECT_NEAR(fixture::Calc_Like12(fast.data()), expected, 1e-12) << row.what;
    }
  }
  fixture::reset_tree();
}

}  // namespace
}  // namespace varnic
