// What the gradient takes on the series route, which has no eigenvectors:
// the derivative of P(t) = exp(Q·t) by uniformisation (model/gradient.cpp).
#pragma once

#include "model/transition_types.h"

namespace varnic {

// The top right block X of exp([[A, C], [0, A]]·t) for A = Qᵀ and C ≥ 0,
// added to dQ: the adjoint Fréchet derivative, ⟨∂P/∂Q in direction E, C⟩ =
// ⟨E, X⟩. By uniformisation, as the series takes P(t): with c the largest
// total rate out of a state, B = A + c·I ≥ 0, so [[B, C], [0, B]] ≥ 0 and its
// exponential is a sum of non-negative terms; the branch is cut into 2^s
// pieces of c·τ ≤ 1/2, and the block matrix squared s times. Powers of
// [[B, C], [0, B]] keep the form [[T, S], [0, T]]: T_k = T_(k-1)·Bτ/k and
// S_k = (T_(k-1)·Cτ + S_(k-1)·Bτ)/k; squaring [[P, X], [0, P]] gives
// [[P², P·X + X·P], [0, P²]].
void add_adjoint_derivative(const StateMatrix& Q, double c, int n, double t,
                            const double (&C)[MAX_STATES][MAX_STATES], StateMatrix& dQ);

}  // namespace varnic
