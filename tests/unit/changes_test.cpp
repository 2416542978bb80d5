// The expected changes and times against what the likelihood says of them:
// on every branch the times add up to its length, and over the tree
// q_ij·∂lnL/∂q_ij = E[N_ij] − q_ij·E[T_i] (the derivative taken by central
// differences of the likelihood), for 2 to 6 states, with a fixed node,
// scaled branch lengths and ambiguous tips.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/changes.h"
#include "model/likelihood.h"
#include "records/tree.h"
#include "tests/support/program_tree.h"
#include "tests/support/rates.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

// Calc_Like12 returns the negative log-likelihood, so it is negated here; a fresh workspace per
// call keeps the differenced evaluations independent.
double log_likelihood(Tree& tree, const ModelShape& shape, const std::vector<double>& x) {
  LikelihoodWorkspace w;
  return -Calc_Like12(tree, shape, x.data(), w);
}

TEST(ExpectedChanges, AgreeWithTheLikelihoodsDerivatives) {
  for (int n = 2; n <= MAX_STATES; n++)
    for (const int variant : {0, 1, 2}) {
      // The seed differs for each state count and variant, so each case is a distinct tree and
      // rate set that reruns identically.
      std::mt19937_64 rng(7100 + 10 * n + variant);
      Tree tree;
      test_support::load_shape(tree, fixture::random_tree(16, n, rng));
      ModelShape shape = model_shape(n);
      std::vector<double> x = test_support::random_rates(n, rng, 0.1, 1.5);
      // Variant 1 turns scaling on with the last parameter set to 0.8 and fixes one inner node,
      // the one three from the end.
      if (variant == 1) {
        shape.scaling = 1;
        x.back() = 0.8;
        tree.nodes[static_cast<std::size_t>(tree.size() - 3)].fossil = 1;
      }
      // Variant 2 gives tip 0 no data and makes tip 1 ambiguous between states 0 and n−1 (for n =
      // 2, bits 0b11: either state).
      if (variant == 2) {
        tree.nodes[0].state = NO_DATA;
        tree.nodes[1].state = set_value(1u | 1u << (n - 1));
      }
      const std::string what = std::to_string(n) + " states, variant " + std::to_string(variant);
      TransitionWorkspace w;
      const ExpectedChanges e = expected_changes(tree, shape, x.data(), w);
      ASSERT_TRUE(e.found) << what;

      for (int k = 0; k < tree.size(); k++) {
        const BranchChanges& b = e.branch[static_cast<std::size_t>(k)];
        double time = 0.0;
        for (int i = 0; i < n; i++) time += b.time[i];
        EXPECT_NEAR(time, b.length, 1e-10 * std::max(1.0, b.length)) << what << ", branch " << k;
      }
      // p walks x row by row, skipping the diagonal, so x[p] is q_ij; for n = 3 the order is q01,
      // q02, q10, q12, q20, q21.
      int p = 0;
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          if (i == j) continue;
          const double q = x[static_cast<std::size_t>(p)];
          // A step proportional to q keeps q − h at q·(1 − 1e-5), positive for any positive rate.
          const double h = 1e-5 * q;
          std::vector<double> up = x, down = x;
          up[static_cast<std::size_t>(p)] += h;
          down[static_cast<std::size_t>(p)] -= h;
          const double derivative = (log_likelihood(tree, shape, up) - log_likelihood(tree, shape, down)) / (2 * h);
          const double expected = e.total_changes[i][j] - q * e.total_time[i];
          EXPECT_NEAR(q * derivative, expected, 1e-6 * std::max(1.0, e.total_changes[i][j]))
              << what << ", q" << i << j;
          p++;
        }
    }
}

// Two tips, a fixed root and one rate zero leave the data with zero likelihood, so no expectation
// exists and found must be false.
TEST(ExpectedChanges, NoneWhereTheDataAreImpossible) {
  Tree tree;
  test_support::load_shape(tree, {test_support::tip(0, 0.5), test_support::tip(1, 0.5),
                                  test_support::inner(0, 1, 0.0)});
  tree.nodes[2].fossil = 1;
  const std::vector<double> x = test_support::params({1.0, 0.0});
  TransitionWorkspace w;
  EXPECT_FALSE(expected_changes(tree, model_shape(2), x.data(), w).found);
}

}  // namespace
}  // namespace varnic
