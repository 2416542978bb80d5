#include "optimise/chi_square.h"

#include <cmath>

namespace varnic {

namespace {

constexpr int MAX_TERMS = 1000;
constexpr double RELATIVE = 1e-15;
constexpr double TINY = 1e-300;

// P(a, x) by its power series, for x < a + 1, where the series converges
// fast: P = e^-x x^a / Γ(a+1) · Σ x^k / ((a+1)…(a+k)).
double lower_series(double a, double x) {
  double term = 1.0 / a, sum = term;
  for (int k = 1; k < MAX_TERMS; k++) {
    term *= x / (a + k);
    sum += term;
    if (std::fabs(term) < std::fabs(sum) * RELATIVE) break;
  }
  return sum * std::exp(-x + a * std::log(x) - std::lgamma(a));
}

// Q(a, x) by its continued fraction (modified Lentz), for x >= a + 1.
double upper_fraction(double a, double x) {
  double b = x + 1.0 - a;
  double c = 1.0 / TINY;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < MAX_TERMS; i++) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < TINY) d = TINY;
    c = b + an / c;
    if (std::fabs(c) < TINY) c = TINY;
    d = 1.0 / d;
    const double delta = d * c;
    h *= delta;
    if (std::fabs(delta - 1.0) < RELATIVE) break;
  }
  return std::exp(-x + a * std::log(x) - std::lgamma(a)) * h;
}

}  // namespace

double chi_square_upper(double x, int df) {
  if (!(x > 0.0)) return 1.0;
  const double a = 0.5 * df, half = 0.5 * x;
  if (std::isinf(half)) return 0.0;
  return half < a + 1.0 ? 1.0 - lower_series(a, half) : upper_fraction(a, half);
}

}  // namespace varnic
