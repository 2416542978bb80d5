// Trees as plain shapes, and random ones. A shape is a list of nodes, the
// tips first and the root last (as the data-file reader leaves them); each
// node names its two descendants by index, or none for a tip. Nothing here
// knows the program: the end-to-end tests, which only run the built binary,
// use it as the unit tests and the benchmarks do.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

constexpr int NONE = -1;

struct ShapeNode {
  int child1 = NONE;  // NONE for a tip
  int child2 = NONE;
  double length = 0.0;  // of the branch to the ancestor
  int state = -1;       // observed state of a tip
};
using TreeShape = std::vector<ShapeNode>;

inline ShapeNode tip(int state, double length) { return {NONE, NONE, length, state}; }
inline ShapeNode inner(int child1, int child2, double length) { return {child1, child2, length, -1}; }

inline bool is_tip(const ShapeNode& node) { return node.child1 == NONE; }

inline int tip_count(const TreeShape& shape) {
  int tips = 0;
  for (const ShapeNode& node : shape) tips += is_tip(node);
  return tips;
}

// Each node's ancestor by index; NONE for the root.
inline std::vector<int> parents_of(const TreeShape& shape) {
  std::vector<int> parent(shape.size(), NONE);
  for (std::size_t k = 0; k < shape.size(); k++)
    if (!is_tip(shape[k])) parent[static_cast<std::size_t>(shape[k].child1)] =
        parent[static_cast<std::size_t>(shape[k].child2)] = static_cast<int>(k);
  return parent;
}

// How the two nodes of a join leave the list of nodes still to be joined.
enum class Joining {
  keep_order,  // taken out, the others keeping their order: quadratic, for small trees
  swap_last,   // the last one takes its place: linear, for trees of any size
};

// Joins the shape's nodes two at a time at random until one is left, the
// root: each join takes two of the nodes not yet joined, adds their
// ancestor, and gives it the length branch_length(shape, child1, child2)
// returns (which may draw, and may change the shape's lengths). The root's
// length is 0.
template <class Draws, class BranchLength>
void join_at_random(TreeShape& shape, Draws& draws, Joining joining, BranchLength branch_length) {
  std::vector<int> open;
  open.reserve(shape.size());
  for (std::size_t k = 0; k < shape.size(); k++) open.push_back(static_cast<int>(k));
  auto take = [&] {
    const int i = draws.below(static_cast<int>(open.size()));
    const int node = open[static_cast<std::size_t>(i)];
    if (joining == Joining::keep_order) {
      open.erase(open.begin() + i);
    } else {
      open[static_cast<std::size_t>(i)] = open.back();
      open.pop_back();
    }
    return node;
  };
  while (open.size() > 1) {
    const int c1 = take();
    const int c2 = take();
    const double length = branch_length(shape, c1, c2);
    shape.push_back(inner(c1, c2, length));
    open.push_back(static_cast<int>(shape.size()) - 1);
  }
  shape.back().length = 0.0;
}

// What random_tree draws, and in which order, besides the joins.
struct TreeRecipe {
  double shortest = 0.05;  // branch lengths uniform on [shortest, longest)
  double longest = 1.5;
  Joining joining = Joining::keep_order;
  // Each tip draws its state and its length; which comes first.
  bool state_before_length = false;
  // Chance that an internal branch has length 0 (a polytomy resolved into
  // binary splits); its coin is drawn at every join.
  double zero_internal = 0.0;
  // Where given, a coin drawn at every join (before the zero-length one,
  // even at chance 0) that gives the second child the first one's length.
  std::optional<double> equal_siblings;
};

// A random binary tree of the given tips, each in a state uniform on
// 0..states-1, joined as the recipe says; lengths are drawn as the nodes
// are made.
template <class Draws>
TreeShape random_tree(int tips, int states, Draws& draws, const TreeRecipe& recipe) {
  auto length = [&] { return recipe.shortest + (recipe.longest - recipe.shortest) * draws.unit(); };
  TreeShape shape;
  shape.reserve(2 * static_cast<std::size_t>(tips) - 1);
  for (int k = 0; k < tips; k++) {
    ShapeNode node;
    if (recipe.state_before_length) {
      node.state = draws.below(states);
      node.length = length();
    } else {
      node.length = length();
      node.state = draws.below(states);
    }
    shape.push_back(node);
  }
  join_at_random(shape, draws, recipe.joining, [&](TreeShape& s, int c1, int c2) {
    // A zero length is never copied: two zero-length siblings in different
    // states would make the whole tree impossible.
    if (recipe.equal_siblings && draws.unit() < *recipe.equal_siblings && s[c1].length > 0.0)
      s[c2].length = s[c1].length;
    return draws.unit() < recipe.zero_internal ? 0.0 : length();
  });
  return shape;
}

// A random binary tree of the given tips, its lengths not yet drawn and its
// tips in no state: the joins alone, with the nodes kept in order.
template <class Draws>
TreeShape random_topology(int tips, Draws& draws) {
  TreeShape shape(static_cast<std::size_t>(tips));
  join_at_random(shape, draws, Joining::keep_order, [](TreeShape&, int, int) { return 0.0; });
  return shape;
}

// Draws every branch length but the root's, node by node, uniform on
// [shortest, longest) and rounded to the given decimals as a data file
// writes them.
template <class Draws>
void draw_lengths(TreeShape& shape, double shortest, double longest, int decimals, Draws& draws) {
  for (std::size_t k = 0; k + 1 < shape.size(); k++) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, shortest + (longest - shortest) * draws.unit());
    shape[k].length = std::stod(text);
  }
}

}  // namespace test_support
