// Transition probabilities of the Markov model of character change: the rate
// matrix Q built from the full parameter vector, what P(t) needs of Q
// (PreCalc, once per likelihood evaluation: an eigen-decomposition, or the
// uniformisation rate for the series that needs none), P(t) = exp(Q·t) for
// any branch length (Calc_P) and the end of the decomposition (Calc_End).
//
// The decomposition is done by Meschach; nothing of Meschach shows here. Every
// matrix is a fixed MAX_STATES × MAX_STATES array of which the first n rows
// and columns are used (n, the number of states, given to build_rate_matrix
// and PreCalc), so that no evaluation allocates.
#pragma once

#include "model/transition_types.h"

namespace varnic {

// The n × n rate matrix: Q[i][j] = q_ij for i != j from the rates of x
// (row-major, diagonal skipped); Q[i][i] = -(sum of row i's rates, added in
// ascending position). x[n·(n - 1)] ("scale") is not read.
void build_rate_matrix(const double* x, int n, StateMatrix& Q);

// Prepares P(t) for Q (n × n), and keeps n in w for Calc_P. Returns 0 when
// Calc_P may follow and 1 when Q has no usable P(t): n outside
// 2..MAX_STATES or a non-finite entry. Every other Q of non-negative rates
// is usable: on the series route when its nonzero entries lie more than 20
// orders of magnitude apart, else on the symmetric route when it satisfies
// detailed balance, else on the eigen route when its eigenvector matrix is
// well conditioned (complex pairs included), else on the series route. A Q with a negative rate is
// refused when the eigen route cannot take it. Calc_End must follow either way. Safe to call from several
// threads at once with different workspaces (Meschach's part is taken one
// at a time).
int PreCalc(const StateMatrix& Q, int n, TransitionWorkspace& w);

// Overwrites P with P(t) = exp(Q·t) (w.n × w.n) and returns the row-sum
// deviation sqrt(sum_i (1 - sum_j P[i][j])^2). Requires a usable
// decomposition.
double Calc_P(StateMatrix& P, double t, TransitionWorkspace& w);

// Ends the decomposition (harmless when there is none).
void Calc_End(TransitionWorkspace& w);

}  // namespace varnic
