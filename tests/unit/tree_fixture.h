// Small trees built by hand for the likelihood tests, random ones for the
// checks against a second computation, and that computation's P(t). A tree
// is given as a shape (tests/support/random_tree.h), the root last (as the
// data-file reader leaves it); each node names its two descendants by
// index, or none for a terminal node.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/fossil.h"
#include "model/likelihood.h"
#include "model/transition.h"
#include "records/settings.h"
#include "records/tree.h"
#include "tests/support/draws.h"
#include "tests/support/program_tree.h"
#include "tests/support/random_tree.h"
#include "tests/support/rates.h"

namespace varnic::fixture {

using test_support::inner;
using test_support::NONE;
using test_support::params;
using test_support::spanning_rates;
using test_support::tip;
using NodeShape = test_support::ShapeNode;

// The tests' own tree and workspace, with the short names the tests use
// for its parts.
inline Tree test_tree;
inline std::vector<Node>& tree = test_tree.nodes;
inline Node*& root = test_tree.root;
inline std::vector<Node*>& postorder = test_tree.postorder;
inline int nnodes = 0;
inline LikelihoodWorkspace test_workspace;
// The shape of the model the tests evaluate and how they search it;
// use_model sets both afresh.
inline ModelShape test_shape = model_shape(2);
inline SearchSettings test_search;

inline int node_index(const Node* n) { return test_tree.index(n); }

// The test tree's negative log-likelihood at the full parameter vector x.
inline double Calc_Like12(const double* x) { return varnic::Calc_Like12(test_tree, test_shape, x, test_workspace); }
inline double Calc_Like12_reference(const double* x) {
  return varnic::Calc_Like12_reference(test_tree, test_shape, x, test_workspace);
}

inline void Fossil(int node, int state) { varnic::Fossil(test_tree, test_shape, node, state); }
inline void NoFossils() { varnic::NoFossils(test_tree); }

inline int build_postorder() { return WalkRecords(root, postorder); }

// Empties the test tree.
inline void reset_tree() {
  clear_tree(test_tree);
  nnodes = 0;
}

// A fresh n-state model with branch-length scaling as given, searched with
// the default settings.
inline void use_model(int n, int scaling_on = 0) {
  test_shape = model_shape(n);
  test_shape.scaling = scaling_on;
  test_search = SearchSettings();
}

// Replaces the test tree by the one described, its nodes named n0, n1, ...;
// no fixed states.
inline void build_tree(const std::vector<NodeShape>& shape) {
  reset_tree();
  test_support::load_shape(test_tree, shape);
  nnodes = static_cast<int>(shape.size());
  for (int k = 0; k < nnodes; k++) tree[k].name = "n" + std::to_string(k);
  test_tree.revision++;
}

// Puts sentinel in every L entry, so that a test can tell which records an
// evaluation wrote.
inline void mark_all_L(double sentinel) {
  for (Node& node : tree) node.L.fill(sentinel);
}

// A random binary tree: tips with random states, joined two at a time at
// random. Lengths are uniform on (0.05, 1.5); each internal branch is 0 with
// probability zero_internal, and each pair of siblings gets equal lengths
// with probability equal_siblings. Each tip's length is drawn before its
// state, as for every tree these tests have been checked on.
inline std::vector<NodeShape> random_tree(int tips, int n, std::mt19937_64& rng,
                                         double zero_internal = 0.0, double equal_siblings = 0.0) {
  test_support::DistributionDraws draws(rng);
  test_support::TreeRecipe recipe;
  recipe.zero_internal = zero_internal;
  recipe.equal_siblings = equal_siblings;
  return test_support::random_tree(tips, n, draws, recipe);
}

// The same for trees of any size, in linear time, without equal siblings.
inline std::vector<NodeShape> large_random_tree(int tips, int n, std::mt19937_64& rng, double zero_internal = 0.0) {
  test_support::DistributionDraws draws(rng);
  test_support::TreeRecipe recipe;
  recipe.joining = test_support::Joining::swap_last;
  recipe.zero_internal = zero_internal;
  return test_support::random_tree(tips, n, draws, recipe);
}

using LongMatrix = long double[MAX_STATES][MAX_STATES];

// m = m·m.
inline void square(LongMatrix& m, int n) {
  LongMatrix next;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      long double s = 0.0L;
      for (int l = 0; l < n; l++) s += m[i][l] * m[l][j];
      next[i][j] = s;
    }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) m[i][j] = next[i][j];
}

inline StateMatrix rounded(const LongMatrix& m, int n) {
  StateMatrix P{};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) P[i][j] = static_cast<double>(m[i][j]);
  return P;
}

// exp(Q·t) for the first n rows and columns of Q, by the Taylor series of
// Q·t/2^s (s chosen so that its row norm is at most 1/2) squared s times, in
// long double: a P(t) that owes nothing to the eigen-decomposition.
inline StateMatrix expm(const StateMatrix& Q, double t, int n) {
  long double a[MAX_STATES][MAX_STATES];
  long double norm = 0.0L;
  for (int i = 0; i < n; i++) {
    long double row = 0.0L;
    for (int j = 0; j < n; j++) {
      a[i][j] = static_cast<long double>(Q[i][j]) * t;
      row += std::fabs(a[i][j]);
    }
    if (row > norm) norm = row;
  }
  int squarings = 0;
  while (norm > 0.5L) {
    norm /= 2;
    squarings++;
  }
  const long double shrink = std::ldexp(1.0L, -squarings);
  long double sum[MAX_STATES][MAX_STATES], term[MAX_STATES][MAX_STATES], next[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      a[i][j] *= shrink;
      sum[i][j] = term[i][j] = (i == j) ? 1.0L : 0.0L;
    }
  for (int k = 1; k <= 40; k++) {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        long double s = 0.0L;
        for (int l = 0; l < n; l++) s += term[i][l] * a[l][j];
        next[i][j] = s / k;
      }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        term[i][j] = next[i][j];
        sum[i][j] += term[i][j];
      }
  }
  for (int q = 0; q < squarings; q++) square(sum, n);
  return rounded(sum, n);
}

// exp(Q·t) of the model whose rates are x (parameter order), worked apart
// from the program: Q in long double with its diagonal the exact negative
// row sum, the Taylor series of Q·t/2^s (mixed signs, ||Q·t/2^s|| ≤ 1/4),
// then s squarings, each row divided by its sum after every step. Without
// that division the rounding of the row sums would double at every squaring
// and spoil branches of a million times the fastest time scale; with it the
// entries keep their relative accuracy, and a row sum is 1 by construction.
inline StateMatrix generator_expm(const std::vector<double>& x, int n, double t) {
  long double q[MAX_STATES][MAX_STATES];
  int o = 0;
  for (int i = 0; i < n; i++) {
    long double out = 0.0L;
    for (int j = 0; j < n; j++)
      if (j != i) {
        q[i][j] = x[static_cast<std::size_t>(o++)];
        out += q[i][j];
      }
    q[i][i] = -out;
  }
  long double norm = 0.0L;
  for (int i = 0; i < n; i++) norm = std::max(norm, 2.0L * -q[i][i] * t);
  int squarings = 0;
  while (norm > 0.25L) {
    norm /= 2;
    squarings++;
  }
  const long double tau = std::ldexp(static_cast<long double>(t), -squarings);
  long double sum[MAX_STATES][MAX_STATES], term[MAX_STATES][MAX_STATES], next[MAX_STATES][MAX_STATES];
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) sum[i][j] = term[i][j] = (i == j) ? 1.0L : 0.0L;
  auto normalise = [&] {
    for (int i = 0; i < n; i++) {
      long double row = 0.0L;
      for (int j = 0; j < n; j++) row += sum[i][j] = std::max(0.0L, sum[i][j]);
      for (int j = 0; j < n; j++) sum[i][j] /= row;
    }
  };
  for (int k = 1; k <= 30; k++) {
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) {
        long double s = 0.0L;
        for (int l = 0; l < n; l++) s += term[i][l] * q[l][j] * tau;
        next[i][j] = s / k;
      }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) sum[i][j] += term[i][j] = next[i][j];
  }
  normalise();
  for (int r = 0; r < squarings; r++) {
    square(sum, n);
    normalise();
  }
  return rounded(sum, n);
}

// Rates uniform on (0.05, 2).
inline std::vector<double> random_rates(int n, std::mt19937_64& rng) {
  return test_support::random_rates(n, rng, 0.05, 2.0);
}

// Rates of a reversible model with pi uniform on (0.05, 1) and s on
// (0.1, 2): its eigenvalues are real (never refused).
inline std::vector<double> reversible_rates(int n, std::mt19937_64& rng) {
  return test_support::reversible_rates(n, rng, 0.05, 1.0);
}

}  // namespace varnic::fixture
