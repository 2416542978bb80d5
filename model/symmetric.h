// The symmetric route's decomposition: for a rate matrix that satisfies
// detailed balance (π_i·q_ij = π_j·q_ji for some π > 0), which every
// equal-rates, symmetric and reversible model does, and every two-state
// model with both rates above 0, Q is similar to a symmetric matrix, whose
// eigenvectors are orthogonal however often an eigenvalue repeats. Worked
// by the cyclic Jacobi method in the program itself, without Meschach.
#pragma once

#include "model/transition_types.h"

namespace varnic {

// When Q (n × n) satisfies detailed balance to within rounding (every pair
// of states has both rates 0 or both above 0, and the π built along a
// spanning tree of each connected set of states balances every pair to
// 1e-12 relatively), sets w.val (w.val_imag 0), w.vec and w.inv_vec to
// Q = vec·Λ·inv_vec and returns true. Returns false, leaving those fields
// partly written, for any other Q: a negative rate, rates of one pair not
// both 0 or both positive, unbalanced rates, or a Jacobi iteration that
// does not converge.
bool symmetric_eigensystem(const StateMatrix& Q, int n, TransitionWorkspace& w);

}  // namespace varnic
