// Fixed node states ("fossils"): the state a node is held in while the
// likelihood is computed (model/fossil.cpp).
#pragma once

#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Fixes node (an index into the tree's records) to state
// (0..num_states-1 of the shape), or releases it (state NO_FOSSIL); ends the
// run on an argument out of range, which callers check first.
void Fossil(Tree& tree, const ModelShape& shape, int node, int state);
void NoFossils(Tree& tree);

}  // namespace varnic
