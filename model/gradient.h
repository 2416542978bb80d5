// The gradient of the negative log-likelihood with respect to every rate
// and the branch-length exponent "scale", in one pass up the tree (the
// pruning of Calc_Like12, in scaled probabilities) and one pass down (the
// outside vectors), linear in the tree; and the marginal probability of
// every state at every node that the two passes give besides.
//
// The outside vector of a node c, O_c(j) = ∂L/∂U_c(j) (U_c the conditional
// likelihoods below c), makes ∂L/∂P_c(i, j) = G(i)·U_c(j) for the branch
// above c, where G(i) = O_a(i)·[a may be in state i]·(P_s·U_s)(i): the
// ancestor a's outside vector, its fixed state if any, and the sibling s's
// sum. Then O_c = P_cᵀ·G, from the root (O = 1: each root state weighs 1)
// down.
// Summed over the branches, ∂L/∂q = Σ_c ⟨∂P_c/∂q, G·U_cᵀ⟩, and the
// derivative of P(t) = exp(Q·t) in the direction E (the Fréchet derivative)
// is, with Q = V·Λ·V⁻¹,
//   L(E) = V·((V⁻¹·E·V) ∘ F)·V⁻¹,  F_kl = (e^(λ_k·t) - e^(λ_l·t))/(λ_k - λ_l),
//   F_kk = t·e^(λ_k·t),
// so that ⟨L(E), C⟩ = ⟨E, V⁻ᵀ·(F ∘ (Vᵀ·C·V⁻ᵀ))·Vᵀ⟩: every branch adds
// F ∘ (g·uᵀ) with g = Vᵀ·G and u = V⁻¹·U_c, vectors of n, to one n × n sum,
// and one product at the end turns it into ∂L/∂Q. Complex pairs of
// eigenvalues are taken in complex arithmetic. On the series route (no
// eigenvectors) each branch adds instead the adjoint derivative
// L(Qᵀ, G·U_cᵀ), the top right block of exp([[Qᵀ, C], [0, Qᵀ]]·t).
#pragma once

#include <vector>

#include "model/transition.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// What one gradient evaluation writes: its own decomposition, and n values
// per node record for each of the passes (grown with the tree, kept between
// evaluations so that none allocates once the tree has been seen).
struct GradientWorkspace {
  TransitionWorkspace transition;
  std::vector<double> up;        // Ũ: conditional likelihoods of the states, scaled to a largest of 1
  std::vector<double> down;      // Ô: outside vectors, scaled so that Σ_j Ô(j)·Ũ(j) = 1
  std::vector<double> reach;     // M̃ = P(t)·Ũ: what each node's branch hands its ancestor
  std::vector<double> scale;     // σ: the factor Ũ of each internal node was divided by
  std::vector<double> basis;     // u = V⁻¹·Ũ, 2n per node (complex)
  std::vector<double> increase;  // exp(λ_k·t) - 1 of each node's branch, 2n per node (complex)
  std::vector<double> series_P;  // P(t) of each node's branch, n² per node (series route alone)
};

// Negative natural log-likelihood of the full parameter vector x on the
// tree (as Calc_Like12, to rounding), with gradient[k] = ∂(-lnL)/∂x_k for
// every rate k and, when the shape scales branch lengths, for "scale"
// (gradient[num_params - 1]; 0 when it does not). Fixed states are
// honoured as Calc_Like12 honours them. Returns PENALTY, with every
// gradient entry NaN, where there is no likelihood: a refused
// decomposition, a P(1.0) outside [0, 1], data impossible under the model.
// Leaves the tree's L as they were. Two evaluations with their own tree and
// workspace may run at once on two threads.
double Calc_Like12_gradient(Tree& tree, const ModelShape& shape, const double* x, double* gradient,
                            GradientWorkspace& w);

// The gradient over the search's free variables from the gradient over the
// full parameter vector: free[v] is the sum of full[k] over the counted
// parameters k on variable v (tied parameters share one), and fixed
// parameters add nothing. free has room for free_variable_count entries.
void free_variable_gradient(const ParamTable& table, const ModelShape& shape, const double* full, double* free);

// The marginal probability of every state at every internal node, given
// the data and the rates x (with the root states weighed by the shape's
// root prior, as the likelihood weighs them): posterior[n·k + i] for state i of node record
// k (the records of terminal nodes are left alone). A node with a fixed
// state has probability 1 there. Returns the negative log-likelihood, or
// PENALTY (posterior untouched) where there is none. posterior has room for
// n entries per node record.
double marginal_probabilities(Tree& tree, const ModelShape& shape, const double* x, double* posterior,
                              GradientWorkspace& w);

}  // namespace varnic
