// The joint reconstruction: the one assignment of states to every internal
// node (and to every tip whose value is missing or a set) that makes the
// data most probable at given rates, by the dynamic programme of Pupko et
// al. (2000). Each root state weighs 1, as the likelihood weighs them, so
// the joint log-likelihood is log of the largest term of the sum that the
// likelihood adds up. Fixed nodes keep their state.
#pragma once

#include <vector>

#include "model/transition.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

struct JointReconstruction {
  bool found = false;        // false: no assignment has probability above 0, or no P(t)
  double log_likelihood = 0.0;  // ln of the largest joint probability
  std::vector<int> state;    // by node record; -1 for the tips with one observed state
};

// Over the full parameter vector x (rates, then "scale").
JointReconstruction joint_reconstruction(const Tree& tree, const ModelShape& shape, const double* x,
                                         TransitionWorkspace& w);

}  // namespace varnic
