// Expected numbers of changes and times in each state, given the data, on
// every branch: the exact expectations of stochastic character mapping
// (Minin and Suchard 2008) without drawing a map.
//
// For the branch above node c, of length t, below its ancestor a: with U_c
// the probabilities of the data below c given each state of c, and G the
// probabilities of everything else given each state of a (the outside
// vector of a times its other descendant's branch), the branch holds
//   D = ∫_0^t P(s)ᵀ·G·U_cᵀ·P(t - s)ᵀ ds,  i.e.  D_ij = Σ_ab G_a U_b ∫ P_ai(s) P_jb(t - s) ds,
// the top right block of exp([[Qᵀ, G·U_cᵀ], [0, Qᵀ]]·t) (Van Loan 1978).
// Divided by the likelihood Gᵀ·P(t)·U_c, D_ii is the expected time in
// state i on the branch and q_ij·D_ij the expected number of changes from
// i to j.
#pragma once

#include <vector>

#include "model/transition.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

struct BranchChanges {
  double length = 0.0;  // the branch's length as the model sees it (scaled)
  StateMatrix changes{};  // changes[i][j]: expected changes from i to j (diagonal 0)
  StateVector time{};     // expected time in each state; they add up to length
};

struct ExpectedChanges {
  bool found = false;  // false where the rates give no likelihood
  std::vector<BranchChanges> branch;  // by node record; the root's is all 0
  StateMatrix total_changes{};
  StateVector total_time{};
};

// At the full parameter vector x (rates, then "scale"), honouring fixed
// nodes and ambiguous tips.
ExpectedChanges expected_changes(const Tree& tree, const ModelShape& shape, const double* x, TransitionWorkspace& w);

// The expectations on one branch of length t >= 0 with rate matrix Q (n ×
// n, rates >= 0), given the weights g of the states at its ancestor's end
// and u of the states at its other end (each >= 0, not all 0): the time in
// each state (adding up to t) and the changes from i to j (diagonal 0).
// Exact at any finite rate × length, saturated branches included (a chain
// that forgets its start many times over on the branch), in a bounded
// number of steps. False where no path joins g to u (time and changes then
// unset).
bool branch_expectations(const StateMatrix& Q, int n, double t, const StateVector& g, const StateVector& u,
                         StateVector& time, StateMatrix& changes);

}  // namespace varnic
