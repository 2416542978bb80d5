// Rates of n-state models for the tests and the benchmarks, in the
// program's parameter order: q01, q02, ..., q10, q12, ..., each row's
// off-diagonal entries in turn. A full parameter vector adds the exponent of
// the branch lengths ("scale") after the rates.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace test_support {

// Where q_ij stands among the rates.
inline int rate_index(int n, int i, int j) { return i * (n - 1) + (j < i ? j : j - 1); }

// The rates q(i, j) of every pair i != j, in parameter order.
template <class Rate>
std::vector<double> rates_in_order(int n, Rate q) {
  std::vector<double> x;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (j != i) x.push_back(q(i, j));
  return x;
}

// The full parameter vector: the rates, then "scale".
inline std::vector<double> params(std::vector<double> rates, double scale = 1.0) {
  rates.push_back(scale);
  return rates;
}

// Every rate uniform on (lo, hi); scale 1.
inline std::vector<double> random_rates(int n, std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> rate(lo, hi);
  std::vector<double> x;
  for (int k = 0; k < n * (n - 1); k++) x.push_back(rate(rng));
  return params(x);
}

// Rates that span `orders` orders of magnitude, log-uniform below 1; each
// is 0 with probability `zeros`, and every rate out of the first
// `absorbing` states is 0. Scale 1.
inline std::vector<double> spanning_rates(int n, double orders, double zeros, std::mt19937_64& rng,
                                          int absorbing = 0) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x;
  for (int k = 0; k < n * (n - 1); k++) {
    const bool absorbed = k / (n - 1) < absorbing;
    const bool zero = unit(rng) < zeros;
    const double rate = std::pow(10.0, -orders * unit(rng));
    x.push_back(absorbed || zero ? 0.0 : rate);
  }
  return params(x);
}

// Rates of a reversible model, q_ij = s_ij·pi_j with s symmetric: Q is
// similar to a symmetric matrix, so its eigenvalues are real, yet Q itself
// is not symmetric. pi() draws pi_0 .. pi_n-1, then s() draws s_ij for
// i < j row by row. No scale.
template <class Pi, class S>
std::vector<double> reversible_rates_from(int n, Pi pi, S s) {
  std::vector<double> p(static_cast<std::size_t>(n));
  std::vector<std::vector<double>> sym(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
  for (int i = 0; i < n; i++) p[i] = pi();
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) sym[i][j] = sym[j][i] = s();
  return rates_in_order(n, [&](int i, int j) { return sym[i][j] * p[j]; });
}

// A reversible model with pi_i uniform on (lo, hi) and s_ij twice that;
// scale 1.
inline std::vector<double> reversible_rates(int n, std::mt19937_64& rng, double lo, double hi) {
  std::uniform_real_distribution<double> unit(lo, hi);
  return params(reversible_rates_from(
      n, [&] { return unit(rng); }, [&] { return 2.0 * unit(rng); }));
}

}  // namespace test_support
