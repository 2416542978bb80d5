// The series route to P(t) = exp(Q·t), which needs no eigenvectors:
// uniformisation with scaling and squaring. It takes what the routes with
// eigenvectors cannot: defective and nearly defective matrices (repeated
// eigenvalues with too few eigenvectors), branches beyond their error
// bound, and entries of P(t) too small for that bound. Every term it adds is
// non-negative, so that every entry is accurate relatively.
#pragma once

#include "model/transition_types.h"

namespace varnic {

// Whether the series can take Q (n × n): every off-diagonal rate
// non-negative.
bool series_applies(const StateMatrix& Q, int n);

// Keeps Q in w.generator and its uniformisation rate (the largest total
// rate out of a state) in w.uniform_rate, for series_transition.
void prepare_series(const StateMatrix& Q, int n, TransitionWorkspace& w);

// Overwrites P with P(t) for the Q that prepare_series kept, and returns the
// row-sum deviation sqrt(sum_i (1 - sum_j P[i][j])^2). Needs a Q the series
// applies to and a finite t >= 0. An N other than 0 fixes the number of
// states at compile time (runtime_n is then not read), so that the loops
// unroll; every N does the same operations in the same order. Instantiated
// for N = 0 and 2..6.
template <int N>
double series_transition(StateMatrix& P, double t, int runtime_n, const TransitionWorkspace& w);

}  // namespace varnic
