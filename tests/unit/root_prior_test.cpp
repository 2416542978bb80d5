// The prior on the root's states ("root"): every prior's likelihood, root
// probabilities and joint reconstruction against a sum over every
// assignment of states to the nodes of a small tree; the gradient against
// central differences; the stationary distribution against the chain run
// to its limit; and what "root" lines the reader takes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/simmap.h"
#include "model/changes.h"
#include "model/gradient.h"
#include "model/joint.h"
#include "model/likelihood.h"
#include "model/root_prior.h"
#include "optimise/random.h"
#include "records/root_prior.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using fixture::inner;
using fixture::NodeShape;
using fixture::tip;

// For every root state r, the sum (and the largest term) over every
// assignment of states to the other nodes that they admit of the product
// of the branches' P(t), each by generator_expm.
struct BruteForce {
  std::array<long double, MAX_STATES> sum{};
  std::array<long double, MAX_STATES> best{};
  // node[r][k][j]: the part of sum[r] with node record k in state j.
  std::array<std::vector<std::array<long double, MAX_STATES>>, MAX_STATES> node;
};

BruteForce brute_force(const Tree& tree, int n, const std::vector<double>& x) {
  const std::size_t size = tree.nodes.size();
  std::vector<StateMatrix> P(size);
  for (std::size_t k = 0; k < size; k++)
    if (&tree.nodes[k] != tree.root) P[k] = fixture::generator_expm(x, n, tree.nodes[k].length);
  const std::size_t root = static_cast<std::size_t>(tree.index(tree.root));
  std::vector<int> state(size, 0);
  BruteForce b;
  for (auto& by_node : b.node) by_node.assign(size, {});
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
      b.sum[state[root]] += product;
      for (std::size_t k = 0; k < size; k++) b.node[state[root]][k][state[k]] += product;
      b.best[state[root]] = std::max(b.best[state[root]], product);
    }
    std::size_t m = 0;
    while (m < size && ++state[m] == n) state[m++] = 0;
    if (m == size) return b;
  }
}

// The stationary distribution by running the chain I + Q/μ from equal
// weights until it no longer moves: no linear system.
std::vector<double> chain_limit(const std::vector<double>& x, int n) {
  long double q[MAX_STATES][MAX_STATES] = {};
  long double mu = 0.0L;
  int o = 0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++)
      if (j != i) {
        q[i][j] = x[static_cast<std::size_t>(o++)];
        q[i][i] -= q[i][j];
      }
    mu = std::max(mu, -q[i][i]);
  }
  mu *= 1.5L;
  std::vector<long double> p(static_cast<std::size_t>(n), 1.0L / n), next(p.size());
  for (int step = 0; step < 200000; step++) {
    for (int j = 0; j < n; j++) {
      long double s = 0.0L;
      for (int i = 0; i < n; i++) s += p[static_cast<std::size_t>(i)] * ((i == j ? 1.0L : 0.0L) + q[i][j] / mu);
      next[static_cast<std::size_t>(j)] = s;
    }
    p.swap(next);
  }
  return std::vector<double>(p.begin(), p.end());
}

// The weights the prior gives the root's states, worked out here.
std::vector<long double> expected_weights(const RootPrior& prior, int n, const std::vector<double>& x,
                                          const BruteForce& b) {
  std::vector<long double> w(static_cast<std::size_t>(n), 1.0L);
  long double sum = 0.0L;
  for (int i = 0; i < n; i++) sum += b.sum[i];
  for (int i = 0; i < n; i++) {
    const std::size_t k = static_cast<std::size_t>(i);
    switch (prior.kind) {
      case RootKind::flat: break;
      case RootKind::equal: w[k] = 1.0L / n; break;
      case RootKind::given: w[k] = prior.given[i]; break;
      case RootKind::stationary: w[k] = chain_limit(x, n)[k]; break;
      case RootKind::fitzjohn: w[k] = b.sum[i] / sum; break;
    }
  }
  return w;
}

RootPrior prior_of(RootKind kind, int n) {
  RootPrior p;
  p.kind = kind;
  // 0.1, 0.2, ... normalised, one state with no weight.
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += p.given[i] = i == 1 ? 0.0 : 0.1 * (i + 1);
  for (int i = 0; i < n; i++) p.given[i] /= sum;
  return p;
}

const RootKind every_prior[] = {RootKind::flat, RootKind::equal, RootKind::stationary, RootKind::fitzjohn,
                                RootKind::given};

struct Case {
  const char* what;
  int n;
  std::vector<NodeShape> tree;
  std::vector<double> rates;  // in parameter order
};

std::vector<Case> small_cases() {
  const int none = NO_DATA;
  return {
      {"two states, three tips", 2, {tip(0, 0.5), tip(1, 0.8), tip(1, 0.3), inner(0, 1, 0.4), inner(3, 2, 0.0)},
       {0.7, 1.3}},
      {"three states, four tips, a zero rate", 3,
       {tip(0, 0.5), tip(2, 0.5), tip(1, 1.0), tip(2, 0.7), inner(0, 1, 0.3), inner(2, 3, 0.4), inner(4, 5, 0.0)},
       {0.4, 0.0, 1.1, 0.3, 0.6, 0.9}},
      {"four states, four tips, one without a value", 4,
       {tip(3, 0.2), tip(1, 0.9), tip(none, 0.6), tip(0, 1.2), inner(0, 1, 0.5), inner(2, 3, 0.25), inner(4, 5, 0.0)},
       {0.3, 0.2, 0.1, 0.5, 0.4, 0.35, 0.25, 0.6, 0.15, 0.45, 0.05, 0.7}},
      {"three states, state 1 left but never reached (stationary weight 0)", 3,
       {tip(0, 0.5), tip(2, 0.5), tip(0, 1.0), tip(2, 0.7), inner(0, 1, 0.3), inner(2, 3, 0.4), inner(4, 5, 0.0)},
       {0.0, 0.2, 1.1, 0.3, 0.6, 0.0}},
  };
}

// -ln L, the gradient's value, the marginal probabilities at the root and
// the joint log-likelihood of every prior against the brute force.
TEST(RootPrior, EveryPriorAgainstTheSumOverEveryAssignment) {
  for (const Case& c : small_cases()) {
    const int n = c.n;
    fixture::use_model(n);
    fixture::build_tree(c.tree);
    const std::vector<double> x = test_support::params(c.rates);
    const BruteForce b = brute_force(fixture::test_tree, n, x);
    for (const RootKind kind : every_prior) {
      const RootPrior prior = prior_of(kind, n);
      fixture::test_shape.root = prior;
      const std::string what = std::string(c.what) + ", root " + root_prior_name(kind);
      const std::vector<long double> w = expected_weights(prior, n, x, b);
      long double total = 0.0L, best = -1.0L;
      int best_state = -1;
      for (int i = 0; i < n; i++) {
        total += w[static_cast<std::size_t>(i)] * b.sum[i];
        const long double joint = w[static_cast<std::size_t>(i)] * b.best[i];
        if (joint > best) {
          best = joint;
          best_state = i;
        }
      }
      const double expected = -std::log(static_cast<double>(total));
      EXPECT_NEAR(fixture::Calc_Like12(x.data()), expected, 1e-9) << what;
      EXPECT_NEAR(fixture::Calc_Like12_reference(x.data()), expected, 1e-9) << what;

      GradientWorkspace g;
      std::vector<double> gradient(x.size());
      EXPECT_NEAR(Calc_Like12_gradient(fixture::test_tree, fixture::test_shape, x.data(), gradient.data(), g),
                  expected, 1e-9)
          << what;
      std::vector<double> posterior(fixture::test_tree.nodes.size() * static_cast<std::size_t>(n));
      ASSERT_NEAR(marginal_probabilities(fixture::test_tree, fixture::test_shape, x.data(), posterior.data(), g),
                  expected, 1e-9)
          << what;
      // The same posterior as the report takes it from the root's record.
      fixture::Calc_Like12(x.data());
      StateMatrix Q;
      build_rate_matrix(x.data(), n, Q);
      double log_like, report[MAX_STATES];
      ASSERT_TRUE(root_log_likelihood(prior, Q, n, fixture::root->L.data(), log_like, report)) << what;
      EXPECT_NEAR(log_like, -expected, 1e-9) << what;
      const std::size_t root = static_cast<std::size_t>(fixture::test_tree.index(fixture::root));
      for (int i = 0; i < n; i++) {
        const double p = static_cast<double>(w[static_cast<std::size_t>(i)] * b.sum[i] / total);
        EXPECT_NEAR(posterior[root * n + i], p, 1e-9) << what << ", state " << i;
        EXPECT_NEAR(report[i], p, 1e-9) << what << ", state " << i;
      }
      // Every internal node's marginal probabilities (testall's global
      // ones): the assignments with it in state j, each weighed by its
      // root state's weight.
      for (std::size_t k = 0; k < fixture::test_tree.nodes.size(); k++) {
        if (!fixture::test_tree.nodes[k].child1) continue;
        for (int j = 0; j < n; j++) {
          long double part = 0.0L;
          for (int r = 0; r < n; r++) part += w[static_cast<std::size_t>(r)] * b.node[r][k][j];
          EXPECT_NEAR(posterior[k * n + j], static_cast<double>(part / total), 1e-9)
              << what << ", node " << k << ", state " << j;
        }
      }

      TransitionWorkspace t;
      const JointReconstruction joint = joint_reconstruction(fixture::test_tree, fixture::test_shape, x.data(), t);
      ASSERT_TRUE(joint.found) << what;
      EXPECT_NEAR(joint.log_likelihood, std::log(static_cast<double>(best)), 1e-9) << what;
      EXPECT_EQ(joint.state[root], best_state) << what;
    }
  }
}

// Weight 1/n on every state takes ln n from the log-likelihood, exactly.
TEST(RootPrior, EqualIsFlatLessLnN) {
  std::mt19937_64 rng(11);
  for (int n = 2; n <= MAX_STATES; n++) {
    fixture::use_model(n);
    fixture::build_tree(fixture::random_tree(9, n, rng));
    const std::vector<double> x = fixture::random_rates(n, rng);
    const double flat = fixture::Calc_Like12(x.data());
    fixture::test_shape.root.kind = RootKind::equal;
    EXPECT_NEAR(fixture::Calc_Like12(x.data()), flat + std::log(static_cast<double>(n)), 1e-12) << n;
  }
}

// The stationary distribution against the chain's limit, and none where
// the rates leave two closed sets of states.
TEST(RootPrior, StationaryDistributionIsTheChainsLimit) {
  std::mt19937_64 rng(5);
  for (int n = 2; n <= MAX_STATES; n++) {
    std::vector<double> x = test_support::spanning_rates(n, 2.0, 0.3, rng);
    x[0] = 0.5;  // q01: with every rate into state 0 nonzero below, one closed set
    for (int i = 1; i < n; i++) x[static_cast<std::size_t>(test_support::rate_index(n, i, 0))] = 0.2 * i;
    StateMatrix Q;
    build_rate_matrix(x.data(), n, Q);
    double pi[MAX_STATES];
    ASSERT_TRUE(stationary_distribution(Q, n, pi)) << n;
    const std::vector<double> limit = chain_limit(x, n);
    for (int i = 0; i < n; i++) EXPECT_NEAR(pi[i], limit[static_cast<std::size_t>(i)], 1e-10) << n << " " << i;
  }
  // States 0 and 1 both absorbing; then states {0, 1} and {2} cut apart.
  StateMatrix Q;
  const std::vector<double> absorbing = {0.0, 0.0, 0.0, 0.0, 0.5, 0.5, 1.0};
  build_rate_matrix(absorbing.data(), 3, Q);
  double pi[MAX_STATES];
  EXPECT_FALSE(stationary_distribution(Q, 3, pi));
  const std::vector<double> cut = {0.3, 0.0, 0.4, 0.0, 0.0, 0.0, 1.0};
  build_rate_matrix(cut.data(), 3, Q);
  EXPECT_FALSE(stationary_distribution(Q, 3, pi));
  // There the likelihood under "root stationary" has no value, and says so
  // as every rate it cannot use does.
  fixture::use_model(3);
  fixture::build_tree(small_cases()[1].tree);
  fixture::test_shape.root.kind = RootKind::stationary;
  EXPECT_EQ(fixture::Calc_Like12(absorbing.data()), PENALTY);
  GradientWorkspace g;
  std::vector<double> gradient(absorbing.size());
  EXPECT_EQ(Calc_Like12_gradient(fixture::test_tree, fixture::test_shape, absorbing.data(), gradient.data(), g),
            PENALTY);
}

// The analytic gradient of every prior against central differences of the
// likelihood (one-sided at a rate of 0), 2 to 6 states, rates with zeros,
// with and without scaling.
TEST(RootPrior, GradientOfEveryPriorAgainstDifferences) {
  std::mt19937_64 rng(23);
  for (int n = 2; n <= MAX_STATES; n++)
    for (int scaling = 0; scaling <= 1; scaling++) {
      fixture::use_model(n, scaling);
      fixture::build_tree(fixture::random_tree(8, n, rng));
      std::vector<double> x = fixture::random_rates(n, rng);
      // Zeros that leave every state reachable from every other, so that
      // the tips' states stay possible: q02 and q(n-1)0, with 3 states or
      // more (the rates between neighbours i and i + 1 stay).
      if (n >= 3) {
        x[static_cast<std::size_t>(test_support::rate_index(n, 0, 2))] = 0.0;
        x[static_cast<std::size_t>(test_support::rate_index(n, n - 1, 0))] = 0.0;
      }
      x.back() = scaling ? 0.8 : 1.0;
      for (const RootKind kind : every_prior) {
        fixture::test_shape.root = prior_of(kind, n);
        GradientWorkspace g;
        std::vector<double> gradient(x.size());
        const double value =
            Calc_Like12_gradient(fixture::test_tree, fixture::test_shape, x.data(), gradient.data(), g);
        ASSERT_LT(value, PENALTY) << n << " " << root_prior_name(kind);
        const int count = static_cast<int>(x.size()) - (scaling ? 0 : 1);
        for (int k = 0; k < count; k++) {
          const double h = 1e-6 * std::max(1.0, x[static_cast<std::size_t>(k)]);
          std::vector<double> up = x, down = x;
          up[static_cast<std::size_t>(k)] += h;
          double difference;
          if (x[static_cast<std::size_t>(k)] == 0.0) {
            std::vector<double> twice = x;
            twice[static_cast<std::size_t>(k)] += 2 * h;
            // Second-order one-sided difference.
            difference = (-3.0 * value + 4.0 * fixture::Calc_Like12(up.data()) - fixture::Calc_Like12(twice.data())) /
                         (2 * h);
          } else {
            down[static_cast<std::size_t>(k)] -= h;
            difference = (fixture::Calc_Like12(up.data()) - fixture::Calc_Like12(down.data())) / (2 * h);
          }
          EXPECT_NEAR(gradient[static_cast<std::size_t>(k)], difference, 2e-6 * std::max(1.0, std::fabs(difference)))
              << n << " states, scaling " << scaling << ", root " << root_prior_name(kind) << ", parameter " << k;
        }
      }
    }
}

// A prior with all its weight on state 0 is a root fixed in state 0: the
// expected changes and the maps agree with the fixed root under the flat
// prior.
TEST(RootPrior, AllWeightOnOneStateIsThatStateFixed) {
  for (const Case& c : small_cases()) {
    const int n = c.n;
    fixture::use_model(n);
    fixture::build_tree(c.tree);
    const std::vector<double> x = test_support::params(c.rates);
    TransitionWorkspace t;
    fixture::test_shape.root.kind = RootKind::given;
    for (int i = 0; i < n; i++) fixture::test_shape.root.given[i] = i == 0 ? 1.0 : 0.0;
    const ExpectedChanges weighed = expected_changes(fixture::test_tree, fixture::test_shape, x.data(), t);
    RandomState random;
    ASSERT_TRUE(setall(random, 17, 29));
    const MapModel model = map_model(fixture::test_tree, fixture::test_shape, x.data(), t);
    ASSERT_TRUE(model.usable) << c.what;
    for (int k = 0; k < 50; k++) {
      const CharacterMap map = draw_map(fixture::test_tree, model, random);
      EXPECT_EQ(map.branch[static_cast<std::size_t>(fixture::test_tree.index(fixture::root))].state[0], 0) << c.what;
    }
    fixture::test_shape.root.kind = RootKind::flat;
    fixture::Fossil(fixture::test_tree.index(fixture::root), 0);
    const ExpectedChanges fixed = expected_changes(fixture::test_tree, fixture::test_shape, x.data(), t);
    fixture::NoFossils();
    ASSERT_TRUE(weighed.found && fixed.found) << c.what;
    for (int i = 0; i < n; i++) {
      EXPECT_NEAR(weighed.total_time[i], fixed.total_time[i], 1e-9) << c.what;
      for (int j = 0; j < n; j++) EXPECT_NEAR(weighed.total_changes[i][j], fixed.total_changes[i][j], 1e-9) << c.what;
    }
  }
}

// The words of a "root" line: each choice, and each fault with what it
// names.
TEST(RootPrior, ReadsTheChoicesAndNamesTheFaults) {
  struct Line {
    std::vector<std::string> words;
    RootPriorRead::Problem problem;
    RootKind kind;
    std::string word;
  };
  const std::vector<Line> lines = {
      {{"flat"}, RootPriorRead::none, RootKind::flat, ""},
      {{"equal"}, RootPriorRead::none, RootKind::equal, ""},
      {{"stationary"}, RootPriorRead::none, RootKind::stationary, ""},
      {{"fitzjohn"}, RootPriorRead::none, RootKind::fitzjohn, ""},
      {{"given", "0.25", "0.75", "0"}, RootPriorRead::none, RootKind::given, ""},
      {{}, RootPriorRead::no_choice, RootKind::flat, ""},
      {{"estimated"}, RootPriorRead::unknown_choice, RootKind::flat, "estimated"},
      {{"equal", "0.5"}, RootPriorRead::extra_words, RootKind::equal, "0.5"},
      {{"given", "0.5", "0.5"}, RootPriorRead::given_count, RootKind::flat, ""},
      {{"given", "0.5", "0.5", "0.5", "0.5"}, RootPriorRead::given_count, RootKind::flat, ""},
      {{"given", "0.5", "-0.5", "1"}, RootPriorRead::given_negative, RootKind::flat, "-0.5"},
      {{"given", "0.5", "half", "1"}, RootPriorRead::given_word, RootKind::flat, "half"},
      {{"given", "0", "0", "0"}, RootPriorRead::given_zero, RootKind::flat, ""},
  };
  for (const Line& l : lines) {
    const RootPriorRead r = read_root_prior(l.words, 3);
    EXPECT_EQ(r.problem, l.problem) << l.words.size();
    EXPECT_EQ(r.word, l.word);
    if (l.problem == RootPriorRead::none || l.problem == RootPriorRead::extra_words) {
      EXPECT_EQ(r.prior.kind, l.kind);
    }
  }
  const RootPriorRead r = read_root_prior({"given", "1", "3", "0"}, 3);
  ASSERT_EQ(r.problem, RootPriorRead::none);
  EXPECT_TRUE(r.normalised);
  EXPECT_DOUBLE_EQ(r.sum, 4.0);
  EXPECT_DOUBLE_EQ(r.prior.given[0], 0.25);
  EXPECT_DOUBLE_EQ(r.prior.given[1], 0.75);
  EXPECT_FALSE(read_root_prior({"given", "0.25", "0.75", "0"}, 3).normalised);
}

}  // namespace
}  // namespace varnic
