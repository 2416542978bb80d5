// Tips whose value is missing or a set of states: a missing tip leaves the
// likelihood of the tree without it (its parent's two branches joined), a
// set is the sum over its states, and testall's prediction of such a tip is
// each state's share of that sum; the data file's negative values are all
// "no value", never a set.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/node_jobs.h"
#include "analysis/testall.h"
#include "model/likelihood.h"
#include "records/params.h"
#include "records/state_sets.h"
#include "tests/support/program_tree.h"
#include "tests/support/rates.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using test_support::TreeShape;

// The shape without tip c, whose parent p is not the root: p's other child
// takes p's place, its branch the two joined (lengths that add up once
// raised to the power `scale`).
TreeShape without_tip(const TreeShape& shape, int c, double scale, std::vector<int>& new_index) {
  const std::vector<int> parent = test_support::parents_of(shape);
  const int p = parent[static_cast<std::size_t>(c)];
  const int sibling = shape[static_cast<std::size_t>(p)].child1 == c ? shape[static_cast<std::size_t>(p)].child2
                                                                        : shape[static_cast<std::size_t>(p)].child1;
  new_index.assign(shape.size(), -1);
  int next = 0;
  for (int k = 0; k < static_cast<int>(shape.size()); k++)
    if (k != c && k != p) new_index[static_cast<std::size_t>(k)] = next++;
  TreeShape out;
  for (int k = 0; k < static_cast<int>(shape.size()); k++) {
    if (k == c || k == p) continue;
    test_support::ShapeNode node = shape[static_cast<std::size_t>(k)];
    if (k == sibling) {
      const double a = std::pow(node.length, scale), b = std::pow(shape[static_cast<std::size_t>(p)].length, scale);
      node.length = std::pow(a + b, 1.0 / scale);
    }
    for (int* child : {&node.child1, &node.child2}) {
      if (*child == test_support::NONE) continue;
      if (*child == p) *child = sibling;
      *child = new_index[static_cast<std::size_t>(*child)];
    }
    out.push_back(node);
  }
  return out;
}

double evaluate(Tree& tree, const ModelShape& shape, const std::vector<double>& x) {
  LikelihoodWorkspace w;
  return Calc_Like12(tree, shape, x.data(), w);
}

TEST(AmbiguousTips, AMissingTipLeavesTheLikelihoodOfTheTreeWithoutIt) {
  for (int n = 2; n <= MAX_STATES; n++)
    for (const int scaling : {0, 1}) {
      std::mt19937_64 rng(900 + 10 * n + scaling);
      const TreeShape shape = fixture::random_tree(12, n, rng);
      const std::vector<int> parent = test_support::parents_of(shape);
      const int root = static_cast<int>(shape.size()) - 1;
      int c = 0;
      while (!test_support::is_tip(shape[static_cast<std::size_t>(c)]) || parent[static_cast<std::size_t>(c)] == root)
        c++;
      ModelShape model = model_shape(n);
      model.scaling = scaling;
      std::vector<double> x = test_support::random_rates(n, rng, 0.05, 2.0);
      const double scale = scaling ? 0.6 : 1.0;
      x.back() = scale;

      Tree with;
      test_support::load_shape(with, shape);
      with.nodes[static_cast<std::size_t>(c)].state = NO_DATA;
      std::vector<int> new_index;
      Tree without;
      test_support::load_shape(without, without_tip(shape, c, scale, new_index));
      // A fixed internal node other than the tip's parent, in both.
      const int fixed = root - 1 == parent[static_cast<std::size_t>(c)] ? root - 2 : root - 1;
      Fossil(with, model, fixed, n - 1);
      Fossil(without, model, new_index[static_cast<std::size_t>(fixed)], n - 1);

      const double a = evaluate(with, model, x), b = evaluate(without, model, x);
      EXPECT_NEAR(a, b, 1e-12 * std::fabs(b)) << n << " states, scaling " << scaling;
      EXPECT_LT(a, 1e6) << "no penalty";
    }
}

// -log of the sum, over every way to give the ambiguous tips one of their
// states each, of the likelihood of the tree so observed.
double brute_force(const Tree& tree, const ModelShape& model, const std::vector<double>& x) {
  std::vector<int> ambiguous;
  for (int k = 0; k < tree.size(); k++)
    if (!tree.nodes[k].child1 && tree.nodes[k].state < 0) ambiguous.push_back(k);
  Tree copy;
  copy_tree(tree, copy);
  std::vector<int> choice(ambiguous.size(), 0);
  double total = 0.0;
  for (;;) {
    bool allowed = true;
    for (std::size_t a = 0; a < ambiguous.size(); a++) {
      const int k = ambiguous[a];
      allowed = allowed && ((possible_states(tree.nodes[k].state, model.num_states) >> choice[a]) & 1u);
      copy.nodes[k].state = choice[a];
    }
    if (allowed) total += std::exp(-evaluate(copy, model, x));
    std::size_t a = 0;
    while (a < choice.size() && ++choice[a] == model.num_states) choice[a++] = 0;
    if (a == choice.size()) break;
  }
  return -std::log(total);
}

TEST(AmbiguousTips, SetsAreTheSumOverTheirStates) {
  for (int n = 2; n <= 4; n++) {
    std::mt19937_64 rng(70 + n);
    Tree tree;
    test_support::load_shape(tree, fixture::random_tree(7, n, rng));
    ModelShape model = model_shape(n);
    const std::vector<double> x = test_support::random_rates(n, rng, 0.1, 1.5);
    // Tip 0 missing, tip 1 in states 0 or n-1, tip 2 in state 1 alone (a
    // set of one), tip 3 in any but state 0.
    tree.nodes[0].state = NO_DATA;
    tree.nodes[1].state = set_value(1u | 1u << (n - 1));
    tree.nodes[2].state = set_value(1u << 1);
    tree.nodes[3].state = set_value(((1u << n) - 1u) & ~1u);
    const double expected = brute_force(tree, model, x);
    EXPECT_NEAR(evaluate(tree, model, x), expected, 1e-12 * std::fabs(expected)) << n << " states";
    // And the term-by-term yardstick agrees.
    LikelihoodWorkspace w;
    EXPECT_NEAR(Calc_Like12_reference(tree, model, x.data(), w), expected, 1e-12 * std::fabs(expected));
    // A fixed tip within its set is that state alone.
    Fossil(tree, model, 1, n - 1);
    Tree observed;
    copy_tree(tree, observed);
    observed.nodes[1].state = n - 1;
    NoFossils(observed);
    EXPECT_NEAR(evaluate(tree, model, x), brute_force(observed, model, x), 1e-12 * std::fabs(expected));
  }
}

TEST(AmbiguousTips, TheJobsPredictEachTipsStatesAsTheirShareOfTheSum) {
  const int n = 3;
  std::mt19937_64 rng(311);
  Tree tree;
  test_support::load_shape(tree, fixture::random_tree(6, n, rng));
  for (int k = 0; k < tree.size(); k++) tree.nodes[k].name = "n" + std::to_string(k);
  tree.nodes[0].state = NO_DATA;
  tree.nodes[2].state = set_value(1u | 4u);
  const std::vector<double> x = test_support::random_rates(n, rng, 0.2, 1.2);

  TraitModel model;
  model.settings.shape = model_shape(n);
  model.settings.search.number = 0;
  model.tree = &tree;
  init_param_table(model.fixed, model.settings.shape);
  for (int k = 0; k < model.settings.shape.num_params; k++)
    ASSERT_EQ(Restrict(model.fixed, k, -1, x[static_cast<std::size_t>(k)]), 0);
  model.user = model.fixed;

  // The tips tested: tip 0 in every state, tip 2 in states 0 and 2; the
  // internal nodes in every state; no other tip.
  const std::vector<NodeJob> jobs = node_jobs(tree, n);
  std::vector<std::array<double, MAX_STATES>> global(static_cast<std::size_t>(tree.size()));
  for (auto& row : global) row.fill(HUGE_VAL);
  auto worker = std::make_unique<NodeWorker>();
  int tip_jobs = 0;
  for (NodeJob job : jobs) {
    const Node& node = tree.nodes[job.node];
    if (!node.child1) {
      tip_jobs++;
      ASSERT_TRUE(job.node == 0 || (job.node == 2 && job.state != 1)) << job.node << " " << job.state;
    }
    run_node_job(model, *worker, job);
    global[static_cast<std::size_t>(job.node)][static_cast<std::size_t>(job.state)] = job.global;
  }
  EXPECT_EQ(tip_jobs, 3 + 2);

  const double whole = brute_force(tree, model.settings.shape, x);
  for (const int tip : {0, 2}) {
    double total = 0.0;
    for (int s = 0; s < n; s++) {
      Tree observed;
      copy_tree(tree, observed);
      const bool possible = (possible_states(tree.nodes[tip].state, n) >> s) & 1u;
      observed.nodes[tip].state = s;
      const double share = possible ? std::exp(whole - brute_force(observed, model.settings.shape, x)) : 0.0;
      total += share;
      EXPECT_NEAR(node_state_probability(global[static_cast<std::size_t>(tip)], n, s), share, 1e-12)
          << "tip " << tip << ", state " << s;
    }
    EXPECT_NEAR(total, 1.0, 1e-12);
  }
}

TEST(AmbiguousTips, ValuesAndSetsAsTheTableHoldsThem) {
  // Every negative value of the data file is "no value": any state.
  EXPECT_EQ(possible_states(NO_DATA, 3), 7u);
  EXPECT_EQ(possible_states(2, 3), 4u);
  EXPECT_EQ(possible_states(3, 3), 0u);
  for (unsigned mask = 1; mask < 64; mask++) {
    EXPECT_LT(set_value(mask), NO_DATA);
    EXPECT_EQ(possible_states(set_value(mask), 6), mask);
    // A set beyond the states of the run is no set of it.
    EXPECT_EQ(possible_states(set_value(mask), 2), mask <= 3 ? mask : 0u) << mask;
  }
  EXPECT_EQ(states_text(5u), "0&2");
}

}  // namespace
}  // namespace varnic
