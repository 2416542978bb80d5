// Stochastic character maps: each is a history the data allow (tips end in
// their states, times fill the branches, every segment a change), the same
// generator state draws the same maps, the states of the nodes over many
// maps follow their marginal probabilities (chi-square), and the mean
// number of each change over 10^4 maps is the exact expectation within
// three standard errors. Every draw is from a fixed seed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/simmap.h"
#include "model/changes.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "records/tree.h"
#include "tests/support/program_tree.h"
#include "tests/support/rates.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

struct Case {
  Tree tree;
  ModelShape shape;
  std::vector<double> x;
  MapModel model;
  TransitionWorkspace w;
  explicit Case(int n, unsigned seed) : shape(model_shape(n)) {
    std::mt19937_64 rng(seed);
    test_support::load_shape(tree, fixture::random_tree(9, n, rng));
    for (int k = 0; k < tree.size(); k++) tree.nodes[k].name = "t" + std::to_string(k);
    x = test_support::random_rates(n, rng, 0.2, 1.2);
    tree.nodes[0].state = NO_DATA;  // a tip without a value, drawn too
    model = map_model(tree, shape, x.data(), w);
  }
};

int node_state(const CharacterMap& map, int k) {
  return map.branch[static_cast<std::size_t>(k)].state.back();
}

TEST(StochasticMaps, AreHistoriesTheDataAllow) {
  for (int n = 2; n <= 4; n++) {
    Case c(n, 40 + n);
    ASSERT_TRUE(c.model.usable);
    RandomState random;
    init_ran_with_seed(random, 11);
    for (int draw = 0; draw < 200; draw++) {
      const CharacterMap map = draw_map(c.tree, c.model, random);
      for (int k = 0; k < c.tree.size(); k++) {
        const Node& v = c.tree.nodes[k];
        const BranchMap& b = map.branch[static_cast<std::size_t>(k)];
        ASSERT_FALSE(b.state.empty());
        if (!v.child1 && v.state >= 0) {
          EXPECT_EQ(b.state.back(), v.state) << "tip " << k;
        }
        if (&v == c.tree.root) continue;
        // Its top is the ancestor's state.
        EXPECT_EQ(b.state.front(), node_state(map, c.tree.index(v.parent)));
        double time = 0.0;
        for (std::size_t s = 0; s < b.state.size(); s++) {
          EXPECT_GE(b.time[s], 0.0);
          time += b.time[s];
          if (s > 0) {
            EXPECT_NE(b.state[s], b.state[s - 1]);
          }
        }
        EXPECT_NEAR(time, v.length, 1e-12);
      }
    }
  }
}

TEST(StochasticMaps, TheSameGeneratorStateDrawsTheSameMaps) {
  Case c(3, 77);
  RandomState a, b;
  init_ran_with_seed(a, 5);
  init_ran_with_seed(b, 5);
  std::string first, second;
  for (int k = 0; k < 20; k++) {
    first += simmap_text(c.tree, draw_map(c.tree, c.model, a));
    second += simmap_text(c.tree, draw_map(c.tree, c.model, b));
  }
  EXPECT_EQ(first, second);
  RandomState other;
  init_ran_with_seed(other, 6);
  EXPECT_NE(simmap_text(c.tree, draw_map(c.tree, c.model, other)), simmap_text(c.tree, draw_map(c.tree, c.model, a)));
}

TEST(StochasticMaps, NodeStatesFollowTheirMarginalProbabilities) {
  const int n = 3, maps = 6000;
  Case c(n, 91);
  RandomState random;
  init_ran_with_seed(random, 17);
  std::vector<std::vector<int>> seen(static_cast<std::size_t>(c.tree.size()), std::vector<int>(n, 0));
  for (int draw = 0; draw < maps; draw++) {
    const CharacterMap map = draw_map(c.tree, c.model, random);
    for (int k = 0; k < c.tree.size(); k++) seen[static_cast<std::size_t>(k)][node_state(map, k)]++;
  }
  // Every internal node and the tip without a value.
  for (int k = 0; k < c.tree.size(); k++) {
    const Node& v = c.tree.nodes[k];
    if (!v.child1 && v.state >= 0) continue;
    std::vector<double> like(n);
    double total = 0.0;
    for (int s = 0; s < n; s++) {
      Tree fixed;
      copy_tree(c.tree, fixed);
      Fossil(fixed, c.shape, k, s);
      LikelihoodWorkspace w;
      like[s] = std::exp(-Calc_Like12(fixed, c.shape, c.x.data(), w));
      total += like[s];
    }
    double chi_square = 0.0;
    for (int s = 0; s < n; s++) {
      const double expected = maps * like[s] / total;
      const double d = seen[static_cast<std::size_t>(k)][s] - expected;
      if (expected > 0.0) chi_square += d * d / expected;
    }
    // Two degrees of freedom: 13.8 is its 0.999 quantile.
    EXPECT_LT(chi_square, 13.8) << "node " << k;
  }
}

// The mean number of changes of each kind over many maps against the exact
// expectations, within three standard errors.
template <typename AnyCase>
void expect_mean_changes_exact(const AnyCase& c, int n, int maps, unsigned seed) {
  TransitionWorkspace w;
  const ExpectedChanges exact = expected_changes(c.tree, c.shape, c.x.data(), w);
  ASSERT_TRUE(exact.found);
  RandomState random;
  init_ran_with_seed(random, seed);
  StateMatrix sum{}, squares{};
  for (int draw = 0; draw < maps; draw++) {
    const StateMatrix count = map_changes(draw_map(c.tree, c.model, random), n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        sum[i][j] += count[i][j];
        squares[i][j] += count[i][j] * count[i][j];
      }
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (i == j) continue;
      const double mean = sum[i][j] / maps;
      const double error = std::sqrt((squares[i][j] / maps - mean * mean) / maps);
      EXPECT_NEAR(mean, exact.total_changes[i][j], 3 * error) << i << " -> " << j;
    }
}

TEST(StochasticMaps, MeanChangesAreTheExactExpectations) {
  const int n = 3, maps = 10000;
  Case c(n, 123);
  expect_mean_changes_exact(c, n, maps, 29);
}

// A tree's rates all multiplied by lambda.
struct ScaledCase {
  Tree tree;
  ModelShape shape;
  std::vector<double> x;
  MapModel model;
  TransitionWorkspace w;
  ScaledCase(int n, unsigned seed, double lambda) : shape(model_shape(n)) {
    std::mt19937_64 rng(seed);
    test_support::load_shape(tree, fixture::random_tree(9, n, rng));
    for (int k = 0; k < tree.size(); k++) tree.nodes[k].name = "t" + std::to_string(k);
    x = test_support::random_rates(n, rng, 0.2, 1.2);
    for (std::size_t k = 0; k + 1 < x.size(); k++) x[k] *= lambda;
    tree.nodes[0].state = NO_DATA;
    tree.nodes[1].length = 1e-9;  // near-identical tips
    model = map_model(tree, shape, x.data(), w);
  }
};

// From ordinary rates to 1e20 per unit of length: branches drawn jump by
// jump (beyond 700 jumps with the Poisson weights from their logarithms)
// and saturated ones, all histories the data allow.
TEST(StochasticMaps, AreHistoriesTheDataAllowAtAnyRate) {
  for (int n = 2; n <= MAX_STATES; n++)
    for (const double lambda : {1.0, 300.0, 1e3, 1e4, 1e7, 1e10, 1e13, 1e15, 1e20}) {
      ScaledCase c(n, 60 + static_cast<unsigned>(n), lambda);
      ASSERT_TRUE(c.model.usable);
      const std::string what = std::to_string(n) + " states, rates × " + std::to_string(lambda);
      int saturated = 0;
      for (int k = 0; k < c.tree.size(); k++)
        saturated += !c.model.expected[static_cast<std::size_t>(k)].empty();
      EXPECT_EQ(saturated, c.model.saturated) << what;
      RandomState random;
      init_ran_with_seed(random, 13);
      for (int draw = 0; draw < 20; draw++) {
        const CharacterMap map = draw_map(c.tree, c.model, random);
        for (int k = 0; k < c.tree.size(); k++) {
          const Node& v = c.tree.nodes[k];
          const BranchMap& b = map.branch[static_cast<std::size_t>(k)];
          ASSERT_FALSE(b.state.empty()) << what;
          if (!v.child1 && v.state >= 0) {
            EXPECT_EQ(b.state.back(), v.state) << what << ", tip " << k;
          }
          if (&v == c.tree.root) continue;
          EXPECT_EQ(b.saturated, c.model.mu * c.model.length[static_cast<std::size_t>(k)] > SATURATED) << what;
          EXPECT_EQ(b.state.front(), node_state(map, c.tree.index(v.parent))) << what;
          double time = 0.0;
          for (std::size_t s = 0; s < b.state.size(); s++) {
            EXPECT_GE(b.time[s], 0.0) << what;
            time += b.time[s];
            if (s > 0) {
              EXPECT_NE(b.state[s], b.state[s - 1]) << what;
            }
          }
          EXPECT_NEAR(time, c.model.length[static_cast<std::size_t>(k)], 1e-12 * std::max(1.0, time)) << what;
        }
      }
    }
}

// Where every branch is saturated (that of 1e-9 too, at about 2,000
// jumps), a map's changes are their expectations given its node states:
// over the maps,
// the exact expectations given the data to within the boundary layers'
// share (of the order of 1 against about 1e12).
TEST(StochasticMaps, SaturatedChangesAreTheExactExpectations) {
  const int n = 3;
  ScaledCase c(n, 71, 1e12);
  ASSERT_EQ(c.model.saturated, c.tree.size() - 1);  // all but the root's
  TransitionWorkspace w;
  const ExpectedChanges exact = expected_changes(c.tree, c.shape, c.x.data(), w);
  ASSERT_TRUE(exact.found);
  RandomState random;
  init_ran_with_seed(random, 31);
  StateMatrix sum{};
  const int maps = 200;
  for (int draw = 0; draw < maps; draw++) {
    const StateMatrix count = map_changes(draw_map(c.tree, c.model, random), n);
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) sum[i][j] += count[i][j] / maps;
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j) {
        EXPECT_NEAR(sum[i][j], exact.total_changes[i][j], 1e-9 * exact.total_changes[i][j] + 10.0) << i << " -> " << j;
        EXPECT_GT(sum[i][j], 1e10) << i << " -> " << j;
      }
}

// Between 700 and 1000 expected jumps (where e^(-μt) underflowed and every
// draw took the tail bound's number of jumps), the mean number of each
// change is the exact expectation within three standard errors.
TEST(StochasticMaps, MeanChangesAreExactBeyond700Jumps) {
  const int n = 2, maps = 1000;
  ScaledCase c(n, 85, 1.0);
  double longest = 0.0;
  for (const double t : c.model.length) longest = std::max(longest, t);
  for (std::size_t k = 0; k + 1 < c.x.size(); k++) c.x[k] *= 900.0 / (c.model.mu * longest);
  c.model = map_model(c.tree, c.shape, c.x.data(), c.w);
  ASSERT_EQ(c.model.saturated, 0);
  ASSERT_GT(c.model.mu * longest, 700.0);
  expect_mean_changes_exact(c, n, maps, 37);
}

}  // namespace
}  // namespace varnic
