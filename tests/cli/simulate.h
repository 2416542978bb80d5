// Characters simulated on random trees, for the tests of the search, in the
// parent-linked form those tests read (tests/support/simulate.h holds the
// simulation itself; a test that reads the shape needs nothing here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/data_file.h"
#include "tests/support/draws.h"
#include "tests/support/random_tree.h"
#include "tests/support/simulate.h"

namespace cli::sim {

using Draws = test_support::BitDraws;
using test_support::simulated_data_file;

struct SimNode {
  int parent = -1;
  double length = 0.0;  // as written to the data file
  int state = 0;
  bool tip = false;
};

// A random rooted binary tree of the given tips (joined two at a time at
// random), branch lengths uniform on [shortest, longest) written with four
// decimals, the root last.
inline std::vector<SimNode> random_tree(int tips, double shortest, double longest, Draws& d) {
  test_support::TreeShape shape = test_support::random_topology(tips, d);
  test_support::draw_lengths(shape, shortest, longest, 4, d);
  const std::vector<int> parent = test_support::parents_of(shape);
  std::vector<SimNode> nodes(shape.size());
  for (std::size_t k = 0; k < shape.size(); k++)
    nodes[k] = {parent[k], shape[k].length, 0, test_support::is_tip(shape[k])};
  return nodes;
}

// The character along every branch, from the root (state root_state, or
// uniform when negative) down. rates in the program's parameter order.
inline void simulate_character(std::vector<SimNode>& nodes, int n, const std::vector<double>& rates,
                               int root_state, Draws& d) {
  std::vector<int> parent;
  std::vector<double> length;
  for (const SimNode& v : nodes) {
    parent.push_back(v.parent);
    length.push_back(v.length);
  }
  const std::vector<int> state = test_support::simulate_jumps(parent, length, n, rates, root_state, d);
  for (std::size_t k = 0; k < nodes.size(); k++) nodes[k].state = state[k];
}

}  // namespace cli::sim
