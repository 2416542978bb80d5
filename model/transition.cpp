// The adapter between the likelihood and Meschach: the rate matrix, its
// eigen-decomposition and P(t).
//
// P(t) takes one of two routes. The eigen route, vec·exp(Λ·t)·inv_vec, is
// cheap, and serves every Q whose eigenvectors are well conditioned,
// complex pairs of eigenvalues included (in a real basis, see
// read_eigensystem), on every branch within the error bound of
// eigen_reach_of. The series route (series_transition) needs no
// eigenvectors: it takes defective and ill-conditioned matrices, which
// repeated eigenvalues and absorbing states make, and the branches beyond
// the eigen route's bound. Only non-finite rates and rates too far apart
// for Meschach's Schur decomposition are refused.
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
// slips past the mending sends Q to the series, never ends the process.

#include "model/transition.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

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

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Smallest LU pivot of the eigenvector matrix (whose columns have entries
// of at most 1) below which it is taken for singular: the series then.
constexpr double PIVOT_MIN = 1e-12;
// Schur diagonal entries smaller than this in magnitude are moved to
// -TINY_EIGENVALUE (see the top of the file).
constexpr double TINY_EIGENVALUE = 1e-100;
// Largest ratio of two nonzero entries of Q that PreCalc accepts, and the
// size beyond which Q is scaled by a power of two (see PreCalc).
constexpr double RATE_SPAN = 1e20;
constexpr double SCALE_BEYOND = 1e20;

// Meschach's objects for matrices of n × n, made once for each n in use.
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
  PERM* pivot = nullptr;
};
MeschachWorkspace ws;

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

void release_workspace() {
  M_FREE(ws.T);
  M_FREE(ws.S);
  M_FREE(ws.vec_re);
  M_FREE(ws.vec_im);
  V_FREE(ws.val_re);
  V_FREE(ws.val_im);
  V_FREE(ws.b);
  V_FREE(ws.y);
  PX_FREE(ws.pivot);
  ws.n = 0;
}

void ensure_workspace(int n, PreCalcCounts& counts) {
  if (ws.n == n) return;
  release_workspace();
  const unsigned un = static_cast<unsigned>(n);
  const int failed = guarded(counts, [un] {
    ws.T = m_get(un, un);
    ws.S = m_get(un, un);
    ws.vec_re = m_get(un, un);
    ws.vec_im = m_get(un, un);
    ws.val_re = v_get(un);
    ws.val_im = v_get(un);
    ws.b = v_get(un);
    ws.y = v_get(un);
    ws.pivot = px_get(un);
  });
  if (failed || !ws.T || !ws.S || !ws.vec_re || !ws.vec_im || !ws.val_re || !ws.val_im ||
      !ws.b || !ws.y || !ws.pivot)
    abt(MMsg);
  ws.n = n;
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
// restarted by every PreCalc.
constexpr std::uint64_t START_VECTOR_SEED = 20031;
std::uint64_t start_vector_seed = START_VECTOR_SEED;

void fill(StateMatrix& m, double v) {
  for (StateVector& row : m) row.fill(v);
}

int refuse(TransitionWorkspace& w) {
  w.decomposition = Decomposition::singular;
  w.counts.rejected++;
  return 1;
}

}  // namespace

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

// How far the eigen route may be off, at most, in any entry of P(t): the
// budget that decides between the routes (see eigen_drift).
constexpr double EIGEN_BUDGET = 1e-13;
constexpr double UNIT_ROUNDOFF = 0x1p-53;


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

// Reads the eigenvalues and eigenvectors that schur_evals and schur_vecs
// left, scaled back by 2^shift. A real eigenvalue gives its eigenvector as
// a column. A complex pair a ± ib with eigenvectors u ± iv gives the columns
// u and v: Q·(u + iv) = (a + ib)(u + iv) means Q·[u v] = [u v]·[[a, b], [-b, a]],
// so exp(Q·t)·[u v] = [u v]·e^(a·t)·[[cos bt, sin bt], [-sin bt, cos bt]],
// and the pair's columns of vec are a real basis as good as any. Returns
// false when a value is not finite or the pairs are not where they belong.
bool read_eigensystem(int n, int shift, TransitionWorkspace& w) {
  for (int k = 0; k < n; k++) {
    w.val[k] = std::ldexp(ws.val_re->ve[k], shift);
    w.val_imag[k] = std::ldexp(ws.val_im->ve[k], shift);
    for (int i = 0; i < n; i++) w.vec[i][k] = ws.vec_re->me[i][k];
  }
  for (int k = 0; k < n; k++) {
    if (w.val_imag[k] == 0.0) continue;
    // A pair's two eigenvalues are adjacent and conjugate.
    if (k + 1 >= n || w.val_imag[k + 1] != -w.val_imag[k] || w.val[k + 1] != w.val[k]) return false;
    for (int i = 0; i < n; i++) w.vec[i][k + 1] = ws.vec_im->me[i][k];
    k++;
  }
  for (int k = 0; k < n; k++) {
    if (!std::isfinite(w.val[k]) || !std::isfinite(w.val_imag[k])) return false;
    for (int i = 0; i < n; i++)
      if (!std::isfinite(w.vec[i][k])) return false;
  }
  return true;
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

// inv_vec from the LU factors of a copy of vec; false when a pivot shows
// vec singular.
bool invert_eigenvectors(int n, TransitionWorkspace& w) {
  for (int i = 0; i < n; i++)
    for (int k = 0; k < n; k++) ws.S->me[i][k] = w.vec[i][k];
  if (guarded(w.counts, [] { LUfactor(ws.S, ws.pivot); })) return false;
  for (int i = 0; i < n; i++)
    if (!(std::fabs(ws.S->me[i][i]) >= PIVOT_MIN)) return false;
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < n; i++) ws.b->ve[i] = 0.0;
    ws.b->ve[j] = 1.0;
    if (guarded(w.counts, [] { LUsolve(ws.S, ws.pivot, ws.b, ws.y); })) return false;
    for (int i = 0; i < n; i++) {
      if (!std::isfinite(ws.y->ve[i])) return false;
      w.inv_vec[i][j] = ws.y->ve[i];
    }
  }
  return true;
}

}  // namespace

namespace {

// What Meschach gives for the (scaled) Q: the Schur decomposition, the
// eigenvalues and eigenvectors, read into w. Meschach keeps work objects
// of its own between calls, and so do the adapter (ws) and v_rand: one
// thread at a time, and only for the library's part of PreCalc, so that
// analyses on several threads wait for each other as little as may be.
// Returns false when the eigen route cannot have them.
bool meschach_eigensystem(const StateMatrix& Q, int n, int shift, TransitionWorkspace& w) {
  std::lock_guard<MeschachLock> one_at_a_time(meschach_mutex);
  ensure_workspace(n, w.counts);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) ws.T->me[i][j] = shift ? std::ldexp(Q[i][j], -shift) : Q[i][j];
  if (guarded(w.counts, [] { schur(ws.T, ws.S); })) return false;
  if (!mend_schur_form(ws.T, ws.S, n, w.counts)) return false;
  if (guarded(w.counts, [] { schur_evals(ws.T, ws.val_re, ws.val_im); })) return false;
  // schur_vecs starts its inverse iteration from vectors filled by v_rand
  // (above): restarting that sequence makes every decomposition of one Q the
  // same to the last bit.
  start_vector_seed = START_VECTOR_SEED;
  if (guarded(w.counts, [] { schur_vecs(ws.T, ws.S, ws.vec_re, ws.vec_im); })) return false;
  if (!read_eigensystem(n, shift, w)) {
    w.counts.non_finite++;
    return false;
  }
  return true;
}

bool invert_eigenvectors_locked(int n, TransitionWorkspace& w) {
  std::lock_guard<MeschachLock> one_at_a_time(meschach_mutex);
  return invert_eigenvectors(n, w);
}

}  // namespace

int PreCalc(const StateMatrix& Q, int n, TransitionWorkspace& w) {
  w.n = n;
  w.counts.precalc++;
  fill(w.inv_vec, NaN);
  w.val_imag.fill(0.0);
  w.route = Route::eigen;
  w.decomposition = Decomposition::singular;

  // A non-finite rate has no usable decomposition; schur would only spread
  // NaN through T.
  double largest = 0.0, smallest = INFINITY;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      if (!std::isfinite(Q[i][j])) {
        w.counts.non_finite++;
        return refuse(w);
      }
      const double size = std::fabs(Q[i][j]);
      largest = std::fmax(largest, size);
      if (size > 0.0) smallest = std::fmin(smallest, size);
    }
  // schur never returns on some matrices whose entries span too many orders
  // of magnitude, nor on matrices of 3 or more states whose entries are all
  // below about 1e-90. Spans of 1e36 and more hung it: "restrict q01 = 1e99"
  // among rates of order 1, or one rate of 8e59 among rates all equal (4 or
  // 5 states), the kind of matrix a user's restrictions make. Matrices whose
  // nonzero entries lie more than 20 orders of magnitude apart are refused:
  // the smaller rates are then far below the rounding of the larger ones
  // (they no longer change the diagonal), so no usable model is lost, and
  // the nearest span seen to hang is 16 orders away. Matrices of very small
  // or very large entries are decomposed divided by a power of two, which is
  // exact: the eigenvectors are those of Q and the eigenvalues are scaled
  // back. Matrices of ordinary size are decomposed as they stand.
  if (largest > smallest * RATE_SPAN) return refuse(w);
  prepare_series(Q, n, w);
  // Two or more absorbing states (rows of rates all 0) make the eigenvalue 0
  // a repeated one, which the eigen route serves badly at best, and schur
  // never returned on some such matrices of six states (four absorbing
  // states among them, found by the survey): the series takes them all.
  if (absorbing_states(Q, n) >= 2) return series_or_refuse(n, w);
  int shift = 0;
  if (largest > 0.0 && (largest < 1.0 / SCALE_BEYOND || largest > SCALE_BEYOND)) shift = std::ilogb(largest);

  // Whatever keeps the eigen route from a decomposition it can trust sends
  // the matrix to the series, which needs none.
  if (!meschach_eigensystem(Q, n, shift, w)) return series_or_refuse(n, w);
  refine_eigenvectors(Q, n, w);
  if (!invert_eigenvectors_locked(n, w)) return series_or_refuse(n, w);
  w.eigen_reach = eigen_reach_of(Q, n, w);
  w.series_ready = series_applies(Q, n);
  // The eigen route is kept even for short reach when the series cannot
  // stand in (a negative rate): the likelihood's checks judge the result.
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

namespace {

// P(t) and its deviation for n states; an N other than 0 fixes n at compile
// time, so that the loops unroll. Every N does the same operations in the
// same order. The work is done in local arrays, which P (an array like the
// workspace's) cannot alias, so that nothing is read again from memory after
// each entry written. Complex pairs (val_imag nonzero) take the 2×2 rotation
// block of read_eigensystem in place of two exponentials.
template <int N>
double eigen_transition(StateMatrix& P, double t, int runtime_n, bool pairs, double& smallest,
                        TransitionWorkspace& w) {
  const int n = N ? N : runtime_n;
  double e[MAX_STATES], M[MAX_STATES][MAX_STATES], R[MAX_STATES][MAX_STATES];
  for (int k = 0; k < n; k++) {
    // exp(z) of |z| below 2^-54 rounds to 1 + z; every rate matrix has an
    // eigenvalue 0 (or of the size of rounding), so this spares one exp of
    // every n.
    const double z = t * w.val[k];
    e[k] = std::fabs(z) < 0x1p-54 ? 1.0 + z : std::exp(z);
  }
  if (!pairs) {
    for (int i = 0; i < n; i++)
      for (int k = 0; k < n; k++) M[i][k] = w.vec[i][k] * e[k];
  } else {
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
void diagonal_by_complement(double (&A)[MAX_STATES][MAX_STATES], int runtime_n) {
  const int n = N ? N : runtime_n;
  for (int i = 0; i < n; i++) {
    double rest = 0.0;
    for (int j = 0; j < n; j++)
      if (j != i) rest += A[i][j];
    const double diagonal = 1.0 - rest;
    A[i][i] = diagonal > 0.0 ? diagonal : 0.0;
  }
}

// P(t) without eigenvectors: uniformisation with scaling and squaring.
// With c the largest total rate out of a state, B = Q + c·I has no negative
// entry, and exp(Q·τ) = e^(-c·τ)·Σ_k (B·τ)^k / k! is a sum of non-negative
// terms: nothing cancels, whatever the eigenvalues (repeated, complex,
// defective). τ = t / 2^s is chosen with c·τ ≤ 1/2, so that ||B·τ||_∞ = c·τ
// and the series converges fast; P(t) is then P(τ) squared s times.
template <int N>
double series_transition(StateMatrix& P, double t, int runtime_n, const TransitionWorkspace& w) {
  const int n = N ? N : runtime_n;
  double A[MAX_STATES][MAX_STATES], term[MAX_STATES][MAX_STATES], next[MAX_STATES][MAX_STATES];
  const double c = w.uniform_rate;
  int squarings = 0;
  double tau = t;
  const double reach = c * t;
  if (reach > SERIES_PIECE) {
    // 2^squarings > c·t / SERIES_PIECE, since c·t < 2^(ilogb(c·t) + 1).
    // c·t may overflow for rates near the largest double: the exponents
    // then give a count that is one or two too many, never too few
    // (c < 2^(ilogb(c) + 1), likewise t).
    squarings = std::isfinite(reach) ? std::ilogb(reach) - std::ilogb(SERIES_PIECE) + 1
                                     : std::ilogb(c) + std::ilogb(t) + 3;
    tau = std::ldexp(t, -squarings);
  }
  double B[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) B[i][j] = (i == j ? c + w.generator[i][i] : w.generator[i][j]) * tau;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] = term[i][j] = (i == j) ? 1.0 : 0.0;
  // term_k = term_(k-1)·B / k, row by row: each row of the product is a sum
  // of rows of B, which the compiler takes a whole row at a time.
  double (*now)[MAX_STATES] = term;
  double (*then)[MAX_STATES] = next;
  for (int k = 1; k <= SERIES_TERMS_MAX; k++) {
    const double inverse_k = 1.0 / k;
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
      double row[MAX_STATES] = {};
      for (int m = 0; m < n; m++) {
        const double f = now[i][m] * inverse_k;
        for (int j = 0; j < n; j++) row[j] += f * B[m][j];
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
  const double damping = std::exp(-c * tau);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] *= damping;
  diagonal_by_complement<N>(A, n);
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
  double sum = 0.0;
  for (int i = 0; i < n; i++) {
    double deficit = 1.0;
    for (int j = 0; j < n; j++) deficit -= A[i][j];
    sum += deficit * deficit;
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) P[i][j] = A[i][j];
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
}

}  // namespace varnic
