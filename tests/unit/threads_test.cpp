// Two evaluations at once: each thread evaluates its own tree in its own
// workspace and gets the value that tree has when evaluated alone. Run under
// ThreadSanitizer too (scripts/tsan.sh).
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "model/likelihood.h"
#include "records/tree.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

// Fills tree with the shape's records, linked, and its post-order walk.
void fill_tree(Tree& tree, const std::vector<fixture::NodeShape>& shape) {
  tree.nodes.assign(shape.size(), Node{});
  for (std::size_t k = 0; k < shape.size(); k++) {
    Node& node = tree.nodes[k];
    node.length = shape[k].length;
    node.state = shape[k].state;
    if (shape[k].child1 != fixture::NONE) {
      node.child1 = &tree.nodes[static_cast<std::size_t>(shape[k].child1)];
      node.child2 = &tree.nodes[static_cast<std::size_t>(shape[k].child2)];
      node.child1->parent = &node;
      node.child2->parent = &node;
    }
  }
  tree.root = &tree.nodes.back();
  WalkRecords(tree.root, tree.postorder);
}

TEST(Threads, TwoTreesEvaluatedAtOnceGiveTheirOwnValues) {
  fixture::use_model(4);
  std::mt19937_64 rng(2026);
  Tree first, second;
  fill_tree(first, fixture::random_tree(3000, 4, rng, 0.05, 0.1));
  fill_tree(second, fixture::random_tree(2000, 4, rng, 0.05, 0.1));
  // Random rates for one tree (complex eigenvalues are likely: the eigen
  // route's rotation blocks), and for the other a cycle with a slow return,
  // whose small entries on short branches the series takes.
  const std::vector<double> rates_first = fixture::random_rates(4, rng);
  const std::vector<double> rates_second = fixture::params({1, 0, 0, 0, 1, 0, 0, 0, 1, 0.2, 0, 0});

  LikelihoodWorkspace alone;
  const double expected_first = Calc_Like12(first, rates_first.data(), alone);
  const double expected_second = Calc_Like12(second, rates_second.data(), alone);
  ASSERT_LT(expected_first, PENALTY);
  ASSERT_LT(expected_second, PENALTY);

  constexpr int ROUNDS = 20;
  std::vector<double> got_first(ROUNDS), got_second(ROUNDS);
  LikelihoodWorkspace w1, w2;
  std::thread a([&] {
    for (int r = 0; r < ROUNDS; r++) got_first[r] = Calc_Like12(first, rates_first.data(), w1);
  });
  std::thread b([&] {
    for (int r = 0; r < ROUNDS; r++) got_second[r] = Calc_Like12(second, rates_second.data(), w2);
  });
  a.join();
  b.join();
  for (int r = 0; r < ROUNDS; r++) {
    EXPECT_EQ(got_first[r], expected_first) << "round " << r;
    EXPECT_EQ(got_second[r], expected_second) << "round " << r;
  }
  EXPECT_GT(w2.transition.counts.series_calc_p, 0);
}

}  // namespace
}  // namespace varnic
