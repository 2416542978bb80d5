#include "model/gradient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "model/transition.h"
#include "records/params.h"
#include "records/settings.h"
#include "tests/unit/tree_fixture.h"

namespace varnic {
namespace {

using namespace fixture;

GradientWorkspace gradient_workspace;

double gradient_at(const std::vector<double>& x, std::vector<double>& g) {
  g.assign(static_cast<std::size_t>(test_shape.num_params), 0.0);
  return Calc_Like12_gradient(test_tree, test_shape, x.data(), g.data(), gradient_workspace);
}

// ∂f/∂x_k of f = Calc_Like12 by differences, extrapolated (Richardson) so
// that the step's own error falls as its third or fourth power: central
// differences where x_k > 0, and one-sided ones of second order at a rate
// of 0 (no negative rate has a model). Near a rate of 0 that opens the only
// path to a tip's state, f behaves like -ln(a + b·x_k), whose derivatives
// grow as (b/a)^m: the step is shrunk until it moves the first derivative
// by about 1e-3 of itself, h·|f'| ≤ 1e-3.
double difference_quotient(std::vector<double> x, int k) {
  const double x0 = x[k];
  auto f = [&](double v) {
    x[k] = v;
    return Calc_Like12(x.data());
  };
  const double f0 = f(x0);
  auto forward = [&](double step) { return (-3.0 * f0 + 4.0 * f(x0 + step) - f(x0 + 2.0 * step)) / (2.0 * step); };
  auto central = [&](double step) { return (f(x0 + step) - f(x0 - step)) / (2.0 * step); };
  double h = 1e-3 * std::fmax(std::fabs(x0), 0.05);
  const double rough = forward(h);
  h = std::fmin(h, 1e-3 / std::fmax(std::fabs(rough), 1.0));
  if (x0 > 2.0 * h) return (4.0 * central(0.5 * h) - central(h)) / 3.0;
  return (4.0 * forward(0.5 * h) - forward(h)) / 3.0;
}

// a and b agree to 1e-12 relative, or absolute below 1 in magnitude.
bool agree(double a, double b) {
  return std::fabs(a - b) <= 1e-12 * std::fmax(1.0, std::fmax(std::fabs(a), std::fabs(b)));
}

struct MatrixCase {
  std::string what;
  int n;
  std::vector<double> x;  // rates; scale is set by the test
  Route route;            // the route PreCalc takes for it
  bool pairs;             // complex pairs among its eigenvalues
};

std::vector<double> symmetric_rates(int n, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.1, 1.0);
  std::vector<std::vector<double>> s(n, std::vector<double>(n, 0.0));
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) s[i][j] = s[j][i] = unit(rng);
  return params(test_support::rates_in_order(n, [&](int i, int j) { return s[i][j]; }));
}

// Every rate drawn, then the rates of a fixed pattern set to 0 (the cycle
// i -> i+1 kept, so that every state can be reached).
std::vector<double> rates_with_zeros(int n, std::mt19937_64& rng) {
  std::vector<double> x = random_rates(n, rng);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (j != i && j != (i + 1) % n && (i + 2 * j) % 3 == 0) x[test_support::rate_index(n, i, j)] = 0.0;
  return x;
}

// A draw of random rates with a complex pair of eigenvalues.
std::vector<double> complex_rates(int n, std::mt19937_64& rng) {
  for (;;) {
    std::vector<double> x = random_rates(n, rng);
    StateMatrix Q{};
    build_rate_matrix(x.data(), n, Q);
    TransitionWorkspace w;
    const bool pairs = PreCalc(Q, n, w) == 0 && w.route == Route::eigen && w.pairs_present;
    Calc_End(w);
    if (pairs) return x;
  }
}

std::vector<MatrixCase> matrix_cases() {
  std::mt19937_64 rng(2027);
  std::vector<MatrixCase> cases = {
      {"equal rates", 3, params(std::vector<double>(6, 0.4)), Route::symmetric, false},
      {"equal rates", 6, params(std::vector<double>(30, 0.3)), Route::symmetric, false},
      {"symmetric", 4, symmetric_rates(4, rng), Route::symmetric, false},
      {"reversible", 5, reversible_rates(5, rng), Route::symmetric, false},
      {"two states", 2, params({0.7, 0.3}), Route::symmetric, false},
      {"two states, one rate 0", 2, params({0.4, 0.0}), Route::eigen, false},
      {"every rate different", 3, complex_rates(3, rng), Route::eigen, true},
      {"every rate different", 6, complex_rates(6, rng), Route::eigen, true},
      {"rates of 0", 4, rates_with_zeros(4, rng), Route::eigen, true},
      {"rates of 0", 6, rates_with_zeros(6, rng), Route::eigen, true},
      {"the three-state cycle with slow returns", 3, params({1, 0.05, 0.05, 1, 1, 0.05}), Route::eigen, true},
      // Eigenvalue -1 three times with one eigenvector.
      {"defective", 4, params({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), Route::series, false},
      // Eigenvalues 0, -1, -(1 + 1e-7): eigenvectors all but parallel.
      {"nearly defective", 3, params({1, 0, 0, 1 + 1e-7, 0, 0}), Route::eigen, false},
  };
  return cases;
}

// The route and spectrum each case is meant to stand for.
TEST(GradientCases, EachCaseTakesTheRouteItStandsFor) {
  for (const MatrixCase& c : matrix_cases()) {
    StateMatrix Q{};
    build_rate_matrix(c.x.data(), c.n, Q);
    TransitionWorkspace w;
    ASSERT_EQ(PreCalc(Q, c.n, w), 0) << c.what;
    EXPECT_EQ(w.route, c.route) << c.what << ", n " << c.n;
    EXPECT_EQ(w.pairs_present, c.pairs) << c.what << ", n " << c.n;
    Calc_End(w);
  }
}

// Fixes node k to the first state from `first` on (cyclically) under which
// the data remain possible at x; returns that state.
int fix_possible_state(int k, int first, const std::vector<double>& x) {
  const int n = test_shape.num_states;
  for (int m = 0; m < n; m++) {
    Fossil(k, (first + m) % n);
    if (Calc_Like12(x.data()) < PENALTY) return (first + m) % n;
  }
  Fossil(k, NO_FOSSIL);
  return NO_FOSSIL;
}

class GradientTest : public ::testing::Test {
 protected:
  void TearDown() override { reset_tree(); }
};

// The analytic gradient against differences of Calc_Like12, for every
// class of rate matrix, with and without the exponent of the branch
// lengths, with fixed states on internal and terminal nodes, with tips
// without a value or with a set of states; and the value
// it returns against Calc_Like12's.
TEST_F(GradientTest, MatchesDifferencesOfTheLikelihoodOnEveryClassOfMatrix) {
  std::mt19937_64 rng(3031);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (const MatrixCase& c : matrix_cases()) {
    for (int variant = 0; variant < 4; variant++) {
      const bool scaled = variant >= 1;
      use_model(c.n, scaled);
      build_tree(random_tree(30, c.n, rng, 0.1, 0.1));
      std::vector<double> x = c.x;
      x.back() = scaled ? 0.8 : 1.0;
      if (variant == 2) {
        // A terminal node fixed to its own state, and an internal node to
        // a state the data allow.
        const int tips = (nnodes + 1) / 2;
        const int tip_node = static_cast<int>(unit(rng) * tips) % tips;
        Fossil(tip_node, tree[tip_node].state);
        const int internal = tips + static_cast<int>(unit(rng) * (nnodes - tips - 1));
        ASSERT_NE(fix_possible_state(internal, static_cast<int>(unit(rng) * c.n) % c.n, x), NO_FOSSIL);
      }
      if (variant == 3) {
        // A tip without a value and a tip with a set of states.
        tree[0].state = NO_DATA;
        tree[1].state = set_value(1u | 1u << (c.n - 1));
      }
      const std::string what = c.what + ", n " + std::to_string(c.n) + ", variant " + std::to_string(variant);
      const double expected = Calc_Like12(x.data());
      ASSERT_LT(expected, PENALTY) << what;
      std::vector<double> g;
      const double value = gradient_at(x, g);
      EXPECT_TRUE(agree(value, expected)) << what << ": " << value << " against " << expected;
      const int counted = counted_params(test_shape);
      std::vector<double> d(static_cast<std::size_t>(counted));
      double largest = 0.0;
      for (int k = 0; k < counted; k++) {
        d[k] = difference_quotient(x, k);
        largest = std::fmax(largest, std::fabs(d[k]));
      }
      for (int k = 0; k < counted; k++) {
        const double tolerance = 1e-6 * std::fmax(std::fabs(d[k]), 1e-2 * largest);
        EXPECT_NEAR(g[k], d[k], tolerance) << what << ", parameter " << test_shape.pname[k];
      }
      if (!scaled) {
        EXPECT_EQ(g[test_shape.num_params - 1], 0.0) << what;
      }
    }
  }
}

// The search's free variables: tied parameters share a variable, whose
// derivative is the sum over them; a fixed parameter has none. Checked
// against differences of the likelihood over the free variables.
TEST_F(GradientTest, FreeVariablesSumOverTiedParameters) {
  std::mt19937_64 rng(3037);
  use_model(3, 1);
  build_tree(random_tree(25, 3, rng, 0.1));
  ParamTable table;
  init_param_table(table, test_shape);
  // q01 = q10, q02 = q20 = q21, q12 fixed to 0.3: free variables q01, q02
  // and scale.
  ASSERT_EQ(Restrict(table, 2, 0, -1.0), 0);
  ASSERT_EQ(Restrict(table, 4, 1, -1.0), 0);
  ASSERT_EQ(Restrict(table, 5, 1, -1.0), 0);
  ASSERT_EQ(Restrict(table, 3, -1, 0.3), 0);
  const int K = free_variable_count(table, test_shape);
  ASSERT_EQ(K, 3);
  auto full_of = [&](const std::vector<double>& v) {
    std::vector<double> x(static_cast<std::size_t>(test_shape.num_params), 1.0);
    for (int k = 0; k < counted_params(test_shape); k++)
      x[k] = table.remap[k] < 0 ? table.fixvec[-table.remap[k] - 1] : v[table.remap[k]];
    return x;
  };
  const std::vector<double> v = {0.6, 0.25, 0.7};
  std::vector<double> full;
  gradient_at(full_of(v), full);
  std::vector<double> free(static_cast<std::size_t>(K));
  free_variable_gradient(table, test_shape, full.data(), free.data());
  for (int var = 0; var < K; var++) {
    auto f = [&](double value) {
      std::vector<double> w = v;
      w[var] = value;
      return Calc_Like12(full_of(w).data());
    };
    const double h = 1e-3 * v[var];
    auto central = [&](double step) { return (f(v[var] + step) - f(v[var] - step)) / (2.0 * step); };
    const double d = (4.0 * central(0.5 * h) - central(h)) / 3.0;
    EXPECT_NEAR(free[var], d, 1e-6 * std::fabs(d)) << "variable " << var;
  }
  // Tied parameters add up: the variable of q02, q20 and q21.
  EXPECT_EQ(free[1], full[1] + full[4] + full[5]);
  EXPECT_EQ(free[2], full[6]);
}

// Where Calc_Like12 gives the penalty, so does the gradient, with every
// entry NaN: data impossible under the model, a negative rate, a negative
// branch length.
TEST_F(GradientTest, NoLikelihoodNoGradient) {
  use_model(2);
  struct Case {
    const char* what;
    std::vector<NodeShape> shape;
    std::vector<double> x;
    int fixed_node, fixed_state;
  };
  const std::vector<Case> cases = {
      {"a terminal node fixed to another state", {tip(0, 0.5), tip(1, 0.5), inner(0, 1, 0.0)}, params({1.0, 2.0}), 0, 1},
      {"a negative rate", {tip(0, 0.5), tip(1, 0.5), inner(0, 1, 0.0)}, params({-0.5, 1.0}), -1, 0},
      {"a negative branch length", {tip(0, 0.5), tip(1, -0.5), inner(0, 1, 0.0)}, params({1.0, 2.0}), -1, 0},
      {"state 1 absorbing, a tip in state 0 below a root in state 1 only",
       {tip(1, 0.5), tip(0, 0.5), inner(0, 1, 0.0)}, params({1.0, 0.0}), 2, 1},
  };
  for (const Case& c : cases) {
    build_tree(c.shape);
    if (c.fixed_node >= 0) Fossil(c.fixed_node, c.fixed_state);
    EXPECT_EQ(Calc_Like12(c.x.data()), PENALTY) << c.what;
    std::vector<double> g;
    EXPECT_EQ(gradient_at(c.x, g), PENALTY) << c.what;
    for (double v : g) EXPECT_TRUE(std::isnan(v)) << c.what;
  }
}

// The marginal probabilities of the states of every internal node against
// the way testall's global approach has them: the likelihood with the node
// fixed to each state in turn, L_s / Σ_k L_k. Two to six states, every
// class of rate matrix, other nodes fixed now and then.
TEST_F(GradientTest, MarginalProbabilitiesAreTheLikelihoodsWithTheNodeFixed) {
  std::mt19937_64 rng(3041);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int compared = 0;
  for (const MatrixCase& c : matrix_cases()) {
    use_model(c.n, 1);
    build_tree(random_tree(12, c.n, rng, 0.1, 0.1));
    std::vector<double> x = c.x;
    x.back() = 1.2;
    const int tips = (nnodes + 1) / 2;
    int fixed = -1;
    if (unit(rng) < 0.5) {
      fixed = tips + static_cast<int>(unit(rng) * (nnodes - tips)) % (nnodes - tips);
      ASSERT_NE(fix_possible_state(fixed, static_cast<int>(unit(rng) * c.n) % c.n, x), NO_FOSSIL);
    }
    std::vector<double> posterior(static_cast<std::size_t>(nnodes * c.n), -1.0);
    const double value = marginal_probabilities(test_tree, test_shape, x.data(), posterior.data(), gradient_workspace);
    ASSERT_LT(value, PENALTY) << c.what;
    EXPECT_TRUE(agree(value, Calc_Like12(x.data()))) << c.what;
    for (int k = tips; k < nnodes; k++) {
      const std::string what = c.what + ", n " + std::to_string(c.n) + ", node " + std::to_string(k);
      if (k == fixed) {
        for (int s = 0; s < c.n; s++)
          EXPECT_NEAR(posterior[k * c.n + s], s == tree[k].fossil ? 1.0 : 0.0, 1e-12) << what;
        continue;
      }
      std::array<double, MAX_STATES> stored{};
      for (int s = 0; s < c.n; s++) {
        Fossil(k, s);
        stored[s] = Calc_Like12(x.data());
      }
      Fossil(k, NO_FOSSIL);
      for (int s = 0; s < c.n; s++) {
        // L_s / Σ_k L_k from the negative log-likelihoods, as testall's
        // node_state_probability takes it (a penalty adds nothing).
        double total = -stored[0];
        for (int m = 1; m < c.n; m++) total = AddLog(total, -stored[m]);
        const double expected = std::exp(-stored[s] - total);
        EXPECT_NEAR(posterior[k * c.n + s], expected, 1e-9) << what << ", state " << s;
      }
      compared++;
    }
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace varnic
