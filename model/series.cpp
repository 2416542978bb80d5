// The series route: P(t) without eigenvectors (see model/series.h).

#include "model/series.h"

#include <cmath>
#include <utility>

namespace varnic {

// The series needs every off-diagonal rate non-negative (see
// series_transition); a negative rate has no model behind it anyway.
bool series_applies(const StateMatrix& Q, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j && !(Q[i][j] >= 0.0)) return false;
  return true;
}

void prepare_series(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  w.generator = Q;
  w.uniform_rate = 0.0;
  for (int i = 0; i < n; i++) w.uniform_rate = std::fmax(w.uniform_rate, -Q[i][i]);
  if (n == 2) {
    const double a = Q[0][1], b = Q[1][0], h = 0.5 * a + 0.5 * b;
    w.two_state_share01 = h > 0.0 ? 0.5 * a / h : 0.0;
    w.two_state_share10 = h > 0.0 ? 0.5 * b / h : 0.0;
    w.two_state_rate = 2.0 * h;
  }
}

namespace {

// The series' own matrices, in the first n rows and columns.
using Square = double[MAX_STATES][MAX_STATES];

// Largest norm ||Q·τ|| of the piece of the branch that the series takes
// before squaring: its terms then fall by at least half at every step. A
// power of two, so that the count of squarings below is exact.
constexpr double SERIES_PIECE = 0.5;
// The series stops at the first term whose entries are all below this: the
// terms left after it add less than that again.
constexpr double SERIES_TAIL = 0x1p-60;
constexpr int SERIES_TERMS_MAX = 30;

// Each diagonal entry as 1 minus the rest of its row. The off-diagonal
// entries are sums of products of non-negative numbers, exact to a few
// rounding errors each; the diagonal by complement keeps every row's sum at
// 1 to rounding through any number of squarings (where sums of products
// would let the rounding of the row sums double at every squaring), and
// loses nothing while the diagonal is not small against 1. A diagonal that
// rounding takes a hair below 0 is a true 0.
template <int N>
void diagonal_by_complement(Square& A, int runtime_n) {
  const int n = N ? N : runtime_n;
  for (int i = 0; i < n; i++) {
    double rest = 0.0;
    for (int j = 0; j < n; j++)
      if (j != i) rest += A[i][j];
    const double diagonal = 1.0 - rest;
    A[i][i] = diagonal > 0.0 ? diagonal : 0.0;
  }
}

// How many times P(τ) is squared to give P(t): 2^squarings > c·t /
// SERIES_PIECE, since c·t < 2^(ilogb(c·t) + 1). c·t may overflow for rates
// near the largest double: the exponents then give a count that is one or
// two too many, never too few (c < 2^(ilogb(c) + 1), likewise t).
int squarings_for(double c, double t) {
  const double reach = c * t;
  if (!(reach > SERIES_PIECE)) return 0;
  return std::isfinite(reach) ? std::ilogb(reach) - std::ilogb(SERIES_PIECE) + 1 : std::ilogb(c) + std::ilogb(t) + 3;
}

// A = Σ_k Bτ^k / k!, as far as the terms matter.
template <int N>
void sum_series(const Square& Btau, int runtime_n, Square& A) {
  const int n = N ? N : runtime_n;
  Square term, next;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] = term[i][j] = (i == j) ? 1.0 : 0.0;
  // term_k = term_(k-1)·Bτ / k, row by row: each row of the product is a sum
  // of rows of Bτ, which the compiler takes a whole row at a time.
  double (*now)[MAX_STATES] = term;
  double (*then)[MAX_STATES] = next;
  for (int k = 1; k <= SERIES_TERMS_MAX; k++) {
    const double inverse_k = 1.0 / k;
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
      double row[MAX_STATES] = {};
      for (int m = 0; m < n; m++) {
        const double f = now[i][m] * inverse_k;
        for (int j = 0; j < n; j++) row[j] += f * Btau[m][j];
      }
      for (int j = 0; j < n; j++) {
        then[i][j] = row[j];
        A[i][j] += row[j];
        if (row[j] > largest) largest = row[j];
      }
    }
    std::swap(now, then);
    // A state reached in no fewer than n - 1 steps has its first term then.
    if (largest < SERIES_TAIL && k >= n - 1) break;
  }
}

// A = A^(2^squarings), the diagonal by complement after every squaring.
template <int N>
void square_repeatedly(Square& A, int runtime_n, int squarings) {
  const int n = N ? N : runtime_n;
  Square next;
  for (int s = 0; s < squarings; s++) {
    for (int i = 0; i < n; i++) {
      double row[MAX_STATES] = {};
      for (int m = 0; m < n; m++)
        for (int j = 0; j < n; j++) row[j] += A[i][m] * A[m][j];
      for (int j = 0; j < n; j++) next[i][j] = row[j];
    }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) A[i][j] = next[i][j];
    diagonal_by_complement<N>(A, n);
  }
}

template <int N>
double row_sum_deviation(const Square& A, int runtime_n) {
  const int n = N ? N : runtime_n;
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double deficit = 1.0;
    for (int j = 0; j < n; j++) deficit -= A[i][j];
    sum += deficit * deficit;
  }
  return std::sqrt(sum);
}

}  // namespace

// Uniformisation with scaling and squaring. With c the largest total rate
// out of a state, B = Q + c·I has no negative entry, and
// exp(Q·τ) = e^(-c·τ)·Σ_k (B·τ)^k / k! is a sum of non-negative terms:
// nothing cancels, whatever the eigenvalues (repeated, complex, defective).
// τ = t / 2^s is chosen with c·τ ≤ 1/2, so that ||B·τ||_∞ = c·τ and the
// series converges fast; P(t) is then P(τ) squared s times.
template <int N>
double series_transition(StateMatrix& P, double t, int runtime_n, const TransitionWorkspace& w) {
  const int n = N ? N : runtime_n;
  const double c = w.uniform_rate;
  const int squarings = squarings_for(c, t);
  const double tau = std::ldexp(t, -squarings);
  Square Btau, A;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) Btau[i][j] = (i == j ? c + w.generator[i][i] : w.generator[i][j]) * tau;
  sum_series<N>(Btau, n, A);
  const double damping = std::exp(-c * tau);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] *= damping;
  diagonal_by_complement<N>(A, n);
  square_repeatedly<N>(A, n, squarings);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) P[i][j] = A[i][j];
  return row_sum_deviation<N>(A, n);
}

template double series_transition<0>(StateMatrix&, double, int, const TransitionWorkspace&);
template double series_transition<2>(StateMatrix&, double, int, const TransitionWorkspace&);
template double series_transition<3>(StateMatrix&, double, int, const TransitionWorkspace&);
template double series_transition<4>(StateMatrix&, double, int, const TransitionWorkspace&);
template double series_transition<5>(StateMatrix&, double, int, const TransitionWorkspace&);
template double series_transition<6>(StateMatrix&, double, int, const TransitionWorkspace&);

}  // namespace varnic
