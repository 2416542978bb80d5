// The radius of every pie: each node gets the room its own neighbourhood
// leaves, so that a crowded pair of nodes near the tips does not shrink the
// pies of the deep nodes a reader looks at.
#pragma once

#include <vector>

#include "companions/plot/layout.h"

namespace companion::drawing {

// Every drawn internal node's radius (0 for the others), by node. A node
// with no other pie within reach gets `uncrowded`; a crowded one gets its
// share of the distance to its nearest neighbour, then as much more, up to
// `uncrowded`, as its neighbours leave it: no two pies overlap.
// `closest` is the share of the closest pair: the one radius all pies once
// had, which tip marks are still sized by.
std::vector<double> pie_radii(const Drawn& d, const Scene& scene, double uncrowded, double& closest);

// The pairs of pies of one radius that overlap (for a radius the user gave).
int overlapping_pairs(const Drawn& d, const Scene& scene, double radius);

}  // namespace companion::drawing
