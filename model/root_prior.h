// The prior on the root states ("root") as the likelihood, its gradient and
// every reconstruction weigh them: L = Σ_i w_i·U_i for the fixed weights w
// (flat: 1 each; equal: 1/n; given; stationary: the stationary distribution
// of Q), and L = Σ_i U_i² / Σ_j U_j for fitzjohn (w_i = U_i / Σ_j U_j), U the
// root's conditional likelihoods. Nothing here allocates.
#pragma once

#include "model/transition.h"
#include "records/settings.h"

namespace varnic {

// The stationary distribution π of the rate matrix Q (π·Q = 0, Σπ = 1) in
// pi. False when there is none unique: the states that the nonzero rates
// connect fall into more than one closed set (a rate of 0 makes two states
// absorbing, or cuts the states in two).
bool stationary_distribution(const StateMatrix& Q, int n, double* pi);

// Adds to dQ the derivative of Σ_i v_i·π_i (π the stationary distribution
// of Q) in the form the gradient reads: ∂/∂q_ab = dQ[a][b] - dQ[a][a].
void add_stationary_derivative(const StateMatrix& Q, int n, const double* pi, const double* v, StateMatrix& dQ);

// The weight w_i of every root state under the prior at Q, given the
// root's log conditional likelihoods logU (a value above 0 marks a state
// the root cannot be in; fitzjohn alone reads them). False when the prior
// has no value there (stationary without a unique distribution).
bool root_weights(const RootPrior& prior, const StateMatrix& Q, int n, const double* logU, double* w);

// The same weights from the root's conditional likelihoods U themselves
// (scaled by any factor; 0 for a state the root cannot be in).
bool root_weights_of(const RootPrior& prior, const StateMatrix& Q, int n, const double* U, double* w);

// log L of the root under the prior from logU as above, and the posterior
// probability of each root state (w_i·U_i / Σ_j w_j·U_j) when posterior is
// not null. False when there is none (no state possible, or no weight on a
// possible one, or no stationary distribution).
bool root_log_likelihood(const RootPrior& prior, const StateMatrix& Q, int n, const double* logU, double& log_like,
                         double* posterior);

// The root's outside vector o for the gradient's pass down under a prior
// other than flat, scaled so that Σ_i o_i·u_i = 1, from the root's scaled
// conditional likelihoods u; total = Σ_i w_i·u_i, the likelihood over the
// pass's scale; the fixed weights in weight (stationary's serve its
// derivative). Under fitzjohn, L = Σ U_i² / Σ U_j: the gradient
// (want_gradient) takes ∂ln L/∂U_k = (2·U_k - L)/(L·Σ U_j), which may be
// below 0; the marginal probabilities take the weights U_k / Σ U_j as they
// stand. False where there is no likelihood.
bool root_outside_vector(const RootPrior& prior, const StateMatrix& Q, int n, const double* u, bool want_gradient,
                         double& total, double* o, double* weight);

}  // namespace varnic
