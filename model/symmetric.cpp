// The symmetric route's decomposition (see model/symmetric.h).
//
// With D = diag(π) and π_i·q_ij = π_j·q_ji, the matrix S = D^(1/2)·Q·D^(-1/2)
// has S_ij = sqrt(π_i/π_j)·q_ij = sqrt(q_ij·q_ji) off the diagonal (since
// π_i/π_j = q_ji/q_ij) and S_ii = q_ii: S is symmetric, and is built from
// the rates alone. Its eigen-decomposition S = U·Λ·Uᵀ has U orthogonal, so
//   Q = D^(-1/2)·U·Λ·Uᵀ·D^(1/2):  vec = D^(-1/2)·U,  inv_vec = Uᵀ·D^(1/2),
// and cond(vec) = sqrt(max π / min π) within each set of states that
// communicate, whatever the multiplicity of the eigenvalues: the equal-rates
// model, whose eigenvalue -n·q is repeated n - 1 times, has vec orthogonal.

#include "model/symmetric.h"

#include <cmath>

namespace varnic {

namespace {

// π_i·q_ij and π_j·q_ji may differ by this much, relatively, for Q to count
// as balanced: rounding of rates given as products s_ij·π_j and of π along
// a path of up to five pairs; the decomposition's residual, measured
// against Q itself, then bounds the error of every P(t) (eigen_reach_of).
constexpr double BALANCE_TOLERANCE = 1e-12;
constexpr int JACOBI_SWEEPS_MAX = 60;

// π for each set of states joined by nonzero rates, by a walk along the
// pairs: π_j = π_i·q_ij/q_ji for each state j first reached from i, the
// first state of each set taking 1; then each set's π divided by its
// largest, so that max π is 1 in every set. False when a pair has one rate
// 0 and the other not, or a rate is negative or not finite.
bool balancing_weights(const StateMatrix& Q, int n, double (&pi)[MAX_STATES]) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (i == j) continue;
      if (!(Q[i][j] >= 0.0) || !std::isfinite(Q[i][j])) return false;
      if ((Q[i][j] > 0.0) != (Q[j][i] > 0.0)) return false;
    }
  int set_of[MAX_STATES];
  for (int i = 0; i < n; i++) set_of[i] = -1;
  int queue[MAX_STATES];
  for (int start = 0; start < n; start++) {
    if (set_of[start] >= 0) continue;
    int head = 0, tail = 0;
    queue[tail++] = start;
    set_of[start] = start;
    pi[start] = 1.0;
    while (head < tail) {
      const int i = queue[head++];
      for (int j = 0; j < n; j++)
        if (j != i && set_of[j] < 0 && Q[i][j] > 0.0) {
          set_of[j] = start;
          pi[j] = pi[i] * (Q[i][j] / Q[j][i]);
          queue[tail++] = j;
        }
    }
    double largest = 0.0;
    for (int k = 0; k < tail; k++) largest = std::fmax(largest, pi[queue[k]]);
    if (!(largest > 0.0) || !std::isfinite(largest)) return false;
    for (int k = 0; k < tail; k++) pi[queue[k]] /= largest;
  }
  for (int i = 0; i < n; i++) {
    if (!(pi[i] > 0.0) || !std::isfinite(pi[i])) return false;
    for (int j = i + 1; j < n; j++) {
      const double forth = pi[i] * Q[i][j], back = pi[j] * Q[j][i];
      if (std::fabs(forth - back) > BALANCE_TOLERANCE * std::fmax(forth, back)) return false;
    }
  }
  return true;
}

// The cyclic Jacobi method on the symmetric n × n matrix a, which ends
// diagonal (the eigenvalues); u accumulates the rotations (its columns are
// the eigenvectors). Each rotation zeroes a[p][q] with the tangent of the
// smaller angle, t = sign(θ)/(|θ| + sqrt(θ² + 1)), θ = (a_qq - a_pp)/(2·a_pq),
// and updates the rest in the form a' = a ± s·(b + τ·a), τ = s/(1 + c),
// which keeps the rounding small. An entry too small to change either
// diagonal entry it sits between is set to 0 after the first sweeps.
// Returns false when the off-diagonal entries have not vanished after
// JACOBI_SWEEPS_MAX sweeps (quadratic convergence makes 6 to 10 the rule).
bool jacobi(double (&a)[MAX_STATES][MAX_STATES], int n, double (&u)[MAX_STATES][MAX_STATES]) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) u[i][j] = i == j ? 1.0 : 0.0;
  for (int sweep = 0; sweep < JACOBI_SWEEPS_MAX; sweep++) {
    double off = 0.0;
    for (int p = 0; p < n; p++)
      for (int q = p + 1; q < n; q++) off += std::fabs(a[p][q]);
    if (off == 0.0) return true;
    for (int p = 0; p < n; p++)
      for (int q = p + 1; q < n; q++) {
        const double apq = a[p][q];
        if (apq == 0.0) continue;
        const double g = 100.0 * std::fabs(apq);
        if (sweep > 3 && std::fabs(a[p][p]) + g == std::fabs(a[p][p]) &&
            std::fabs(a[q][q]) + g == std::fabs(a[q][q])) {
          a[p][q] = a[q][p] = 0.0;
          continue;
        }
        const double h = a[q][q] - a[p][p];
        double t;
        if (std::fabs(h) + g == std::fabs(h)) {
          t = apq / h;  // θ so large that t = 1/(2θ) to the last bit
        } else {
          const double theta = 0.5 * h / apq;
          t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
          if (theta < 0.0) t = -t;
        }
        const double c = 1.0 / std::sqrt(1.0 + t * t), s = t * c, tau = s / (1.0 + c);
        const double shift = t * apq;
        a[p][p] -= shift;
        a[q][q] += shift;
        a[p][q] = a[q][p] = 0.0;
        for (int r = 0; r < n; r++) {
          if (r == p || r == q) continue;
          const double arp = a[r][p], arq = a[r][q];
          a[r][p] = a[p][r] = arp - s * (arq + arp * tau);
          a[r][q] = a[q][r] = arq + s * (arp - arq * tau);
        }
        for (int r = 0; r < n; r++) {
          const double urp = u[r][p], urq = u[r][q];
          u[r][p] = urp - s * (urq + urp * tau);
          u[r][q] = urq + s * (urp - urq * tau);
        }
      }
  }
  return false;
}

}  // namespace

bool symmetric_eigensystem(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  double pi[MAX_STATES];
  if (!balancing_weights(Q, n, pi)) return false;
  // S, divided by a power of two near its largest entry when that lies far
  // from 1, so that no product in the rotations under- or overflows; the
  // division is exact, and the eigenvalues are scaled back.
  double largest = 0.0;
  for (int i = 0; i < n; i++) largest = std::fmax(largest, std::fabs(Q[i][i]));
  const int shift = largest > 0.0 && (largest < 1e-20 || largest > 1e20) ? std::ilogb(largest) : 0;
  double a[MAX_STATES][MAX_STATES], u[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      // sqrt of each rate apart: their product may underflow or overflow.
      const double s = i == j ? Q[i][i] : std::sqrt(Q[i][j]) * std::sqrt(Q[j][i]);
      a[i][j] = std::ldexp(s, -shift);
    }
  if (!jacobi(a, n, u)) return false;
  for (int k = 0; k < n; k++) {
    w.val[k] = std::ldexp(a[k][k], shift);
    w.val_imag[k] = 0.0;
  }
  for (int i = 0; i < n; i++) {
    const double root = std::sqrt(pi[i]);
    for (int k = 0; k < n; k++) {
      w.vec[i][k] = u[i][k] / root;
      w.inv_vec[k][i] = u[i][k] * root;
    }
  }
  for (int i = 0; i < n; i++) {
    if (!std::isfinite(w.val[i])) return false;
    for (int k = 0; k < n; k++)
      if (!std::isfinite(w.vec[i][k]) || !std::isfinite(w.inv_vec[i][k])) return false;
  }
  return true;
}

}  // namespace varnic
