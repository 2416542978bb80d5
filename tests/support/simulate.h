// A character simulated down a tree by the chain's own jumps (waiting
// times, then the state jumped to), which needs no transition
// probabilities: the end-to-end tests' characters, drawn without the
// program.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/data_file.h"
#include "tests/support/draws.h"
#include "tests/support/random_tree.h"
#include "tests/support/rates.h"

namespace test_support {

// The state of every node, from the root (root_state, or uniform when
// negative) down every branch. parent: each node's ancestor, every one
// after its descendants and the root last; rates in parameter order.
template <class Draws>
std::vector<int> simulate_jumps(const std::vector<int>& parent, const std::vector<double>& length, int n,
                                const std::vector<double>& rates, int root_state, Draws& draws) {
  auto q = [&](int i, int j) { return rates[static_cast<std::size_t>(rate_index(n, i, j))]; };
  std::vector<int> state(parent.size(), 0);
  state.back() = root_state >= 0 ? root_state : draws.below(n);
  // Walking the list backwards meets every ancestor before its descendants.
  for (int k = static_cast<int>(parent.size()) - 2; k >= 0; k--) {
    int s = state[static_cast<std::size_t>(parent[k])];
    double left = length[k];
    for (;;) {
      double out = 0.0;
      for (int j = 0; j < n; j++)
        if (j != s) out += q(s, j);
      if (out <= 0.0) break;
      left -= -std::log(1.0 - draws.unit()) / out;
      if (left <= 0.0) break;
      double pick = draws.unit() * out;
      int next = -1;
      for (int j = 0; j < n && next < 0; j++) {
        if (j == s) continue;
        pick -= q(s, j);
        if (pick < 0.0) next = j;
      }
      if (next < 0) next = s == n - 1 ? n - 2 : n - 1;  // rounding at the top of the sum
      s = next;
    }
    state[k] = s;
  }
  return state;
}

// ... on a shape, whose nodes' states it sets.
template <class Draws>
void simulate_jumps(TreeShape& shape, int n, const std::vector<double>& rates, int root_state, Draws& draws) {
  std::vector<double> length;
  for (const ShapeNode& node : shape) length.push_back(node.length);
  const std::vector<int> state = simulate_jumps(parents_of(shape), length, n, rates, root_state, draws);
  for (std::size_t k = 0; k < shape.size(); k++) shape[k].state = state[k];
}

// The end-to-end tests' case: a random tree of the given tips (lengths on
// [shortest, longest) to four decimals) and a character simulated on it
// from the seed, as a data file with nodes named by index.
inline std::string simulated_data_file(int tips, int n, const std::vector<double>& rates, double shortest,
                                       double longest, std::uint64_t seed, int root_state = -1) {
  BitDraws draws(seed);
  TreeShape shape = random_topology(tips, draws);
  draw_lengths(shape, shortest, longest, 4, draws);
  simulate_jumps(shape, n, rates, root_state, draws);
  return data_file_text(data_lines(shape, indexed_names(shape), {states_of(shape)}), 1, "%.4f");
}

}  // namespace test_support
