// Shapes as the program's own tree records and back, for the unit tests and
// the benchmarks (the end-to-end tests never include this: it needs the
// program's records).
#pragma once

#include <vector>

#include "records/tree.h"
#include "tests/support/random_tree.h"

namespace test_support {

// Makes tree the shape's records, fresh (no names, no fixed states), linked,
// the root last, with its post-order walk.
inline void load_shape(varnic::Tree& tree, const TreeShape& shape) {
  tree.nodes.assign(shape.size(), varnic::Node{});
  for (std::size_t k = 0; k < shape.size(); k++) {
    varnic::Node& node = tree.nodes[k];
    node.length = shape[k].length;
    node.state = shape[k].state;
    if (!is_tip(shape[k])) {
      node.child1 = &tree.nodes[static_cast<std::size_t>(shape[k].child1)];
      node.child2 = &tree.nodes[static_cast<std::size_t>(shape[k].child2)];
      node.child1->parent = &node;
      node.child2->parent = &node;
    }
  }
  tree.root = tree.nodes.empty() ? nullptr : &tree.nodes.back();
  varnic::WalkRecords(tree.root, tree.postorder);
}

// The tree's records as a shape, in record order.
inline TreeShape shape_of(const varnic::Tree& tree) {
  TreeShape shape;
  shape.reserve(tree.nodes.size());
  for (const varnic::Node& node : tree.nodes)
    shape.push_back({node.child1 ? tree.index(node.child1) : NONE, node.child2 ? tree.index(node.child2) : NONE,
                     node.length, node.state});
  return shape;
}

}  // namespace test_support
