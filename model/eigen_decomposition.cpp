// The decompositions of the eigen route: Meschach's of Q, and that of a Q
// with two or more absorbing states built from the rest.
#include "model/eigen_decomposition.h"

#include <cmath>
#include <utility>

#include "model/eigen_accuracy.h"
#include "model/meschach_adapter.h"

namespace varnic {

// The eigen route's decomposition of Q into w: false when it cannot be had
// or vec is singular.
bool eigen_decomposition(const StateMatrix& Q, int n, int shift, TransitionWorkspace& w) {
  if (!meschach_eigensystem(Q, n, shift, w.val, w.val_imag, w.vec, w.counts)) return false;
  refine_eigenvectors(Q, n, w);
  return meschach_inverse(w.vec, n, w.inv_vec, w.counts);
}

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
bool absorbing_decomposition(const StateMatrix& Q, int n, int shift, TransitionWorkspace& w) {
  int rest[MAX_STATES], absorbing[MAX_STATES];
  int m = 0, a = 0;
  for (int i = 0; i < n; i++) {
    bool none_out = true;
    for (int j = 0; j < n; j++) none_out = none_out && (i == j || Q[i][j] == 0.0);
    if (none_out)
      absorbing[a++] = i;
    else
      rest[m++] = i;
  }
  if (m == 0) return false;
  StateMatrix Qtt{};
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) Qtt[i][j] = Q[rest[i]][rest[j]];
  TransitionWorkspace part;
  if (m == 1) {
    part.val[0] = Qtt[0][0];
    part.val_imag[0] = 0.0;
    part.vec[0][0] = part.inv_vec[0][0] = 1.0;
  } else if (!eigen_decomposition(Qtt, m, shift, part)) {
    w.counts.library_error += part.counts.library_error;
    w.counts.schur_unconverged += part.counts.schur_unconverged;
    return false;
  }
  w.counts.tiny_eigenvalue += part.counts.tiny_eigenvalue;
  w.counts.split_block += part.counts.split_block;
  w.counts.library_error += part.counts.library_error;
  // Z by Gaussian elimination with partial pivoting on [Q_TT | -Q_TA].
  double g[MAX_STATES][2 * MAX_STATES];
  double largest = 0.0;
  for (int i = 0; i < m; i++) {
    for (int j = 0; j < m; j++) {
      g[i][j] = Qtt[i][j];
      largest = std::fmax(largest, std::fabs(Qtt[i][j]));
    }
    for (int b = 0; b < a; b++) g[i][m + b] = -Q[rest[i]][absorbing[b]];
  }
  for (int k = 0; k < m; k++) {
    int p = k;
    for (int i = k + 1; i < m; i++)
      if (std::fabs(g[i][k]) > std::fabs(g[p][k])) p = i;
    if (!(std::fabs(g[p][k]) > 1e-12 * largest)) return false;
    if (p != k)
      for (int j = 0; j < m + a; j++) std::swap(g[k][j], g[p][j]);
    for (int i = k + 1; i < m; i++) {
      const double f = g[i][k] / g[k][k];
      for (int j = k; j < m + a; j++) g[i][j] -= f * g[k][j];
    }
  }
  double Z[MAX_STATES][MAX_STATES];
  for (int b = 0; b < a; b++)
    for (int i = m - 1; i >= 0; i--) {
      double sum = g[i][m + b];
      for (int j = i + 1; j < m; j++) sum -= g[i][j] * Z[j][b];
      Z[i][b] = sum / g[i][i];
    }
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) w.vec[i][k] = w.inv_vec[k][i] = 0.0;
  for (int k = 0; k < m; k++) {
    w.val[k] = part.val[k];
    w.val_imag[k] = part.val_imag[k];
    for (int i = 0; i < m; i++) {
      w.vec[rest[i]][k] = part.vec[i][k];
      w.inv_vec[k][rest[i]] = part.inv_vec[k][i];
    }
    for (int b = 0; b < a; b++) {
      double sum = 0.0;
      for (int j = 0; j < m; j++) sum += part.inv_vec[k][j] * Z[j][b];
      w.inv_vec[k][absorbing[b]] = -sum;
    }
  }
  for (int b = 0; b < a; b++) {
    w.val[m + b] = 0.0;
    w.val_imag[m + b] = 0.0;
    for (int i = 0; i < m; i++) w.vec[rest[i]][m + b] = Z[i][b];
    w.vec[absorbing[b]][m + b] = 1.0;
    w.inv_vec[m + b][absorbing[b]] = 1.0;
  }
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++)
      if (!std::isfinite(w.vec[i][k]) || !std::isfinite(w.inv_vec[i][k])) return false;
  return true;
}

}  // namespace varnic
