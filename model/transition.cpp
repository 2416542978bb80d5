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

#include "model/eigen_accuracy.h"
#include "model/eigen_decomposition.h"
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