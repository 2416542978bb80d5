// How exact a decomposition with eigenvectors is: its error bound for the
// entries of P(t) and the longest branch it serves (eigen_reach_of), and
// one more step of inverse iteration on Meschach's eigenvectors
// (refine_eigenvectors).
#include "model/eigen_accuracy.h"

#include <cmath>
#include <complex>
#include <utility>

namespace varnic {

namespace {

double infinity_norm(const StateMatrix& m, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; i++) {
    double row = 0.0;
    for (int k = 0; k < n; k++) row += std::fabs(m[i][k]);
    norm = std::fmax(norm, row);
  }
  return norm;
}

// ||Q·vec - vec·Λ||_∞, Λ with the 2×2 block of each complex pair, in long
// double so that the rounding of the check does not hide the residual.
double eigen_residual(const StateMatrix& Q, int n, const TransitionWorkspace& w) {
  double norm = 0.0;
  for (int i = 0; i < n; i++) {
    double row = 0.0;
    for (int k = 0; k < n; k++) {
      long double r = 0.0L;
      for (int m = 0; m < n; m++) r += static_cast<long double>(Q[i][m]) * w.vec[m][k];
      if (w.val_imag[k] == 0.0) {
        r -= static_cast<long double>(w.vec[i][k]) * w.val[k];
      } else if (k + 1 < n && w.val_imag[k + 1] == -w.val_imag[k]) {  // u of u ± iv
        r -= static_cast<long double>(w.vec[i][k]) * w.val[k] - static_cast<long double>(w.vec[i][k + 1]) * w.val_imag[k];
      } else {  // v, the pair's second column
        r -= static_cast<long double>(w.vec[i][k - 1]) * w.val_imag[k - 1] + static_cast<long double>(w.vec[i][k]) * w.val[k];
      }
      row += static_cast<double>(std::fabs(r));
    }
    norm = std::fmax(norm, row);
  }
  return norm;
}

}  // namespace

// The error bound of the routes with eigenvectors, and the longest branch
// it keeps within EIGEN_BUDGET. The factors are exact for a nearby matrix:
// vec·Λ·vec⁻¹ = Q + F with F = R·vec⁻¹, R the residual above; and Q itself
// misses the rate matrix of the model by the rounding of its diagonal
// sums, at most n·u·c (c the largest total rate out of a state). Call D
// the sum of the two. Over a branch of length t, exp((Q + D)·t) - exp(Q·t)
// is the integral over s in (0, t) of exp(Q·(t - s))·D·exp((Q + D)·s); in
// the ∞-norm, which bounds every entry, the first factor is a stochastic
// matrix (norm 1) and the last is the computed P(s), of norm 1 plus its
// own error, so the error is at most t·||D||·(1 + error): t·||D|| to first
// order (eigen_drift). Forming vec·(e - 1)·inv_vec, e_k = exp(t·λ_k), adds
// the rounding of its sums, at most 2·n·u·m·max_ij (|vec|·|inv_vec|)_ij
// with m = max_k |e_k - 1| (eigen_forming is the factor of m); and inv_vec
// misses vec⁻¹ by vec⁻¹·Δ, Δ = vec·inv_vec - I, which turns
// vec·(e - 1)·vec⁻¹ = P̃ - I (P̃ the exact P(t) of the nearby matrix) into
// (P̃ - I)·(I + Δ): an error of at most ||P̃ - I||·||Δ|| ≤ 2·min(1, c·t)·||Δ||
// (eigen_inverse is 2·||Δ||). The identity adds u to the diagonal alone.
// Since Re λ_k ≤ 0, |e_k - 1| = |∫ λ_k·t·e^(s·λ_k·t) ds| ≤ |λ_k|·t, and is
// at most 1 for a real λ_k and 2 for a complex one: the bound
// eigen_forming·min(m_max, eigen_radius·t) + eigen_inverse·min(1, c·t)
// + eigen_drift·t grows with t, and the branch at which it reaches
// EIGEN_BUDGET is returned (INFINITY when it never does).
double eigen_reach_of(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  const double inverse_norm = infinity_norm(w.inv_vec, n);
  double inverse_error = 0.0;  // ||vec·inv_vec - I||_∞, in long double
  double condition = 0.0;      // max_ij (|vec|·|inv_vec|)_ij
  for (int i = 0; i < n; i++) {
    double row = 0.0;
    for (int j = 0; j < n; j++) {
      long double r = i == j ? -1.0L : 0.0L;
      double size = 0.0;
      for (int k = 0; k < n; k++) {
        r += static_cast<long double>(w.vec[i][k]) * w.inv_vec[k][j];
        size += std::fabs(w.vec[i][k]) * std::fabs(w.inv_vec[k][j]);
      }
      row += static_cast<double>(std::fabs(r));
      condition = std::fmax(condition, size);
    }
    inverse_error = std::fmax(inverse_error, row);
  }
  bool pairs = false;
  w.eigen_radius = 0.0;
  for (int k = 0; k < n; k++) {
    w.eigen_radius = std::fmax(w.eigen_radius, std::hypot(w.val[k], w.val_imag[k]));
    pairs = pairs || w.val_imag[k] != 0.0;
  }
  w.eigen_forming = 2.0 * n * UNIT_ROUNDOFF * condition;
  w.eigen_inverse = 2.0 * inverse_error;
  w.eigen_drift = eigen_residual(Q, n, w) * inverse_norm + n * UNIT_ROUNDOFF * w.uniform_rate;
  if (!std::isfinite(w.eigen_forming) || !std::isfinite(w.eigen_inverse) || !std::isfinite(w.eigen_drift) ||
      !std::isfinite(w.eigen_radius))
    return 0.0;
  const double m_max = pairs ? 2.0 : 1.0;
  const double c = w.uniform_rate;
  auto bound = [&](double t) {
    return w.eigen_forming * std::fmin(m_max, w.eigen_radius * t) + w.eigen_inverse * std::fmin(1.0, c * t) +
           w.eigen_drift * t;
  };
  if (!(w.eigen_drift > 0.0) && w.eigen_forming * m_max + w.eigen_inverse <= EIGEN_BUDGET) return INFINITY;
  // The bound is increasing and concave in t: bisection between a length
  // within the budget and one beyond it.
  double within = 0.0, beyond = 1.0;
  while (bound(beyond) <= EIGEN_BUDGET) {
    within = beyond;
    beyond *= 2.0;
    if (!(beyond < 1e300)) return INFINITY;
  }
  for (int step = 0; step < 64; step++) {
    const double middle = 0.5 * (within + beyond);
    (bound(middle) <= EIGEN_BUDGET ? within : beyond) = middle;
  }
  return within;
}

namespace {

// ||Q·x - λ·x||_∞ / ||x||_∞ for the eigenpair (λ, x), complex in general.
double pair_residual(const StateMatrix& Q, int n, std::complex<double> lambda,
                     const std::complex<double>* x) {
  double residual = 0.0, size = 0.0;
  for (int i = 0; i < n; i++) {
    std::complex<long double> r = 0.0L;
    for (int m = 0; m < n; m++) r += static_cast<long double>(Q[i][m]) * std::complex<long double>(x[m]);
    r -= std::complex<long double>(lambda) * std::complex<long double>(x[i]);
    residual = std::fmax(residual, static_cast<double>(std::abs(r)));
    size = std::fmax(size, std::abs(x[i]));
  }
  return residual / size;
}

// One step of inverse iteration, x = (Q - λ·I)^-1 · v, by Gaussian
// elimination with partial pivoting in complex arithmetic; a zero pivot
// (λ exact to the last bit) is replaced by the rounding of Q's entries.
// Returns false when x is not finite.
bool inverse_iteration(const StateMatrix& Q, int n, std::complex<double> lambda,
                       const std::complex<double>* v, std::complex<double>* x) {
  using C = std::complex<double>;
  C a[MAX_STATES][MAX_STATES + 1];
  double scale = 0.0;
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      a[i][j] = Q[i][j];
      scale = std::fmax(scale, std::fabs(Q[i][j]));
    }
    a[i][i] -= lambda;
    a[i][n] = v[i];
  }
  const double tiny = std::fmax(scale, std::abs(lambda)) * UNIT_ROUNDOFF;
  for (int k = 0; k < n; k++) {
    int p = k;
    for (int i = k + 1; i < n; i++)
      if (std::abs(a[i][k]) > std::abs(a[p][k])) p = i;
    if (p != k)
      for (int j = k; j <= n; j++) std::swap(a[k][j], a[p][j]);
    if (std::abs(a[k][k]) == 0.0) a[k][k] = tiny > 0.0 ? tiny : UNIT_ROUNDOFF;
    for (int i = k + 1; i < n; i++) {
      const C f = a[i][k] / a[k][k];
      for (int j = k; j <= n; j++) a[i][j] -= f * a[k][j];
    }
  }
  for (int i = n - 1; i >= 0; i--) {
    C sum = a[i][n];
    for (int j = i + 1; j < n; j++) sum -= a[i][j] * x[j];
    x[i] = sum / a[i][i];
  }
  double size = 0.0;
  for (int i = 0; i < n; i++) {
    if (!std::isfinite(x[i].real()) || !std::isfinite(x[i].imag())) return false;
    size = std::fmax(size, std::abs(x[i]));
  }
  if (!(size > 0.0)) return false;
  for (int i = 0; i < n; i++) x[i] /= size;
  return true;
}

}  // namespace

// schur_vecs finds each eigenvector by one step of inverse iteration from
// an arbitrary vector, which leaves residuals of about 1e-14 relative to Q:
// enough for P(t) on short branches, but the eigen route's error grows
// with the residual times the branch length (see eigen_reach_of). One more
// step from that eigenvector brings the residual to the rounding of the
// eigenvalue itself. The refined vector is kept only where its residual is
// smaller: for a repeated eigenvalue inverse iteration may turn vectors of
// one eigenspace towards each other, and the old ones are then better.
void refine_eigenvectors(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  using C = std::complex<double>;
  for (int k = 0; k < n; k++) {
    const bool pair = w.val_imag[k] != 0.0;
    const C lambda(w.val[k], w.val_imag[k]);
    C v[MAX_STATES], x[MAX_STATES];
    for (int i = 0; i < n; i++) v[i] = pair ? C(w.vec[i][k], w.vec[i][k + 1]) : C(w.vec[i][k], 0.0);
    if (inverse_iteration(Q, n, lambda, v, x) &&
        pair_residual(Q, n, lambda, x) < pair_residual(Q, n, lambda, v)) {
      if (pair) {
        for (int i = 0; i < n; i++) {
          w.vec[i][k] = x[i].real();
          w.vec[i][k + 1] = x[i].imag();
        }
      } else {
        // A real eigenvalue's solve stays real.
        for (int i = 0; i < n; i++) w.vec[i][k] = x[i].real();
      }
    }
    if (pair) k++;
  }
}

}  // namespace varnic
