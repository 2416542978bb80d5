// The joint reconstruction against the largest term of the sum over every
// assignment of states to the internal nodes (and to the ambiguous tips),
// each term computed from the tests' own P(t), on small trees of 2 to 6
// states, with a fixed node, scaled branch lengths and ambiguous tips.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "model/joint.h"
#include "records/tree.h"
#include "tests/support/program_tree.h"
#include "tests/support/rates.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

struct Best {
  double log_likelihood = -HUGE_VAL;
  std::vector<int> state;
  int ties = 0;  // assignments within 1e-9 of the best
};

// Every assignment of the free nodes' admitted states; the joint
// probability as the product of the branches' P(t) (each root state
// weighing 1).
Best exhaustive(const Tree& tree, const ModelShape& shape, const std::vector<double>& x) {
  const int n = shape.num_states;
  const double s = shape.scaling ? x.back() : 1.0;
  std::vector<int> free;
  for (int k = 0; k < tree.size(); k++)
    if (tree.nodes[k].child1 || tree.nodes[k].state < 0) free.push_back(k);
  std::vector<StateMatrix> P(static_cast<std::size_t>(tree.size()));
  for (int k = 0; k < tree.size(); k++)
    if (&tree.nodes[k] != tree.root)
      P[static_cast<std::size_t>(k)] =
          fixture::generator_expm(x, n, shape.scaling ? std::pow(tree.nodes[k].length, s) : tree.nodes[k].length);
  std::vector<int> state(static_cast<std::size_t>(tree.size()));
  for (int k = 0; k < tree.size(); k++) state[static_cast<std::size_t>(k)] = tree.nodes[k].state;
  std::vector<int> pick(free.size(), 0);
  Best best;
  std::vector<double> values;
  for (;;) {
    bool allowed = true;
    for (std::size_t f = 0; f < free.size(); f++) {
      const Node& v = tree.nodes[free[f]];
      const int j = pick[f];
      if (!v.child1 && !((possible_states(v.state, n) >> j) & 1u)) allowed = false;
      if (v.fossil != NO_FOSSIL && v.fossil != j) allowed = false;
      state[static_cast<std::size_t>(free[f])] = j;
    }
    if (allowed) {
      double log_p = 0.0;
      for (int k = 0; k < tree.size(); k++) {
        const Node& v = tree.nodes[k];
        if (&v == tree.root) continue;
        log_p += std::log(P[static_cast<std::size_t>(k)][static_cast<std::size_t>(
            state[static_cast<std::size_t>(tree.index(v.parent))])][static_cast<std::size_t>(
            state[static_cast<std::size_t>(k)])]);
      }
      values.push_back(log_p);
      if (log_p > best.log_likelihood) {
        best.log_likelihood = log_p;
        best.state = state;
      }
    }
    std::size_t f = 0;
    while (f < pick.size() && ++pick[f] == n) pick[f++] = 0;
    if (f == pick.size()) break;
  }
  for (const double v : values) best.ties += v > best.log_likelihood - 1e-9;
  return best;
}

TEST(JointReconstruction, IsTheLargestTermOfTheSum) {
  int compared_states = 0;
  for (int n = 2; n <= MAX_STATES; n++)
    for (const int variant : {0, 1, 2}) {
      std::mt19937_64 rng(5000 + 10 * n + variant);
      // Fewer tips with more states keep the sum small.
      const int tips = n <= 3 ? 7 : n <= 4 ? 5 : 4;
      Tree tree;
      test_support::load_shape(tree, fixture::random_tree(tips, n, rng));
      ModelShape shape = model_shape(n);
      std::vector<double> x = test_support::random_rates(n, rng, 0.1, 2.0);
      if (variant == 1) {
        // A fixed internal node, and branch lengths scaled.
        shape.scaling = 1;
        x.back() = 0.7;
        tree.nodes[static_cast<std::size_t>(tree.size() - 2)].fossil = n - 1;
      }
      if (variant == 2) {
        // A tip without a value and a tip with a set.
        tree.nodes[0].state = NO_DATA;
        tree.nodes[1].state = set_value(1u | 1u << (n - 1));
      }
      const Best best = exhaustive(tree, shape, x);
      ASSERT_GT(best.log_likelihood, -HUGE_VAL);
      TransitionWorkspace w;
      const JointReconstruction joint = joint_reconstruction(tree, shape, x.data(), w);
      ASSERT_TRUE(joint.found);
      const std::string what = std::to_string(n) + " states, variant " + std::to_string(variant);
      EXPECT_NEAR(joint.log_likelihood, best.log_likelihood, 1e-11 * std::fabs(best.log_likelihood)) << what;
      if (best.ties == 1) {
        compared_states++;
        for (int k = 0; k < tree.size(); k++) {
          const Node& v = tree.nodes[k];
          const bool reported = v.child1 || v.state < 0;
          EXPECT_EQ(joint.state[static_cast<std::size_t>(k)],
                    reported ? best.state[static_cast<std::size_t>(k)] : -1)
              << what << ", node " << k;
        }
      }
    }
  // A best assignment without a tie, whose states can be compared, in most
  // cases.
  EXPECT_GE(compared_states, 12);
}

TEST(JointReconstruction, NothingWhenTheDataAreImpossible) {
  // State 1 cannot be left: a tip in state 0 below a root fixed to 1.
  Tree tree;
  test_support::load_shape(tree, {test_support::tip(0, 0.5), test_support::tip(1, 0.5),
                                  test_support::inner(0, 1, 0.0)});
  tree.nodes[2].fossil = 1;
  const std::vector<double> x = test_support::params({1.0, 0.0});
  TransitionWorkspace w;
  EXPECT_FALSE(joint_reconstruction(tree, model_shape(2), x.data(), w).found);
}

}  // namespace
}  // namespace varnic
