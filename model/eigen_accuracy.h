// How exact a decomposition with eigenvectors is, and the refinement of
// Meschach's eigenvectors (model/eigen_accuracy.cpp).
#pragma once

#include "model/transition_types.h"

namespace varnic {

// How far the eigen route may be off, at most, in any entry of P(t): the
// budget that decides between the routes (see eigen_drift).
inline constexpr double EIGEN_BUDGET = 1e-13;
inline constexpr double UNIT_ROUNDOFF = 0x1p-53;

// The error bound of the routes with eigenvectors for the decomposition in
// w (vec, inv_vec, val, val_imag of Q, and w.uniform_rate): sets
// w.eigen_forming, eigen_inverse, eigen_drift and eigen_radius, and returns
// the longest branch the bound keeps within EIGEN_BUDGET (INFINITY when it
// never reaches it, 0 when the bound is not finite).
double eigen_reach_of(const StateMatrix& Q, int n, TransitionWorkspace& w);

// One more step of inverse iteration on each eigenvector of w.vec, kept
// where it lowers the residual.
void refine_eigenvectors(const StateMatrix& Q, int n, TransitionWorkspace& w);

}  // namespace varnic
