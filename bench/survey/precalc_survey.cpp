// Survey of PreCalc over random rate matrices: how many it refuses (the
// goal is none: every matrix of finite, non-negative rates within 20 orders
// of magnitude has its P(t)), which route it takes by the kind of spectrum,
// and how far the rows of P(1.0) are from summing to 1 (the goal is 1e-12).
//
// Whether the eigenvalues of a matrix are real and distinct is decided here
// without Meschach: the characteristic polynomial (Faddeev–LeVerrier) and its
// roots (Durand–Kerner), both in long double, on the matrix scaled to entries
// of at most 1. Eigenvalues count as distinct when every two roots are at
// least 1e-4 apart and then as real when no imaginary part exceeds 1e-9 (in
// the scaled units); matrices with roots closer than that (repeated or nearly
// repeated eigenvalues, real or complex) are counted apart.
//
//   precalc_survey [matrices per n and kind, default 1000000] [seed] [kind]
//
// (kind 0 to 3 runs that one kind only.)
//
// Kinds of matrix: "uniform" rates uniform on (0, 1); "log-uniform" rates
// 10^u with u uniform on (-2, 2); "sparse" each rate 0 with probability 0.3,
// otherwise uniform on (0, 1); "absorbing" uniform rates with every rate out
// of two to four states 0 (at most n - 1 of them).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "records/settings.h"
#include "model/transition.h"

namespace {

using varnic::MAX_STATES;
using varnic::StateMatrix;

enum Spectrum { REAL_DISTINCT, COMPLEX, NEARLY_REPEATED };

// Complex arithmetic in long double without the library's care for
// infinities, which costs more than everything else here.
struct Cx {
  long double re, im;
};
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx operator*(Cx a, Cx b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Cx operator/(Cx a, Cx b) {
  const long double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}
inline long double cabs(Cx a) { return std::hypot(a.re, a.im); }

// Decides the kind of spectrum of the n × n matrix q by the roots of its
// characteristic polynomial.
Spectrum classify(const StateMatrix& q, int n) {
  long double scale = 0.0L;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) scale = std::max(scale, std::fabs(static_cast<long double>(q[i][j])));
  if (scale == 0.0L) return NEARLY_REPEATED;  // the zero matrix: one eigenvalue n times
  long double a[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) a[i][j] = q[i][j] / scale;

  // Faddeev–LeVerrier: M_1 = I, c_{n-k} = -tr(A·M_k)/k, M_{k+1} = A·M_k + c_{n-k}·I.
  long double c[MAX_STATES + 1];  // c[k]: coefficient of x^k; c[n] = 1
  c[n] = 1.0L;
  long double m[MAX_STATES][MAX_STATES] = {}, am[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++) m[i][i] = 1.0L;
  for (int k = 1; k <= n; k++) {
    long double trace = 0.0L;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        long double s = 0.0L;
        for (int l = 0; l < n; l++) s += a[i][l] * m[l][j];
        am[i][j] = s;
      }
    for (int i = 0; i < n; i++) trace += am[i][i];
    c[n - k] = -trace / k;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) m[i][j] = am[i][j] + (i == j ? c[n - k] : 0.0L);
  }

  // Durand–Kerner from the usual spread of starting points; the roots lie
  // within 2 of the origin (Gershgorin: rows sum to 0, entries at most 1).
  Cx z[MAX_STATES];
  z[0] = {1.5L, 0.0L};
  for (int k = 1; k < n; k++) z[k] = z[k - 1] * Cx{0.4L, 0.9L};
  for (int iter = 0; iter < 500; iter++) {
    long double moved = 0.0L;
    for (int k = 0; k < n; k++) {
      Cx value{1.0L, 0.0L}, den{1.0L, 0.0L};
      for (int l = n - 1; l >= 0; l--) {
        value = value * z[k];
        value.re += c[l];
      }
      for (int l = 0; l < n; l++)
        if (l != k) den = den * (z[k] - z[l]);
      const Cx step = value / den;
      z[k] = z[k] - step;
      moved = std::max(moved, cabs(step));
    }
    if (moved < 1e-14L) break;
  }

  // A root of multiplicity m comes out spread over about 1e-19^(1/m), so
  // roots closer than 1e-4 may be one repeated eigenvalue, real or not.
  for (int k = 0; k < n; k++)
    for (int l = k + 1; l < n; l++)
      if (cabs(z[k] - z[l]) < 1e-4L) return NEARLY_REPEATED;
  for (int k = 0; k < n; k++)
    if (std::fabs(z[k].im) > 1e-9L) return COMPLEX;
  return REAL_DISTINCT;
}

// The row-sum deviation of P(1.0), and whether an entry lies outside
// [0, 1] by more than rounding.
struct Check {
  double deviation;
  bool outside;
};
Check check_p1(int n, varnic::TransitionWorkspace& w) {
  StateMatrix P{};
  const double deviation = varnic::Calc_P(P, 1.0, w);
  bool outside = false;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) outside = outside || P[i][j] < -1e-12 || P[i][j] > 1.0 + 1e-12;
  return {deviation, outside};
}

struct Tally {
  long count[3] = {};
  long series[3] = {};  // ... that took the series route
  long refused = 0;
  long bad_rows = 0;  // P(1.0) rows off 1 by more than 1e-12, or entries outside [0, 1]
  double worst_deviation = 0.0;
};

void fill_rates(int kind, int n, long m, std::mt19937_64& rng, double* x) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < n * (n - 1); k++) {
    double r = unit(rng);
    if (kind == 1) r = std::pow(10.0, 4.0 * r - 2.0);
    if (kind == 2) r = unit(rng) < 0.3 ? 0.0 : r;
    x[k] = r;
  }
  if (kind == 3) {
    const int absorbing = std::min(n - 1, 2 + static_cast<int>(m % 3));
    for (int i = 0; i < absorbing; i++) {
      const int state = (i + static_cast<int>(m)) % n;
      for (int j = 0; j < n - 1; j++) x[state * (n - 1) + j] = 0.0;
    }
  }
  x[n * (n - 1)] = 1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const long per_case = argc > 1 ? std::atol(argv[1]) : 1000000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20240601UL;
  const char* kinds[] = {"uniform", "log-uniform", "sparse", "absorbing"};

  std::printf("PreCalc over %ld random rate matrices per number of states and kind (seed %lu)\n\n",
              per_case, seed);
  std::printf("%-11s %2s %9s %8s %9s %8s %9s %8s %8s %8s %9s %9s %9s\n", "kind", "n", "real-dist",
              "series", "complex", "series", "near-rep", "series", "refused", "bad-P1", "worst-dev",
              "split-blk", "lib-error");
  long refused_total = 0, bad_total = 0;
  const int only_kind = argc > 3 ? std::atoi(argv[3]) : -1;
  for (int kind = 0; kind < 4; kind++) {
    if (only_kind >= 0 && kind != only_kind) continue;
    for (int n = 2; n <= MAX_STATES; n++) {
      if (kind == 3 && n < 3) continue;  // two absorbing states of two: no rates at all
      std::mt19937_64 rng(seed + 1000UL * kind + n);
      varnic::TransitionWorkspace w;
      Tally tally;
      double x[varnic::MAX_PARAMS];
      StateMatrix q{};
      for (long m = 0; m < per_case; m++) {
        fill_rates(kind, n, m, rng, x);
        varnic::build_rate_matrix(x, n, q);
        // Two or more absorbing states make the eigenvalue 0 a repeated one;
        // the search for roots is slowest on exactly those, so it is spared.
        const Spectrum sp = kind == 3 ? NEARLY_REPEATED : classify(q, n);
        tally.count[sp]++;
        if (varnic::PreCalc(q, n, w) != 0) {
          if (++tally.refused <= 3) {
            std::printf("  refused:");
            for (int k = 0; k < n * (n - 1); k++) std::printf(" %a", x[k]);
            std::printf("\n");
          }
        } else {
          if (w.route == varnic::Route::series) tally.series[sp]++;
          const Check c = check_p1(n, w);
          tally.worst_deviation = std::max(tally.worst_deviation, c.deviation);
          if (!(c.deviation <= 1e-12) || c.outside) {
            if (++tally.bad_rows <= 3) {
              std::printf("  P(1.0) off by %g:", c.deviation);
              for (int k = 0; k < n * (n - 1); k++) std::printf(" %a", x[k]);
              std::printf("\n");
            }
          }
        }
        varnic::Calc_End(w);
      }
      const varnic::PreCalcCounts& after = w.counts;
      std::printf("%-11s %2d %9ld %8ld %9ld %8ld %9ld %8ld %8ld %8ld %9.1e %9ld %9ld\n", kinds[kind], n,
                  tally.count[REAL_DISTINCT], tally.series[REAL_DISTINCT], tally.count[COMPLEX],
                  tally.series[COMPLEX], tally.count[NEARLY_REPEATED], tally.series[NEARLY_REPEATED],
                  tally.refused, tally.bad_rows, tally.worst_deviation,
                  after.split_block, after.library_error);
      std::fflush(stdout);
      refused_total += tally.refused;
      bad_total += tally.bad_rows;
    }
  }
  std::printf("\nrefused: %ld; P(1.0) off by more than 1e-12: %ld\n", refused_total, bad_total);
  return refused_total == 0 && bad_total == 0 ? 0 : 1;
}
