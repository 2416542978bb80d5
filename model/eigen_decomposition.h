// The decompositions of the eigen route (model/eigen_decomposition.cpp).
#pragma once

#include "model/transition_types.h"

namespace varnic {

// The eigen route's decomposition of Q into w: false when it cannot be had
// or vec is singular. Q is decomposed divided by 2^shift (see schur_shift in
// model/transition.cpp).
bool eigen_decomposition(const StateMatrix& Q, int n, int shift, TransitionWorkspace& w);

// The eigen-decomposition of a Q with two or more absorbing states (rows
// of rates all 0), whose eigenvalue 0 is repeated, built from that of the
// rest. With the absorbing states A last and the others T first,
//   Q = [[Q_TT, Q_TA], [0, 0]],
// an eigenvector y of Q_TT (Q_TT·y = λ·y) gives [y; 0], and each absorbing
// state a gives the eigenvector [z_a; e_a] of 0 with Q_TT·z_a + Q_TA·e_a = 0:
//   vec = [[V_T, Z], [0, I]],  inv_vec = [[V_T⁻¹, -V_T⁻¹·Z], [0, I]],
// Z = -Q_TT⁻¹·Q_TA (the probabilities of ending in each absorbing state,
// negated). Meschach decomposes Q_TT alone, which has no repeated 0 (schur
// never returned on some six-state matrices with four absorbing states).
// False when Q_TT is singular (a closed set of states among T) or has no
// usable decomposition: the series then.
bool absorbing_decomposition(const StateMatrix& Q, int n, int shift, TransitionWorkspace& w);

}  // namespace varnic
