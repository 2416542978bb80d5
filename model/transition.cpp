// The transition probabilities: the rate matrix, the choice of route for
// P(t) and the eigen route itself.
//
// P(t) takes one of two routes. The eigen route, vec·exp(Λ·t)·inv_vec, is
// cheap, and serves every Q whose eigenvectors are well conditioned,
// complex pairs of eigenvalues included (in a real basis, see
// meschach_eigensystem), on every branch within the error bound of
// eigen_reach_of. The series route (model/series.h) needs no eigenvectors:
// it takes defective and ill-conditioned matrices, which repeated
// eigenvalues and absorbing states make, and the branches beyond the eigen
// route's bound. Only non-finite rates and rates too far apart for
// Meschach's Schur decomposition (model/meschach_adapter.h) are refused.

#include "model/transition.h"

#include <cmath>
#include <complex>
#include <limits>
#include <utility>

#include "model/meschach_adapter.h"
#include "model/series.h"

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

// The eigen route's error bound, and the longest branch it keeps within
// EIGEN_BUDGET. Its factors are exact for a nearby matrix:
// vec·Λ·inv_vec = Q + F with F = R·inv_vec, R the residual above; and Q
// itself misses the rate matrix of the model by the rounding of its
// diagonal sums, at most n·u·c (c the largest total rate out of a state).
// Call D the sum of the two. Over a branch of length t,
// exp((Q + D)·t) - exp(Q·t) is the integral over s in (0, t) of
// exp(Q·(t - s))·D·exp((Q + D)·s); in the ∞-norm, which bounds every entry,
// the first factor is a stochastic matrix (norm 1) and the last is the
// computed P(s), of norm 1 plus its own error, so the error is at most
// t·||D||·(1 + error): t·||D|| to first order. Forming vec·e·inv_vec from
// the factors adds about 2·n·u·κ, κ = ||vec||·||inv_vec|| (no |e_k| exceeds
// 1). Sets eigen_forming and eigen_drift, so that the bound for a branch
// of length t is eigen_forming + t·eigen_drift, and returns the length at
// which that bound reaches EIGEN_BUDGET.
double eigen_reach_of(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  const double inverse_norm = infinity_norm(w.inv_vec, n);
  const double kappa = infinity_norm(w.vec, n) * inverse_norm;
  w.eigen_forming = 2.0 * n * UNIT_ROUNDOFF * kappa;
  w.eigen_drift = eigen_residual(Q, n, w) * inverse_norm + n * UNIT_ROUNDOFF * w.uniform_rate;
  if (!(w.eigen_forming < EIGEN_BUDGET) || !std::isfinite(w.eigen_drift)) return 0.0;
  if (!(w.eigen_drift > 0.0)) return INFINITY;
  return (EIGEN_BUDGET - w.eigen_forming) / w.eigen_drift;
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
// magnitude of an entry.
//
// A non-finite rate has no usable decomposition; schur would only spread
// NaN through T. schur never returns on some matrices whose entries span
// too many orders of magnitude, nor on matrices of 3 or more states whose
// entries are all below about 1e-90. Spans of 1e36 and more hung it:
// "restrict q01 = 1e99" among rates of order 1, or one rate of 8e59 among
// rates all equal (4 or 5 states), the kind of matrix a user's
// restrictions make. Matrices whose nonzero entries lie more than 20
// orders of magnitude apart are refused: the smaller rates are then far
// below the rounding of the larger ones (they no longer change the
// diagonal), so no usable model is lost, and the nearest span seen to hang
// is 16 orders away. Matrices of very small or very large entries are
// decomposed divided by a power of two (see schur_shift).
bool within_schur_range(const StateMatrix& Q, int n, PreCalcCounts& counts, double& largest) {
  double smallest = INFINITY;
  largest = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (!std::isfinite(Q[i][j])) {
        counts.non_finite++;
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
  if (!within_schur_range(Q, n, w.counts, largest)) return refuse(w);
  prepare_series(Q, n, w);
  // Two or more absorbing states (rows of rates all 0) make the eigenvalue 0
  // a repeated one, which the eigen route serves badly at best, and schur
  // never returned on some such matrices of six states (four absorbing
  // states among them, found by the survey): the series takes them all.
  if (absorbing_states(Q, n) >= 2) return series_or_refuse(n, w);
  // Whatever keeps the eigen route from a decomposition it can trust sends
  // the matrix to the series, which needs none.
  if (!eigen_decomposition(Q, n, schur_shift(largest), w)) return series_or_refuse(n, w);
  return eigen_or_series(Q, n, w);
}

namespace {

// The eigen route works in local arrays, which P (an array like the
// workspace's) cannot alias, so that nothing is read again from memory
// after each entry written. An N other than 0 fixes n at compile time, so
// that the loops unroll; every N does the same operations in the same
// order.
using Square = double[MAX_STATES][MAX_STATES];

// e[k] = exp(t·val[k]). exp(z) of |z| below 2^-54 rounds to 1 + z; every
// rate matrix has an eigenvalue 0 (or of the size of rounding), so this
// spares one exp of every n.
template <int N>
void eigen_exponentials(double t, int runtime_n, const TransitionWorkspace& w, double (&e)[MAX_STATES]) {
  const int n = N ? N : runtime_n;
  for (int k = 0; k < n; k++) {
    const double z = t * w.val[k];
    e[k] = std::fabs(z) < 0x1p-54 ? 1.0 + z : std::exp(z);
  }
}

// M = vec·exp(t·Λ): each column scaled by its exponential, and the columns
// u, v of a complex pair turned by the pair's rotation block (see
// meschach_eigensystem) in place of two exponentials.
template <int N>
void evolved_eigenvectors(double t, int runtime_n, bool pairs, const double (&e)[MAX_STATES],
                          const TransitionWorkspace& w, Square& M) {
  const int n = N ? N : runtime_n;
  if (!pairs) {
    for (int i = 0; i < n; i++)
      for (int k = 0; k < n; k++) M[i][k] = w.vec[i][k] * e[k];
    return;
  }
  for (int k = 0; k < n; k++) {
    if (w.val_imag[k] == 0.0) {
      for (int i = 0; i < n; i++) M[i][k] = w.vec[i][k] * e[k];
      continue;
    }
    const double angle = t * w.val_imag[k];
    const double c = e[k] * std::cos(angle), s = e[k] * std::sin(angle);
    for (int i = 0; i < n; i++) {
      M[i][k] = w.vec[i][k] * c - w.vec[i][k + 1] * s;
      M[i][k + 1] = w.vec[i][k] * s + w.vec[i][k + 1] * c;
    }
    k++;
  }
}

// P(t) = M·inv_vec and its row-sum deviation; smallest is set to the
// smallest entry of P(t), and w.E to the exponentials.
template <int N>
double eigen_transition(StateMatrix& P, double t, int runtime_n, bool pairs, double& smallest,
                        TransitionWorkspace& w) {
  const int n = N ? N : runtime_n;
  double e[MAX_STATES];
  Square M, R;
  eigen_exponentials<N>(t, n, w, e);
  evolved_eigenvectors<N>(t, n, pairs, e, w, M);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double p = 0.0;
      for (int k = 0; k < n; k++) p += M[i][k] * w.inv_vec[k][j];
      R[i][j] = p;
    }
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double deficit = 1.0;
    for (int j = 0; j < n; j++) deficit -= R[i][j];
    sum += deficit * deficit;
  }
  double least = INFINITY;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      P[i][j] = R[i][j];
      if (R[i][j] < least) least = R[i][j];
    }
  for (int k = 0; k < n; k++) w.E[k] = e[k];
  smallest = least;
  return std::sqrt(sum);
}

// An entry of P(t) is trusted from the eigen route when it is at least
// RELATIVE_REACH times the route's error bound for the branch, which makes
// it accurate to 1e-9 relatively: the log-likelihood takes the logarithm
// of such entries where the data call for them (a rare change along a
// short branch, a slow rate), and is then accurate to about 1e-9 per
// branch. A smaller entry sends the branch to the series, which is
// accurate relatively in every entry (its terms never cancel).
constexpr double RELATIVE_REACH = 1e9;

// P(t) by the route that serves this branch: the matrix's own route, or the
// series where the eigen route's bound or its smallest entry falls short.
template <int N>
double transition_matrix(StateMatrix& P, double t, int runtime_n, TransitionWorkspace& w) {
  // No time, no change: exactly, on either route (resolved polytomies give
  // many branches of length 0).
  if (t == 0.0) {
    const int n = N ? N : runtime_n;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) P[i][j] = i == j ? 1.0 : 0.0;
    if (w.route == Route::eigen)
      for (int k = 0; k < n; k++) w.E[k] = 1.0;
    return 0.0;
  }
  // A branch beyond the eigen route's reach takes the series, when the
  // series can take the matrix.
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
  double smallest;
  const double deviation = eigen_transition<N>(P, t, runtime_n, w.pairs_present, smallest, w);
  // Only a true branch length has a P(t) to be refined.
  if (smallest < RELATIVE_REACH * (w.eigen_forming + t * w.eigen_drift) && w.series_ready && t >= 0.0) {
    w.counts.series_calc_p++;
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
  w.pairs_present = false;
  w.eigen_reach = 0.0;
  w.series_ready = false;
  // w.n stays, so that a stray Calc_P reads these NaN rather than nothing.
}

}  // namespace varnic
