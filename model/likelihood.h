// The likelihood of the tree: Calc_Like12 prunes from the leaves to the root
// in natural logarithms and returns the negative log-likelihood (or the
// penalty PENALTY for a parameter vector the model cannot use). Also AddLog.
// Fossil / NoFossils, which fix and release the state of nodes, are in
// model/fossil.h.
#pragma once

#include <vector>

#include "model/transition.h"
#include "records/tree.h"

namespace varnic {

constexpr double PENALTY = 10000000.0;

// How often an evaluation took a sum term by term: for the unit tests,
// which show that these paths are taken and agree.
struct TermwiseCounts {
  long nodes = 0;  // nodes with an entry of P(t) outside [0, 1] beyond rounding
  long sums = 0;   // single sums: a NaN among the L_j, or a shifted sum below 1e-150
};

// What the shifted sums need of one descendant: its admissible states'
// conditional likelihoods divided by the largest, and the log of that
// largest. Written by every internal node for its ancestor as soon as its L
// is known, so that the ancestor needs no exp.
struct alignas(64) Shifted {
  StateVector u;  // e^(L_j − shift); 0 for the states not admissible
  double shift;
  enum Kind {
    none,      // no admissible state: every sum is IMPOSSIBLE
    terminal,  // one admissible state, `state`, with L equal to `shift`
    shifted,   // u and shift as above
    termwise,  // a NaN among the admissible L_j: sums are taken term by term
  } kind;
  int state;
};

// Everything one evaluation writes besides the tree's L: the transition
// probabilities' workspace and the Shifted of every internal node (by index
// in the tree; grown with the tree, kept between evaluations so that none
// allocates). One per evaluation in progress.
struct LikelihoodWorkspace {
  TransitionWorkspace transition;
  std::vector<Shifted> shifted;
  TermwiseCounts termwise;
};

// Negative natural log-likelihood of the full parameter vector x (the
// shape's num_params entries) on the tree, which receives the L of the nodes
// the walk reaches. Two evaluations with their own tree and workspace may
// run at once on two threads.
double Calc_Like12(Tree& tree, const ModelShape& shape, const double* x, LikelihoodWorkspace& w);

// The same evaluation with every sum over a descendant's states taken term
// by term, one logarithm and one AddLog per term: slower, and kept as the
// yardstick that Calc_Like12's arrangement of the sums is checked against.
// Same result, same L in every record, same refusals.
double Calc_Like12_reference(Tree& tree, const ModelShape& shape, const double* x, LikelihoodWorkspace& w);

// Largest admissible total of the row-sum deviations of P(t) over the first
// `branches` branches of the walk: 1e-10 up to 1000 branches, then 1e-13 per
// branch, so that rounding on a large tree is not taken for an unsound
// decomposition. No single P(t) may deviate by more than 1e-10 either way.
double deviation_allowance(long branches);

// log(e^a + e^b) for two natural logarithms.
double AddLog(double a, double b);

}  // namespace varnic
