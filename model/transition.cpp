// The transition probabilities: the rate matrix, the choice of route for
// P(t) and the routes with eigenvectors themselves.
//
// P(t) takes one of three routes (and two states a closed form of their
// own, two_state_transition). Two of them have eigenvectors, Q =
// vec·Λ·inv_vec, and compute
//   P(t) = I + vec·(exp(Λ·t) - I)·inv_vec,
// with exp(λ·t) - 1 by expm1: on a short branch the off-diagonal entries,
// about q_ij·t, are then sums of terms of their own size rather than
// differences of terms near 1, and keep their relative accuracy (a
// transition of probability 1e-6 is not lost in the rounding of 1). They
// are cheap, and differ in how the decomposition is found:
//  - symmetric: Q satisfies detailed balance (equal rates, symmetric and
//    reversible models, every two-state model with both rates above 0), so
//    it is similar to a symmetric matrix, whose eigenvectors the Jacobi
//    method gives orthogonal, repeated eigenvalues or not
//    (model/symmetric.h);
//  - eigen: any other Q whose eigenvectors are usable, complex pairs of
//    eigenvalues included (in a real basis, see meschach_eigensystem),
//    from Meschach's Schur decomposition; with two or more absorbing
//    states, of the other states alone (absorbing_decomposition).
// Either serves every branch within the error bound of eigen_reach_of. The
// series route (model/series.h) needs no eigenvectors: it takes defective
// and nearly defective matrices (repeated eigenvalues with too few
// eigenvectors), the branches beyond the bound and those with entries too
// small for it, and rates too far apart for Meschach's Schur decomposition
// (model/meschach_adapter.h). Only non-finite rates are refused.

#include "model/transition.h"

#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "model/meschach_adapter.h"
#include "model/series.h"
#include "model/symmetric.h"

namespace varnic {

void build_rate_matrix(const double* x, int n, StateMatrix& Q) {
  int o = 0;  // next off-diagonal rate
  int r = 0;  // first rate of row i
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) {
      if (j != i) {
        Q[i][j] = x[o++];
      } else {
        double sum = 0.0;
        for (int k = r; k < (n - 1) * (i + 1); k++) sum += x[k];
        Q[i][i] = -sum;
      }
    }
    r = (n - 1) * (i + 1);
  }
}

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Largest ratio of two nonzero entries of Q that PreCalc accepts, and the
// size beyond which Q is scaled by a power of two (see within_schur_range).
constexpr double RATE_SPAN = 1e20;
constexpr double SCALE_BEYOND = 1e20;

// How far the eigen route may be off, at most, in any entry of P(t): the
// budget that decides between the routes (see eigen_drift).
constexpr double EIGEN_BUDGET = 1e-13;
constexpr double UNIT_ROUNDOFF = 0x1p-53;

void fill(StateMatrix& m, double v) {
  for (StateVector& row : m) row.fill(v);
}

int refuse(TransitionWorkspace& w) {
  w.decomposition = Decomposition::singular;
  w.counts.rejected++;
  return 1;
}

int absorbing_states(const StateMatrix& Q, int n) {
  int count = 0;
  for (int i = 0; i < n; i++) {
    bool none_out = true;
    for (int j = 0; j < n; j++) none_out = none_out && (i == j || Q[i][j] == 0.0);
    count += none_out;
  }
  return count;
}

// w.reachable: the transitive closure of the nonzero rates (Warshall).
void find_reachable(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) w.reachable[i][j] = i == j || Q[i][j] != 0.0;
  for (int k = 0; k < n; k++)
    for (int i = 0; i < n; i++)
      if (w.reachable[i][k])
        for (int j = 0; j < n; j++) w.reachable[i][j] = w.reachable[i][j] || w.reachable[k][j];
  w.all_reachable = true;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) w.all_reachable = w.all_reachable && w.reachable[i][j];
}

// Falls back to the series when it applies, else refuses.
int series_or_refuse(int n, TransitionWorkspace& w) {
  if (!series_applies(w.generator, n)) return refuse(w);
  w.route = Route::series;
  w.eigen_reach = 0.0;
  w.series_ready = true;
  w.counts.series++;
  w.decomposition = Decomposition::usable;
  return 0;
}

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


// Whether Meschach's schur may be given Q: every entry finite and the
// nonzero ones at most RATE_SPAN apart. largest is set to the largest
// magnitude of an entry (infinity for a non-finite one).
//
// A non-finite rate has no usable decomposition; schur would only spread
// NaN through T. schur never returns on some matrices whose entries span
// too many orders of magnitude, nor on matrices of 3 or more states whose
// entries are all below about 1e-90. Spans of 1e36 and more hung it:
// "restrict q01 = 1e99" among rates of order 1, or one rate of 8e59 among
// rates all equal (4 or 5 states), the kind of matrix a user's
// restrictions make. Matrices whose nonzero entries lie more than 20
// orders of magnitude apart are not given to it (the nearest span seen to
// hang is 16 orders away): PreCalc sends them to the series. Matrices of very small or very large entries are
// decomposed divided by a power of two (see schur_shift).
bool within_schur_range(const StateMatrix& Q, int n, PreCalcCounts& counts, double& largest) {
  double smallest = INFINITY;
  largest = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (!std::isfinite(Q[i][j])) {
        counts.non_finite++;
        largest = INFINITY;
        return false;
      }
      const double size = std::fabs(Q[i][j]);
      largest = std::fmax(largest, size);
      if (size > 0.0) smallest = std::fmin(smallest, size);
    }
  return !(largest > smallest * RATE_SPAN);
}

// The power of two that Q is divided by for schur: none for matrices of
// ordinary size, else about the size of the largest entry. The division
// is exact, so the eigenvectors are those of Q and the eigenvalues are
// scaled back.
int schur_shift(double largest) {
  if (largest > 0.0 && (largest < 1.0 / SCALE_BEYOND || largest > SCALE_BEYOND)) return std::ilogb(largest);
  return 0;
}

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

// Takes the eigen route for the decomposition in w, or the series when the
// decomposition is too inexact for any branch and the series can stand in.
// The eigen route is kept even for short reach when the series cannot
// (a negative rate): the likelihood's checks judge the result.
int eigen_or_series(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  w.eigen_reach = eigen_reach_of(Q, n, w);
  w.series_ready = series_applies(Q, n);
  if (w.eigen_reach == 0.0 && w.series_ready) {
    w.counts.ill_conditioned++;
    return series_or_refuse(n, w);
  }
  w.pairs_present = false;
  for (int k = 0; k < n; k++) w.pairs_present = w.pairs_present || w.val_imag[k] != 0.0;
  if (w.pairs_present) w.counts.complex_pairs++;
  w.decomposition = Decomposition::usable;
  return 0;
}

}  // namespace

int PreCalc(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  w.counts.precalc++;
  fill(w.inv_vec, NaN);
  w.val_imag.fill(0.0);
  w.route = Route::eigen;
  w.decomposition = Decomposition::singular;
  // A model has two states at least; more than the arrays hold would have
  // Calc_P read past them.
  if (n < 2 || n > MAX_STATES) {
    w.n = 0;
    return refuse(w);
  }
  w.n = n;

  double largest;
  const bool schur_may = within_schur_range(Q, n, w.counts, largest);
  // Rates too far apart for schur (a tiny or huge fixed rate among free
  // ones) take the series, which needs no decomposition: a fixed value must
  // not bound the others.
  if (!schur_may && !std::isfinite(largest)) return refuse(w);
  prepare_series(Q, n, w);
  find_reachable(Q, n, w);
  if (!schur_may) return series_or_refuse(n, w);
  // A balanced Q has orthogonal eigenvectors behind it, repeated
  // eigenvalues or not: the symmetric route, unless its residual leaves no
  // branch within the budget (rates balanced only to the tolerance).
  if (w.try_symmetric && symmetric_eigensystem(Q, n, w)) {
    w.eigen_reach = eigen_reach_of(Q, n, w);
    if (w.eigen_reach > 0.0) {
      w.route = Route::symmetric;
      w.series_ready = series_applies(Q, n);
      w.pairs_present = false;
      w.counts.symmetric++;
      w.decomposition = Decomposition::usable;
      return 0;
    }
    fill(w.inv_vec, NaN);
    w.val_imag.fill(0.0);
  }
  // Two or more absorbing states (rows of rates all 0) make the eigenvalue 0
  // a repeated one, whose eigenvectors Meschach's do not give apart (and
  // schur never returned on some such matrices of six states, four
  // absorbing states among them, found by the survey): they are built
  // from the decomposition of the other states, and the series takes what
  // that cannot serve.
  if (absorbing_states(Q, n) >= 2) {
    if (!absorbing_decomposition(Q, n, schur_shift(largest), w)) return series_or_refuse(n, w);
    return eigen_or_series(Q, n, w);
  }
  // Whatever keeps the eigen route from a decomposition it can trust sends
  // the matrix to the series, which needs none.
  if (!eigen_decomposition(Q, n, schur_shift(largest), w)) return series_or_refuse(n, w);
  return eigen_or_series(Q, n, w);
}

namespace {

// An entry of P(t) is trusted from a route with eigenvectors when it is at
// least RELATIVE_REACH times the route's error bound for the branch, which
// makes it accurate to 1e-9 relatively: the log-likelihood takes the
// logarithm of such entries where the data call for them (a rare change
// along a short branch, a slow rate), and is then accurate to about 1e-9
// per branch. A smaller entry sends the branch to the series, which is
// accurate relatively in every entry (its terms never cancel). On a short
// branch the bound shrinks with t (the increments exp(t·λ) - 1 do), so
// that the entries of about q·t, and those of about (q·t)² that a rate of
// 0 leaves, are trusted from the eigenvectors on the branches of practice.
constexpr double RELATIVE_REACH = 1e9;

// The routes with eigenvectors work in local arrays, which P (an array
// like the workspace's) cannot alias, so that nothing is read again from
// memory after each entry written. An N other than 0 fixes n at compile
// time, so that the loops unroll; every N does the same operations in the
// same order.
using Square = double[MAX_STATES][MAX_STATES];

// M = vec·(exp(t·Λ) - I), and m = max_k |exp(t·λ_k) - 1|. A real eigenvalue scales its
// column by d = expm1(t·λ); expm1(z) of |z| below 2^-54 is z to the last
// bit, and every rate matrix has an eigenvalue 0 (or of the size of
// rounding), so this spares one call of every n. A complex pair a ± ib
// turns its columns u, v by the pair's rotation block less the identity
// (see meschach_eigensystem): with e = exp(a·t), c = e·cos(bt) - 1 and
// s = e·sin(bt), where, with h = bt/2, cos(bt) = 1 - 2·sin²h and
// sin(bt) = 2·sin h·cos h, so that c = expm1(a·t) - 2·e·sin²h has no
// cancellation on a short branch either. Sets w.E to exp(t·λ_k) (for a
// pair, e).
template <int N>
double eigen_increments(double t, int runtime_n, bool pairs, TransitionWorkspace& w, Square& M) {
  const int n = N ? N : runtime_n;
  double d[MAX_STATES];
  double m = 0.0;
  for (int k = 0; k < n; k++) {
    const double z = t * w.val[k];
    // Below z = -1/2, 1 - e^z is at least 0.39, and e^z - 1 loses at most
    // a factor 1/0.39 of e^z's accuracy: 3 rounding errors, and exp costs
    // less than expm1.
    d[k] = z < -0.5 ? std::exp(z) - 1.0 : std::fabs(z) < 0x1p-54 ? z : std::expm1(z);
    w.E[k] = 1.0 + d[k];
  }
  // (Comparisons rather than std::fmax, which is a call to the library.)
  if (!pairs) {
    for (int k = 0; k < n; k++) {
      const double size = std::fabs(d[k]);
      m = size > m ? size : m;
    }
    for (int i = 0; i < n; i++)
      for (int k = 0; k < n; k++) M[i][k] = w.vec[i][k] * d[k];
    return m;
  }
  for (int k = 0; k < n; k++) {
    if (w.val_imag[k] == 0.0) {
      const double size = std::fabs(d[k]);
      m = size > m ? size : m;
      for (int i = 0; i < n; i++) M[i][k] = w.vec[i][k] * d[k];
      continue;
    }
    const double half = 0.5 * t * w.val_imag[k];
    const double sh = std::sin(half), ch = std::cos(half);
    const double e = 1.0 + d[k];
    const double c = d[k] - 2.0 * e * sh * sh, s = 2.0 * e * sh * ch;
    const double size = std::sqrt(c * c + s * s);
    m = size > m ? size : m;
    for (int i = 0; i < n; i++) {
      M[i][k] = w.vec[i][k] * c - w.vec[i][k + 1] * s;
      M[i][k + 1] = w.vec[i][k] * s + w.vec[i][k + 1] * c;
    }
    k++;
  }
  return m;
}

// P(t) = I + M·inv_vec and its row-sum deviation. The entries that no
// path of nonzero rates leads to are exactly 0. trusted is set false when
// an entry is below RELATIVE_REACH times the route's error bound for it
// (see eigen_reach_of; the diagonal carries the rounding of the identity
// besides) or the bound exceeds EIGEN_BUDGET. A negative t, which no branch
// has, is given the plain product vec·exp(t·Λ)·inv_vec, whose rounding of
// terms far above 1 shows in the row sums, so that the likelihood's checks
// refuse it.
template <int N>
double eigen_transition(StateMatrix& P, double t, int runtime_n, bool pairs, bool& trusted, TransitionWorkspace& w) {
  const int n = N ? N : runtime_n;
  Square M, R;
  const double m = eigen_increments<N>(t, n, pairs, w, M);
  const bool plain = t < 0.0;
  if (plain)
    for (int i = 0; i < n; i++)
      for (int k = 0; k < n; k++) M[i][k] += w.vec[i][k];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double p = 0.0;
      for (int k = 0; k < n; k++) p += M[i][k] * w.inv_vec[k][j];
      R[i][j] = p;
    }
  if (!plain)
    for (int i = 0; i < n; i++) R[i][i] += 1.0;
  if (!w.all_reachable)
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        if (!w.reachable[i][j]) R[i][j] = 0.0;
  const double ct = w.uniform_rate * t;
  const double bound = w.eigen_forming * m + w.eigen_inverse * (ct < 1.0 ? ct : 1.0) + t * w.eigen_drift;
  // An entry of 0 that no path leads to is exact, and passes as 0 ≥ 0.
  const double floor = RELATIVE_REACH * bound;
  const double diagonal_floor = RELATIVE_REACH * (bound + UNIT_ROUNDOFF);
  // A trusted entry is at least its floor, so not below 0; one that
  // rounding carried above 1 (by no more than the budget) is 1.
  bool low = false, high = false;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double deficit = 1.0;
    for (int j = 0; j < n; j++) {
      double p = R[i][j];
      if (p > 1.0 && p <= 1.0 + EIGEN_BUDGET && !plain) p = 1.0;
      high = high || p > 1.0;
      low = low || p < (i == j ? diagonal_floor : (w.all_reachable || w.reachable[i][j]) ? floor : 0.0);
      P[i][j] = p;
      deficit -= p;
    }
    sum += deficit * deficit;
  }
  trusted = !low && bound <= EIGEN_BUDGET;
  w.within_unit = trusted && !high && !plain;
  return std::sqrt(sum);
}

// Two states, q01 = a and q10 = b, s = a + b: Q² = -s·Q, so
//   P(t) = I + Q·(1 - e^(-s·t))/s = I - Q·expm1(-s·t)/s,
// each off-diagonal entry a share of the rates, a/s or b/s, times
// -expm1(-s·t) (accurate relatively, however short the branch) and each
// diagonal entry 1 minus it, so that the rows sum to 1 to the rounding of
// one subtraction. s is taken as twice h = a/2 + b/2, which is finite for
// any two finite rates.
double two_state_transition(StateMatrix& P, double t, const TransitionWorkspace& w) {
  if (w.two_state_rate > 0.0) {
    const double moved = -std::expm1(-w.two_state_rate * t);
    P[0][1] = w.two_state_share01 * moved;
    P[1][0] = w.two_state_share10 * moved;
  } else {
    P[0][1] = P[1][0] = 0.0;
  }
  P[0][0] = 1.0 - P[0][1];
  P[1][1] = 1.0 - P[1][0];
  const double d0 = 1.0 - P[0][0] - P[0][1], d1 = 1.0 - P[1][0] - P[1][1];
  return std::sqrt(d0 * d0 + d1 * d1);
}


// P(t) by the route that serves this branch: the closed form of two
// states, the matrix's own route, or the series where the eigenvectors'
// bound or its smallest entry falls short.
template <int N>
double transition_matrix(StateMatrix& P, double t, int runtime_n, TransitionWorkspace& w) {
  // No time, no change: exactly, on either route (resolved polytomies give
  // many branches of length 0).
  if (t == 0.0) {
    const int n = N ? N : runtime_n;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) P[i][j] = i == j ? 1.0 : 0.0;
    if (w.route != Route::series)
      for (int k = 0; k < n; k++) w.E[k] = 1.0;
    w.within_unit = true;
    return 0.0;
  }
  if ((N == 2 || runtime_n == 2) && w.series_ready && t > 0.0 && t <= INFINITY) {
    // Each entry a share of the rates (at most 1) times 1 - e^(-s·t), or 1
    // minus that: within [0, 1].
    w.within_unit = true;
    return two_state_transition(P, t, w);
  }
  // A branch beyond the eigenvectors' reach takes the series, when the
  // series can take the matrix.
  w.within_unit = false;
  if (w.route == Route::series || (t > w.eigen_reach && w.series_ready && t <= INFINITY)) {
    w.counts.series_calc_p++;
    // A branch length the series cannot take (negative or not finite)
    // yields NaN, which every check of the likelihood refuses.
    if (!(t >= 0.0) || !std::isfinite(t)) {
      fill(P, NaN);
      return NaN;
    }
    return series_transition<N>(P, t, runtime_n, w);
  }
  bool trusted;
  const double deviation = eigen_transition<N>(P, t, runtime_n, w.pairs_present, trusted, w);
  // Only a true branch length has a P(t) to be refined.
  if (!trusted && w.series_ready && t >= 0.0) {
    w.counts.series_calc_p++;
    w.within_unit = false;
    return series_transition<N>(P, t, runtime_n, w);
  }
  return deviation;
}

}  // namespace

double Calc_P(StateMatrix& P, double t, TransitionWorkspace& w) {
  w.counts.calc_p++;
  // Each number of states in use has loops of its own length.
  switch (w.n) {
    case 2: return transition_matrix<2>(P, t, 2, w);
    case 3: return transition_matrix<3>(P, t, 3, w);
    case 4: return transition_matrix<4>(P, t, 4, w);
    case 5: return transition_matrix<5>(P, t, 5, w);
    case 6: return transition_matrix<6>(P, t, 6, w);
    default: return transition_matrix<0>(P, t, w.n, w);
  }
}

void Calc_End(TransitionWorkspace& w) {
  // A stray Calc_P after the end yields NaN, which every check of the
  // likelihood refuses, rather than the previous model's P(t).
  w.decomposition = Decomposition::none;
  w.route = Route::eigen;
  w.val.fill(NaN);
  w.val_imag.fill(0.0);
  fill(w.vec, NaN);
  fill(w.inv_vec, NaN);
  fill(w.generator, NaN);
  w.uniform_rate = NaN;
  w.two_state_share01 = w.two_state_share10 = w.two_state_rate = NaN;
  w.pairs_present = false;
  w.eigen_forming = 0.0;
  w.eigen_inverse = 0.0;
  w.eigen_drift = 0.0;
  w.eigen_radius = 0.0;
  w.eigen_reach = 0.0;
  w.series_ready = false;
  // w.n stays, so that a stray Calc_P reads these NaN rather than nothing.
}

}  // namespace varnic
