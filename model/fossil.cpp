/*
 * Fixes one node of a tree to a state, or releases every node, stopping the run on an out-of-range
 * state or node, and increments the tree's revision after each change.
 */
#include "model/fossil.h"

#include "records/fatal.h"

namespace varnic {

void Fossil(Tree& tree, const ModelShape& shape, int node, int state) {
  if (state < 0 || (state >= shape.num_states && state != NO_FOSSIL))
    abt("internal error, fossil state out of range");
  if (node < 0 || node >= tree.size()) abt("internal error, node to fossilize out of range");
  tree.nodes[node].fossil = state;
  tree.revision++;
}

void NoFossils(Tree& tree) {
  // Every record is released in one pass, followed by a single revision bump.
  for (Node& node : tree.nodes) node.fossil = NO_FOSSIL;
  tree.revision++;
}

}  // namespace varnic
