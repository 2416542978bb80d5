// The eigen route's adapter to Meschach: the eigensystem of a rate matrix
// from its Schur decomposition, and the inverse of the eigenvector matrix.
//
// Meschach's objects are made once per number of states and reused by every
// evaluation, so that an evaluation allocates nothing; every value they yield
// is the one fresh objects would yield. The adapter also mends two faults of
// Meschach 1.2b's schur_vecs that would otherwise spoil or end a search:
//
//  - An eigenvalue held on the diagonal of the Schur form T as an exact 0.0
//    (every rate matrix has the eigenvalue 0, and schur often delivers it
//    exactly) makes schur_vecs divide 0 by 0: the pivot it substitutes for a
//    zero pivot is MACHEPS·(|T_jj| + |λ|), itself 0 then, and the eigenvector
//    comes back NaN. The same happens for any |T_jj| so small that the square
//    of that substitute underflows. Such entries are moved to -1e-100 before
//    the eigenvalues and eigenvectors are read: exp(-1e-100·t) is exactly 1
//    for every branch length below 1e84, so no P(t) changes, and the square
//    of the substitute pivot (about 2e-231) is far from underflow.
//
//  - A 2×2 diagonal block of T whose eigenvalues are real (schur leaves one
//    now and then) makes schur_vecs raise "object out of range", and with
//    Meschach's default handling that prints a message and ends the process
//    with status 0. Such a block is split into two 1×1 blocks by a plane
//    rotation, applied to T and to the orthogonal factor S alike, so that
//    S·T·Sᵀ is unchanged.
//
// Every Meschach call runs with the library's errors caught; an error that
// slips past the mending makes the call report failure (PreCalc then sends
// Q to the series), never ends the process.
//
// Meschach's schur repeats its QR sweeps until the Schur form splits, with
// no bound: on some rate matrices (rates at 0 among others of six states,
// from real data) it never returns. The adapter runs the same algorithm,
// operation for operation (bounded_schur below: the same Householder
// reflections, shifts and splitting test, so that every Schur form the
// library would return comes out to the same bits), with a bound on the
// sweeps; a matrix that exceeds it is reported as failed and PreCalc sends
// it to the series, which needs no eigenvectors.

#include "model/meschach_adapter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

#include "records/fatal.h"

// Meschach's headers come last: they define min, max, catch and error as
// macros. They are C headers without C linkage of their own.
extern "C" {
#include <meschach/matrix.h>
#include <meschach/matrix2.h>
#include <meschach/err.h>
}
#undef min
#undef max
#undef catch

namespace varnic {

namespace {

// Smallest LU pivot of the eigenvector matrix (whose columns have entries
// of at most 1) below which it is taken for singular: the series then.
constexpr double PIVOT_MIN = 1e-12;
// Schur diagonal entries smaller than this in magnitude are moved to
// -TINY_EIGENVALUE (see the top of the file).
constexpr double TINY_EIGENVALUE = 1e-100;

// Meschach's objects for matrices of n × n, made once for each n in use
// and kept: one evaluation decomposes matrices of two sizes when it sets
// absorbing states apart, and each size keeps its own objects, so that a
// call never finds objects of another size (or reallocates them for every
// evaluation).
struct MeschachWorkspace {
  int n = 0;
  MAT* T = nullptr;       // Q, then its Schur form
  MAT* S = nullptr;       // the orthogonal factor, then the LU factors of vec
  MAT* vec_re = nullptr;  // eigenvectors, real parts
  MAT* vec_im = nullptr;  // eigenvectors, imaginary parts (not used)
  VEC* val_re = nullptr;  // eigenvalues, real parts
  VEC* val_im = nullptr;  // eigenvalues, imaginary parts (not used)
  VEC* b = nullptr;       // unit vector, right-hand side of the inverse
  VEC* y = nullptr;       // one column of the inverse
  VEC* diag = nullptr;    // the Householder vectors of the Hessenberg form
  VEC* beta = nullptr;
  PERM* pivot = nullptr;
};
MeschachWorkspace workspaces[MAX_STATES + 1];

// Held while ws and Meschach are in use. A spin lock: it is held for a
// microsecond or two at a time, far less than a thread that slept on a
// mutex takes to wake, and on a machine with a core per thread the waiting
// thread has nothing better to do; it yields after a while, in case the
// holder was descheduled.
class MeschachLock {
 public:
  void lock() {
    for (;;) {
      if (!busy_.exchange(true, std::memory_order_acquire)) return;
      // Wait by reading, which leaves the holder's cache line alone.
      for (int spins = 0; busy_.load(std::memory_order_relaxed); spins++) {
        if (spins < 2000)
          pause();
        else
          std::this_thread::yield();
      }
    }
  }
  void unlock() { busy_.store(false, std::memory_order_release); }

 private:
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::atomic<bool> busy_{false};
};
MeschachLock meschach_mutex;

// Runs one Meschach call with the library's errors caught instead of the
// library's default (print, then end the process). Returns 0 when the call
// completed and 1 when it raised an error. The library leaves by longjmp,
// which crosses only this frame and the lambda's, neither of which holds an
// object with a destructor. Error counting is switched off for the call:
// Meschach otherwise ends the process at its 100th error, caught or not.
template <typename Call>
int guarded(PreCalcCounts& counts, Call call) {
  volatile int failed = 0;
  const int old_count = count_errs(0);
  catchall(call(), failed = 1);
  count_errs(old_count);
  if (failed) counts.library_error++;
  return failed;
}

// The objects for n × n (2 ≤ n ≤ MAX_STATES), made on first use. Called
// with the lock held.
MeschachWorkspace& workspace_for(int n, PreCalcCounts& counts) {
  MeschachWorkspace& ws = workspaces[n];
  if (ws.n == n) return ws;
  const unsigned un = static_cast<unsigned>(n);
  const int failed = guarded(counts, [&ws, un] {
    ws.T = m_get(un, un);
    ws.S = m_get(un, un);
    ws.vec_re = m_get(un, un);
    ws.vec_im = m_get(un, un);
    ws.val_re = v_get(un);
    ws.val_im = v_get(un);
    ws.b = v_get(un);
    ws.y = v_get(un);
    ws.diag = v_get(un);
    ws.beta = v_get(un);
    ws.pivot = px_get(un);
  });
  if (failed || !ws.T || !ws.S || !ws.vec_re || !ws.vec_im || !ws.val_re || !ws.val_im || !ws.b || !ws.y ||
      !ws.diag || !ws.beta || !ws.pivot)
    abt(MMsg);
  ws.n = n;
  return ws;
}

// Splits the 2×2 block of T at rows and columns i, i+1, whose eigenvalues
// are real, into two 1×1 blocks. The rotation's first column is the unit
// eigenvector of the block for the eigenvalue d + z, z = p ± sqrt(p² + bc)
// taking the sign of p (p = (a - d)/2) so that nothing cancels; then
// Gᵀ·block·G is upper triangular. Worked in long double so that p² cannot
// overflow for any finite block. Returns false when no finite rotation
// exists.
bool split_real_block(MAT* T, MAT* S, int n, int i) {
  Real** t = T->me;
  const long double a = t[i][i], b = t[i][i + 1], c = t[i + 1][i], d = t[i + 1][i + 1];
  const long double p = (a - d) * 0.5L;
  long double disc = p * p + b * c;
  // Meschach's double test found disc >= 0; a negative long double value is
  // rounding, and the eigenvalues are a double one.
  if (disc < 0.0L) disc = 0.0L;
  const long double z = p + std::copysign(std::sqrt(disc), p);
  const long double tau = std::hypot(z, c);
  const long double cs = z / tau, sn = c / tau;
  if (!std::isfinite(cs) || !std::isfinite(sn)) return false;

  for (int k = i; k < n; k++) {  // T = Gᵀ·T: rows i and i+1
    const long double ti = t[i][k], tj = t[i + 1][k];
    t[i][k] = static_cast<double>(cs * ti + sn * tj);
    t[i + 1][k] = static_cast<double>(cs * tj - sn * ti);
  }
  for (int k = 0; k <= i + 1; k++) {  // T = T·G: columns i and i+1
    const long double ti = t[k][i], tj = t[k][i + 1];
    t[k][i] = static_cast<double>(cs * ti + sn * tj);
    t[k][i + 1] = static_cast<double>(cs * tj - sn * ti);
  }
  t[i + 1][i] = 0.0;
  Real** s = S->me;
  for (int k = 0; k < n; k++) {  // S = S·G
    const long double si = s[k][i], sj = s[k][i + 1];
    s[k][i] = static_cast<double>(cs * si + sn * sj);
    s[k][i + 1] = static_cast<double>(cs * sj - sn * si);
  }
  for (int k = 0; k < n; k++)
    if (!std::isfinite(t[k][i]) || !std::isfinite(t[k][i + 1]) || !std::isfinite(s[k][i]) ||
        !std::isfinite(s[k][i + 1]))
      return false;
  return true;
}

// bounded_schur: Meschach's schur with a bound on its sweeps. The loops,
// the shifts, the reflections and the splitting test are the library's, in
// its order of operations, so that every decomposition that converges within
// the bound is the library's to the last bit (a test compares the two on
// many matrices); Hfactor, makeHQ, makeH, givens and the rotations are the
// library's own routines, which hold no loop without end.

// Sweeps allowed for one split of the active block: the library needs a
// handful for each eigenvalue, and its exceptional shift comes every tenth.
constexpr int SWEEPS_PER_SPLIT = 30 * MAX_STATES;

// The Householder reflection that maps (x, y, z) to (-alpha, 0, 0).
void hhldr3(double x, double y, double z, Real* nu1, Real* beta, Real* newval) {
  Real alpha;
  if (x >= 0.0)
    alpha = std::sqrt(x * x + y * y + z * z);
  else
    alpha = -std::sqrt(x * x + y * y + z * z);
  *nu1 = x + alpha;
  *beta = 1.0 / (alpha * (*nu1));
  *newval = alpha;
}

// Rows k..k+2 of A, from column j0 on, times the reflection.
void hhldr3cols(MAT* A, int k, int j0, double beta, double nu1, double nu2, double nu3) {
  static char name[] = "hhldr3cols";
  if (k < 0 || k + 3 > static_cast<int>(A->m) || j0 < 0) error(E_BOUNDS, name);
  Real** a = A->me;
  const int n = static_cast<int>(A->n);
  for (int j = j0; j < n; j++) {
    const Real ip = nu1 * a[k][j] + nu2 * a[k + 1][j] + nu3 * a[k + 2][j];
    const Real prod = ip * beta;
    a[k][j] += -prod * nu1;
    a[k + 1][j] += -prod * nu2;
    a[k + 2][j] += -prod * nu3;
  }
}

// Columns k..k+2 of A, rows 0..i0, times the reflection.
void hhldr3rows(MAT* A, int k, int i0, double beta, double nu1, double nu2, double nu3) {
  static char name[] = "hhldr3rows";
  if (k < 0 || k + 3 > static_cast<int>(A->n)) error(E_BOUNDS, name);
  Real** a = A->me;
  const int m = static_cast<int>(A->m);
  i0 = std::min(i0, m - 1);
  for (int i = 0; i <= i0; i++) {
    const Real ip = nu1 * a[i][k] + nu2 * a[i][k + 1] + nu3 * a[i][k + 2];
    const Real prod = ip * beta;
    a[i][k] += -prod * nu1;
    a[i][k + 1] += -prod * nu2;
    a[i][k + 2] += -prod * nu3;
  }
}

// A 2×2 active block at k_min, k_max = k_min + 1: a complex pair is put in
// the form [a b; c a], two real eigenvalues are split apart.
void settle_two_by_two(MAT* A, MAT* Q, int k_min, int k_max) {
  Real** a = A->me;
  const Real a00 = a[k_min][k_min], a01 = a[k_min][k_max];
  const Real a10 = a[k_max][k_min], a11 = a[k_max][k_max];
  const Real tmp = a00 - a11;
  const Real discrim = tmp * tmp + 4 * a01 * a10;
  Real c, s;
  if (discrim < 0.0) {
    const double numer = -tmp;
    const double denom = (a01 + a10 >= 0.0) ? (a01 + a10) + std::sqrt((a01 + a10) * (a01 + a10) + tmp * tmp)
                                           : (a01 + a10) - std::sqrt((a01 + a10) * (a01 + a10) + tmp * tmp);
    if (denom != 0.0) {
      const double t = numer / denom;
      c = 1.0 / std::sqrt(1 + t * t);
      s = c * t;
    } else {
      c = 1.0;
      s = 0.0;
    }
  } else {
    const double numer = (tmp >= 0.0) ? -tmp - std::sqrt(discrim) : -tmp + std::sqrt(discrim);
    const double denom = 2 * a01;
    if (std::fabs(numer) < std::fabs(denom)) {
      const double t = numer / denom;
      c = 1.0 / std::sqrt(1 + t * t);
      s = c * t;
    } else if (numer != 0.0) {
      const double t = denom / numer;
      const double scale = 1.0 / std::sqrt(1 + t * t);
      c = std::fabs(t) * scale;
      s = (t >= 0.0) ? scale : -scale;
    } else {
      c = 0.0;
      s = 1.0;
    }
  }
  const unsigned lo = static_cast<unsigned>(k_min), hi = static_cast<unsigned>(k_max);
  rot_cols(A, lo, hi, c, s, A);
  rot_rows(A, lo, hi, c, s, A);
  if (Q) rot_cols(Q, lo, hi, c, s, Q);
}

// One Francis double-shift sweep over the active block k_min..k_max
// (iter: the sweeps so far on this block, for the exceptional shift).
// Returns true when the block has split.
bool francis_sweep(MAT* A, MAT* Q, int k_min, int k_max, int iter) {
  Real** a = A->me;
  const int n = static_cast<int>(A->n);
  const Real sqrt_macheps = std::sqrt(MACHEPS);
  int k_tmp = k_max - 1;
  Real a00 = a[k_tmp][k_tmp], a01 = a[k_tmp][k_max], a10 = a[k_max][k_tmp], a11 = a[k_max][k_max];
  // No split after five sweeps and a degenerate-looking bottom 2×2: forced.
  const Real size = sqrt_macheps * (std::fabs(a00) + std::fabs(a11));
  if (iter >= 5 && std::fabs(a00 - a11) < size && (std::fabs(a01) < size || std::fabs(a10) < size)) {
    if (std::fabs(a01) < size) a[k_tmp][k_max] = 0.0;
    if (std::fabs(a10) < size) {
      a[k_max][k_tmp] = 0.0;
      return true;
    }
  }
  double s = a00 + a11;
  double t = a00 * a11 - a01 * a10;
  if (k_max == k_min + 1 && s * s < 4.0 * t) return true;  // a 2×2 complex block
  if ((iter % 10) == 0) {  // the library's exceptional shift
    s += iter * 0.02;
    t += iter * 0.02;
  }
  k_tmp = k_min + 1;
  a00 = a[k_min][k_min];
  a01 = a[k_min][k_tmp];
  a10 = a[k_tmp][k_min];
  a11 = a[k_tmp][k_tmp];
  Real x = a00 * a00 + a01 * a10 - s * a00 + t;
  Real y = a10 * (a00 + a11 - s);
  Real z = k_min + 2 <= k_max ? a10 * a[k_min + 2][k_tmp] : 0.0;
  for (int k = k_min; k <= k_max - 1; k++) {
    if (k < k_max - 1) {
      Real nu1, beta2, dummy;
      hhldr3(x, y, z, &nu1, &beta2, &dummy);
      hhldr3cols(A, k, std::max(k - 1, 0), beta2, nu1, y, z);
      hhldr3rows(A, k, std::min(n - 1, k + 3), beta2, nu1, y, z);
      if (Q) hhldr3rows(Q, k, n - 1, beta2, nu1, y, z);
    } else {
      Real c, sn;
      givens(x, y, &c, &sn);
      rot_cols(A, static_cast<unsigned>(k), static_cast<unsigned>(k + 1), c, sn, A);
      rot_rows(A, static_cast<unsigned>(k), static_cast<unsigned>(k + 1), c, sn, A);
      if (Q) rot_cols(Q, static_cast<unsigned>(k), static_cast<unsigned>(k + 1), c, sn, Q);
    }
    x = a[k + 1][k];
    y = k <= k_max - 2 ? a[k + 2][k] : 0.0;
    z = k <= k_max - 3 ? a[k + 3][k] : 0.0;
  }
  for (int k = k_min; k <= k_max - 2; k++) {  // the bulge's leftovers
    a[k + 2][k] = 0.0;
    if (k < k_max - 2) a[k + 3][k] = 0.0;
  }
  bool split = false;
  for (int k = k_min; k < k_max; k++)
    if (std::fabs(a[k + 1][k]) < MACHEPS * (std::fabs(a[k][k]) + std::fabs(a[k + 1][k + 1]))) {
      a[k + 1][k] = 0.0;
      split = true;
    }
  return split;
}

// A in place to its real Schur form T, and Q (when not null) to the
// orthogonal factor, Qᵀ·A·Q = T, as Meschach's schur does; diag and beta
// are work vectors of A's size. Returns false, with A and Q partly
// reduced, when a block has not split after SWEEPS_PER_SPLIT sweeps.
bool bounded_schur(MAT* A, MAT* Q, VEC* diag, VEC* beta) {
  const int n = static_cast<int>(A->n);
  Hfactor(A, diag, beta);
  if (Q) makeHQ(A, diag, beta, Q);
  makeH(A, A);
  Real** a = A->me;
  int k_min = 0;
  while (k_min < n) {
    // k_max: the end of the irreducible block that starts at k_min.
    int k_max = n - 1;
    for (int k = k_min; k < k_max; k++)
      if (a[k + 1][k] == 0.0) {
        k_max = k;
        break;
      }
    if (k_max <= k_min) {
      k_min = k_max + 1;
      continue;
    }
    if (k_max == k_min + 1) {
      settle_two_by_two(A, Q, k_min, k_max);
      k_min = k_max + 1;
      continue;
    }
    int iter = 0;
    bool split = false;
    while (!split) {
      if (++iter > SWEEPS_PER_SPLIT) return false;
      split = francis_sweep(A, Q, k_min, k_max, iter);
    }
  }
  // The strictly lower part below the subdiagonal, and small subdiagonal
  // entries, are zeroed.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < i - 1; j++) a[i][j] = 0.0;
  for (int i = 0; i < n - 1; i++)
    if (std::fabs(a[i + 1][i]) < MACHEPS * (std::fabs(a[i][i]) + std::fabs(a[i + 1][i + 1]))) a[i + 1][i] = 0.0;
  return true;
}

// Makes the Schur form safe for schur_vecs (see the top of the file). Walks
// the diagonal blocks the way schur_evals and schur_vecs do. Returns false
// when T cannot be made safe.
bool mend_schur_form(MAT* T, MAT* S, int n, PreCalcCounts& counts) {
  Real** t = T->me;
  for (int i = 0; i < n;) {
    if (i + 1 < n && t[i + 1][i] != 0.0) {
      // Two overlapping blocks are no quasi-triangular form at all.
      if (i + 2 < n && t[i + 2][i + 1] != 0.0) return false;
      // schur_vecs' own test, so that exactly the blocks it would refuse
      // are split; a complex pair stays and is refused by the pivot test.
      const double diff = 0.5 * (t[i][i] - t[i + 1][i + 1]);
      const double discrim = diff * diff + t[i][i + 1] * t[i + 1][i];
      if (discrim < 0.0) {
        i += 2;
        continue;
      }
      if (!split_real_block(T, S, n, i)) return false;
      counts.split_block++;
      // Row i+1 is now a 1×1 block of its own (t[i+2][i+1] is 0); look at
      // both new blocks again.
      continue;
    }
    if (std::fabs(t[i][i]) < TINY_EIGENVALUE) {
      t[i][i] = -TINY_EIGENVALUE;
      counts.tiny_eigenvalue++;
    }
    i++;
  }
  return true;
}

// The start vectors of schur_vecs' inverse iteration: a fixed sequence,
// restarted for every decomposition.
constexpr std::uint64_t START_VECTOR_SEED = 20031;
std::uint64_t start_vector_seed = START_VECTOR_SEED;

// Reads the eigenvalues and eigenvectors that schur_evals and schur_vecs
// left, scaled back by 2^shift. A real eigenvalue gives its eigenvector as
// a column. A complex pair a ± ib with eigenvectors u ± iv gives the columns
// u and v: Q·(u + iv) = (a + ib)(u + iv) means Q·[u v] = [u v]·[[a, b], [-b, a]],
// so exp(Q·t)·[u v] = [u v]·e^(a·t)·[[cos bt, sin bt], [-sin bt, cos bt]],
// and the pair's columns of vec are a real basis as good as any. Returns
// false when a value is not finite or the pairs are not where they belong.
bool read_eigensystem(const MeschachWorkspace& ws, int n, int shift, StateVector& val, StateVector& val_imag,
                      StateMatrix& vec) {
  for (int k = 0; k < n; k++) {
    val[k] = std::ldexp(ws.val_re->ve[k], shift);
    val_imag[k] = std::ldexp(ws.val_im->ve[k], shift);
    for (int i = 0; i < n; i++) vec[i][k] = ws.vec_re->me[i][k];
  }
  for (int k = 0; k < n; k++) {
    if (val_imag[k] == 0.0) continue;
    // A pair's two eigenvalues are adjacent and conjugate.
    if (k + 1 >= n || val_imag[k + 1] != -val_imag[k] || val[k + 1] != val[k]) return false;
    for (int i = 0; i < n; i++) vec[i][k + 1] = ws.vec_im->me[i][k];
    k++;
  }
  for (int k = 0; k < n; k++) {
    if (!std::isfinite(val[k]) || !std::isfinite(val_imag[k])) return false;
    for (int i = 0; i < n; i++)
      if (!std::isfinite(vec[i][k])) return false;
  }
  return true;
}

// inv_vec from the LU factors of a copy of vec; false when a pivot shows
// vec singular.
bool invert_eigenvectors(MeschachWorkspace& ws, const StateMatrix& vec, int n, StateMatrix& inv_vec,
                         PreCalcCounts& counts) {
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) ws.S->me[i][k] = vec[i][k];
  if (guarded(counts, [&ws] { LUfactor(ws.S, ws.pivot); })) return false;
  for (int i = 0; i < n; i++)
    if (!(std::fabs(ws.S->me[i][i]) >= PIVOT_MIN)) return false;
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) ws.b->ve[i] = 0.0;
    ws.b->ve[j] = 1.0;
    if (guarded(counts, [&ws] { LUsolve(ws.S, ws.pivot, ws.b, ws.y); })) return false;
    for (int i = 0; i < n; i++) {
      if (!std::isfinite(ws.y->ve[i])) return false;
      inv_vec[i][j] = ws.y->ve[i];
    }
  }
  return true;
}

}  // namespace

// Meschach keeps work objects of its own between calls, and so do the
// adapter (workspaces) and v_rand: one thread at a time, and only for the library's
// part of PreCalc, so that analyses on several threads wait for each other
// as little as may be.
bool meschach_eigensystem(const StateMatrix& Q, int n, int shift, StateVector& val, StateVector& val_imag,
                          StateMatrix& vec, PreCalcCounts& counts) {
  if (n < 1 || n > MAX_STATES) return false;
  std::lock_guard<MeschachLock> one_at_a_time(meschach_mutex);
  MeschachWorkspace& ws = workspace_for(n, counts);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) ws.T->me[i][j] = shift ? std::ldexp(Q[i][j], -shift) : Q[i][j];
  bool converged = false;
  if (guarded(counts, [&ws, &converged] { converged = bounded_schur(ws.T, ws.S, ws.diag, ws.beta); })) return false;
  if (!converged) {
    counts.schur_unconverged++;
    return false;
  }
  if (!mend_schur_form(ws.T, ws.S, n, counts)) return false;
  if (guarded(counts, [&ws] { schur_evals(ws.T, ws.val_re, ws.val_im); })) return false;
  // schur_vecs starts its inverse iteration from vectors filled by v_rand
  // (below): restarting that sequence makes every decomposition of one Q the
  // same to the last bit.
  start_vector_seed = START_VECTOR_SEED;
  if (guarded(counts, [&ws] { schur_vecs(ws.T, ws.S, ws.vec_re, ws.vec_im); })) return false;
  if (!read_eigensystem(ws, n, shift, val, val_imag, vec)) {
    counts.non_finite++;
    return false;
  }
  return true;
}

bool meschach_inverse(const StateMatrix& vec, int n, StateMatrix& inv_vec, PreCalcCounts& counts) {
  if (n < 1 || n > MAX_STATES) return false;
  std::lock_guard<MeschachLock> one_at_a_time(meschach_mutex);
  return invert_eigenvectors(workspace_for(n, counts), vec, n, inv_vec, counts);
}

bool meschach_library_schur(const StateMatrix& A, int n, StateMatrix& T, StateMatrix& S, bool bounded) {
  if (n < 1 || n > MAX_STATES) return false;
  std::lock_guard<MeschachLock> one_at_a_time(meschach_mutex);
  PreCalcCounts counts;
  MeschachWorkspace& ws = workspace_for(n, counts);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) ws.T->me[i][j] = A[i][j];
  bool converged = true;
  const int failed = bounded ? guarded(counts, [&ws, &converged] { converged = bounded_schur(ws.T, ws.S, ws.diag, ws.beta); })
                             : guarded(counts, [&ws] { schur(ws.T, ws.S); });
  if (failed || !converged) return false;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      T[i][j] = ws.T->me[i][j];
      S[i][j] = ws.S->me[i][j];
    }
  return true;
}

}  // namespace varnic

// schur_vecs finds each eigenvector by one step of inverse iteration, from a
// vector that it fills with v_rand. Meschach's own v_rand draws from the
// library's generator, whose state runs on from one call to the next; the
// start vector survives in the last bits of the eigenvectors, so that two
// evaluations of one parameter vector differed in the last bits and a search
// could not reproduce the value it had found. Reseeding that generator
// (smrand) costs more than the whole decomposition. This definition takes
// the place of the library's (Meschach is linked as a shared library, whose
// calls to its own exported functions resolve to the program's definition
// first) and fills the vector from a fixed sequence of numbers in (0, 1): any
// vector not orthogonal to the eigenvector serves inverse iteration, and this
// one is the same every time. Nothing else in the program calls v_rand.
extern "C" VEC* v_rand(VEC* x) {
  if (!x) return x;
  for (unsigned i = 0; i < x->dim; i++) {
    // Knuth's MMIX linear congruential generator, top 53 bits.
    varnic::start_vector_seed = varnic::start_vector_seed * 6364136223846793005ULL + 1442695040888963407ULL;
    x->ve[i] = (static_cast<double>(varnic::start_vector_seed >> 11) + 0.5) * 0x1.0p-53;
  }
  return x;
}
