// The bounded quasi-Newton minimiser against minima known in closed form:
// quadratics whose minimum lies inside the box or beyond it (where the
// minimum over the box is the projection, for a separable quadratic),
// Rosenbrock's valley, a coupled quadratic in ten variables, and functions
// with points outside their domain; each with difference quotients and
// with the function's own gradient.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "optimise/quasi_newton.h"

using namespace varnic;

namespace {

TEST(QuasiNewton, SeparableQuadraticEndsAtTheMinimumProjectedOntoTheBox) {
  // Minimum at c; the box cuts coordinates 1 (above) and 3 (below) off.
  const double c[4] = {0.3, 5.0, -0.7, -9.0};
  const double w[4] = {1.0, 10.0, 0.1, 3.0};
  const double lower[4] = {-1, -1, -1, -2}, upper[4] = {1, 2, 1, 2};
  const BoxObjective f = [&](const double* x) {
    double s = 0;
    for (int i = 0; i < 4; i++) s += w[i] * (x[i] - c[i]) * (x[i] - c[i]);
    return s;
  };
  double x[4] = {0.9, -0.9, 0.9, 1.9};
  // Central differences are exact on a quadratic: the minimum can be asked
  // for far more tightly than by default.
  BoxSettings tight;
  tight.gradient_tolerance = 1e-10;
  const BoxMinimum m = minimise_in_box(f, x, 4, lower, upper, tight);
  EXPECT_TRUE(m.converged);
  EXPECT_NEAR(x[0], 0.3, 1e-9);
  EXPECT_EQ(x[1], 2.0);  // exactly on the bound
  EXPECT_NEAR(x[2], -0.7, 1e-9);
  EXPECT_EQ(x[3], -2.0);
  const double at_projection = 10.0 * 9.0 + 3.0 * 49.0;
  EXPECT_NEAR(m.value, at_projection, 1e-10);
  EXPECT_EQ(m.value, f(x));
}

TEST(QuasiNewton, RosenbrockValley) {
  const BoxObjective f = [](const double* x) {
    return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
  };
  const double lower[2] = {-5, -5}, upper[2] = {5, 5};
  double x[2] = {-1.2, 1.0};
  const BoxMinimum m = minimise_in_box(f, x, 2, lower, upper);
  EXPECT_NEAR(x[0], 1.0, 1e-5);
  EXPECT_NEAR(x[1], 1.0, 1e-5);
  EXPECT_LT(m.value, 1e-10);
}

TEST(QuasiNewton, CoupledQuadraticInTenVariables) {
  // f = (x - c)ᵀ A (x - c) with A = BᵀB + I/10: positive definite, its
  // minimum c lies inside the box.
  constexpr int n = 10;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double B[n][n], A[n][n], c[n];
  for (auto& row : B)
    for (double& b : row) b = u(rng);
  for (int i = 0; i < n; i++) {
    c[i] = u(rng);
    for (int j = 0; j < n; j++) {
      A[i][j] = i == j ? 0.1 : 0.0;
      for (int k = 0; k < n; k++) A[i][j] += B[k][i] * B[k][j];
    }
  }
  const BoxObjective f = [&](const double* x) {
    double s = 0;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) s += (x[i] - c[i]) * A[i][j] * (x[j] - c[j]);
    return s;
  };
  double x[n], lower[n], upper[n];
  for (int i = 0; i < n; i++) x[i] = 0.0, lower[i] = -3.0, upper[i] = 3.0;
  const BoxMinimum m = minimise_in_box(f, x, n, lower, upper);
  EXPECT_TRUE(m.converged);
  for (int i = 0; i < n; i++) EXPECT_NEAR(x[i], c[i], 1e-5) << i;
  EXPECT_LT(m.value, 1e-10);
}

TEST(QuasiNewton, CentralDifferencesFinishWhatForwardOnesLeaveShort) {
  // A long narrow valley (curvatures 2e4 and 2): forward quotients of step
  // h shift the minimum by about h/2 along each axis, which costs 1e4·h²/4
  // in value across the valley and more once the valley is turned against
  // the axes; the central finish removes the shift.
  const double c = std::cos(0.3), s = std::sin(0.3);
  const BoxObjective f = [&](const double* x) {
    const double u = c * x[0] + s * x[1], v = -s * x[0] + c * x[1];
    return 1e4 * u * u + v * v;
  };
  const double lower[2] = {-5, -5}, upper[2] = {5, 5};
  BoxSettings forward_only;
  forward_only.finish_central = false;
  forward_only.difference_step = 1e-4;
  double a[2] = {3.0, -2.0}, b[2] = {3.0, -2.0};
  const BoxMinimum left_short = minimise_in_box(f, a, 2, lower, upper, forward_only);
  BoxSettings finishing = forward_only;
  finishing.finish_central = true;
  const BoxMinimum finished = minimise_in_box(f, b, 2, lower, upper, finishing);
  EXPECT_GT(left_short.value, 1e-6);
  EXPECT_LT(finished.value, 1e-11);
}

TEST(QuasiNewton, OneVariable) {
  const BoxObjective f = [](const double* x) { return std::exp(x[0]) - 2.0 * x[0]; };  // minimum at log 2
  const double lower = -10, upper = 10;
  double x = 5.0;
  const BoxMinimum m = minimise_in_box(f, &x, 1, &lower, &upper);
  // The gradient e^x - 2 is at most the default tolerance 1e-6 there.
  EXPECT_NEAR(x, std::log(2.0), 1e-6);
  EXPECT_NEAR(m.value, 2.0 - 2.0 * std::log(2.0), 1e-12);
}

TEST(QuasiNewton, StopsAtTheEdgeOfTheDomainAndNeverAcceptsAPointOutside) {
  // The quadratic's minimum (0, 0) lies where f is not defined (x0 < 0.5):
  // the best point of the domain is (0.5, 0).
  int evaluations = 0;
  const BoxObjective f = [&](const double* x) {
    evaluations++;
    if (x[0] < 0.5) return HUGE_VAL;
    return x[0] * x[0] + x[1] * x[1];
  };
  const double lower[2] = {-4, -4}, upper[2] = {4, 4};
  double x[2] = {3.0, 2.0};
  const BoxMinimum m = minimise_in_box(f, x, 2, lower, upper);
  ASSERT_TRUE(std::isfinite(m.value));
  EXPECT_GE(x[0], 0.5);
  EXPECT_NEAR(x[0], 0.5, 1e-6);
  EXPECT_NEAR(x[1], 0.0, 1e-6);
  EXPECT_EQ(m.value, f(x));
  EXPECT_GT(evaluations, 0);
}

TEST(QuasiNewton, StartOutsideTheDomainReturnsAtOnce) {
  int evaluations = 0;
  const BoxObjective f = [&](const double*) {
    evaluations++;
    return NAN;
  };
  const double lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
  double x[3] = {2.0, 0.5, -1.0};
  const BoxMinimum m = minimise_in_box(f, x, 3, lower, upper);
  EXPECT_FALSE(std::isfinite(m.value));
  EXPECT_EQ(evaluations, 1);
  EXPECT_EQ(m.iterations, 0);
}

TEST(QuasiNewton, NeverEndsAboveItsStartAndStartsInsideTheBox) {
  // A flat function: nothing to gain, the start (moved into the box) stays.
  const BoxObjective f = [](const double*) { return 4.0; };
  const double lower[2] = {0, 0}, upper[2] = {1, 1};
  double x[2] = {-3.0, 0.25};
  const BoxMinimum m = minimise_in_box(f, x, 2, lower, upper);
  EXPECT_EQ(m.value, 4.0);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.25);
}

// The function's own gradient: the same minima, the walls of the domain
// still found (by the quotients the minimiser falls back to), points where
// the gradient is not known taken by quotients, and far fewer evaluations.
struct ExactCase {
  const char* name;
  int n;
  std::function<double(const double*)> f;
  std::function<bool(const double*, double*)> g;
  std::vector<double> start, lower, upper, minimum;
};

std::vector<ExactCase> exact_cases() {
  const auto rosenbrock = [](const double* x) {
    return 100.0 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1.0 - x[0], 2);
  };
  const auto rosenbrock_gradient = [](const double* x, double* g) {
    g[0] = -400.0 * x[0] * (x[1] - x[0] * x[0]) - 2.0 * (1.0 - x[0]);
    g[1] = 200.0 * (x[1] - x[0] * x[0]);
    return true;
  };
  // The quadratic's minimum (0, 0) lies outside the domain x0 >= 0.5, where
  // the gradient is still given: only the quotients see the wall.
  const auto walled = [](const double* x) { return x[0] < 0.5 ? HUGE_VAL : x[0] * x[0] + x[1] * x[1]; };
  const auto walled_gradient = [](const double* x, double* g) {
    g[0] = 2.0 * x[0];
    g[1] = 2.0 * x[1];
    return true;
  };
  // A gradient unknown on half the plane (x1 > 0): quotients there.
  const auto bowl = [](const double* x) { return std::pow(x[0] - 1.0, 2) + 3.0 * std::pow(x[1] + 0.5, 2) + x[0] * x[1]; };
  const auto half_known = [](const double* x, double* g) {
    g[0] = 2.0 * (x[0] - 1.0) + x[1];
    g[1] = 6.0 * (x[1] + 0.5) + x[0];
    return x[1] <= 0.0;
  };
  // The minimum of the bowl: 2(x0 - 1) + x1 = 0, 6(x1 + 0.5) + x0 = 0.
  const double x1 = -8.0 / 11.0, x0 = 1.0 - x1 / 2.0;
  // The projected minimum: the box cuts x1 at -0.2 from below.
  return {
      {"rosenbrock", 2, rosenbrock, rosenbrock_gradient, {-1.2, 1.0}, {-5, -5}, {5, 5}, {1.0, 1.0}},
      {"wall of the domain", 2, walled, walled_gradient, {3.0, 2.0}, {-4, -4}, {4, 4}, {0.5, 0.0}},
      {"gradient unknown on half the plane", 2, bowl, half_known, {3.0, 2.0}, {-4, -4}, {4, 4}, {x0, x1}},
      {"bound", 2, bowl, half_known, {3.0, 2.0}, {-4, -0.2}, {4, 4}, {1.1, -0.2}},
  };
}

TEST(QuasiNewton, ExactGradientReachesTheMinimaOfTheQuotients) {
  for (const ExactCase& c : exact_cases()) {
    SCOPED_TRACE(c.name);
    int by_quotients = 0, with_gradient = 0;
    int* counter = nullptr;
    const BoxObjective f = [&](const double* x) {
      (*counter)++;
      return c.f(x);
    };
    std::vector<double> x = c.start, y = c.start;
    counter = &by_quotients;
    const BoxMinimum quotients = minimise_in_box(f, x.data(), c.n, c.lower.data(), c.upper.data());
    BoxSettings settings;
    settings.exact_gradient = c.g;
    counter = &with_gradient;
    const BoxMinimum exact = minimise_in_box(f, y.data(), c.n, c.lower.data(), c.upper.data(), settings);
    for (int i = 0; i < c.n; i++) {
      EXPECT_NEAR(x[i], c.minimum[i], 1e-5) << i;
      EXPECT_NEAR(y[i], c.minimum[i], 1e-5) << i;
    }
    EXPECT_NEAR(quotients.value, c.f(c.minimum.data()), 1e-9);
    EXPECT_NEAR(exact.value, c.f(c.minimum.data()), 1e-9);
    EXPECT_EQ(exact.value, c.f(y.data()));
    EXPECT_LT(with_gradient, by_quotients);
  }
}

}  // namespace
