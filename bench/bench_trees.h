// Trees for the benchmarks in bench/: random trees of any
// size in the shape the data-file reader leaves, characters simulated on
// them, data files written from them, and the bare pruning loop that one
// likelihood evaluation is measured against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/likelihood.h"
#include "model/transition.h"
#include "records/settings.h"
#include "session/session.h"
#include "tests/support/data_file.h"
#include "tests/support/draws.h"
#include "tests/support/program_tree.h"
#include "tests/support/random_tree.h"
#include "tests/support/rates.h"

namespace varnic::bench {

// The benchmarks' own program state, as the driver owns one for a run, with
// the short names the benchmarks use for its tree's parts.
inline ProgramState program_state;
inline std::vector<Node>& tree = program_state.tree.nodes;
inline Node*& root = program_state.tree.root;
inline std::vector<Node*>& postorder = program_state.tree.postorder;
inline int nnodes = 0;
inline LikelihoodWorkspace& program_workspace = program_state.work.likelihood;

inline int node_index(const Node* n) { return program_state.tree.index(n); }
inline const ModelShape& shape() { return program_state.settings.shape; }
inline double Calc_Like12(const double* x) {
  return varnic::Calc_Like12(program_state.tree, shape(), x, program_workspace);
}
inline int build_postorder() { return WalkRecords(root, postorder); }

inline void reset_tree() {
  clear_tree(program_state.tree);
  nnodes = 0;
}

// Default settings for an n-state model.
inline void use_states(int n) {
  program_state.settings = Settings();
  program_state.settings.shape = model_shape(n);
}

// A random binary tree with the given number of tips, tips first, then the
// internal nodes, the root last, named t1.. and n1.. . Tips take random
// states (each drawn before its length); branch lengths are uniform on
// (0.01, 0.5), except that one internal branch in twenty has length 0 (a
// polytomy resolved into binary splits).
inline void build_random_tree(int tips, int n, std::mt19937_64& rng) {
  test_support::DistributionDraws draws(rng);
  test_support::TreeRecipe recipe;
  recipe.shortest = 0.01;
  recipe.longest = 0.5;
  recipe.joining = test_support::Joining::swap_last;
  recipe.state_before_length = true;
  recipe.zero_internal = 0.05;
  const test_support::TreeShape shape = test_support::random_tree(tips, n, draws, recipe);
  reset_tree();
  std::vector<Node>().swap(tree);  // release what an earlier, larger tree held
  test_support::load_shape(program_state.tree, shape);
  nnodes = static_cast<int>(tree.size());
  for (int k = 0; k < nnodes; k++)
    tree[k].name = k < tips ? "t" + std::to_string(k + 1) : "n" + std::to_string(k - tips + 1);
  for (Node& v : tree) v.ancestor = v.parent ? v.parent->name : "";
}

// Rates of a reversible model (q_ij = s_ij·pi_j, s symmetric) with entries
// of pi uniform on (lo, hi) and of s on twice that: real eigenvalues, so
// that every evaluation runs the whole walk. The last entry is the
// exponent, 1.
inline std::vector<double> reversible_rates(int n, std::mt19937_64& rng, double lo = 0.1, double hi = 1.0) {
  return test_support::reversible_rates(n, rng, lo, hi);
}

// The share of Calc_P calls since `before` that the series computed, in the
// program's own workspace.
inline double series_share_since(const PreCalcCounts& before) {
  const PreCalcCounts& after = program_workspace.transition.counts;
  return static_cast<double>(after.series_calc_p - before.series_calc_p) /
         static_cast<double>(after.calc_p - before.calc_p);
}

// Replaces the tips' states by a character simulated down the tree under
// the rates x (whose decomposition must be usable), the root's state drawn
// uniformly. Returns false when the decomposition is refused.
inline bool simulate_character(const std::vector<double>& x, std::mt19937_64& rng) {
  const int n = shape().num_states;
  StateMatrix Q{}, P{};
  TransitionWorkspace w;
  build_rate_matrix(x.data(), n, Q);
  if (PreCalc(Q, n, w) != 0) {
    Calc_End(w);
    return false;
  }
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int> at(tree.size(), 0);
  at[node_index(root)] = static_cast<int>(unit(rng) * n) % n;
  // The reverse of the post-order walk visits every ancestor before its
  // descendants.
  for (auto it = postorder.rbegin(); it != postorder.rend(); ++it) {
    const Node* v = *it;
    for (const Node* c : {v->child1, v->child2}) {
      Calc_P(P, c->length, w);
      const auto& row = P[at[node_index(v)]];
      double u = unit(rng), sum = 0.0;
      int j = 0;
      for (; j < n - 1; j++) {
        sum += std::max(row[j], 0.0);
        if (u < sum) break;
      }
      at[node_index(c)] = j;
    }
  }
  Calc_End(w);
  for (Node& v : tree) v.state = v.child1 ? -1 : at[node_index(&v)];
  return true;
}

// Writes the tree as a data file with one trait column, the node lines in
// a random order, and returns false when the file cannot be written.
inline bool write_data_file(const std::string& path, std::mt19937_64& rng) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  const test_support::TreeShape shape = test_support::shape_of(program_state.tree);
  std::vector<std::string> names;
  for (const Node& v : tree) names.push_back(&v == root ? "root" : v.name);
  std::vector<test_support::DataLine> lines =
      test_support::data_lines(shape, names, {test_support::states_of(shape)});
  std::shuffle(lines.begin(), lines.end(), rng);
  const std::string text = test_support::data_file_text(lines, 1, "%.6f");
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && written;
}

// The tree in flat arrays, for the bare pruning loop: tips 0..tips-1,
// internal nodes tips.. in the order of `postorder`. Tips' conditional
// likelihoods are unit vectors, set once.
struct FlatTree {
  int n = 0, tips = 0;
  std::vector<int> child1, child2;     // per internal node, flat indices
  std::vector<double> length1, length2;
  std::vector<double> partial;         // n per node
};

inline FlatTree flatten(int n) {
  FlatTree f;
  f.n = n;
  std::vector<int> flat(tree.size(), -1);
  for (const Node& v : tree)
    if (!v.child1) flat[node_index(&v)] = f.tips++;
  for (std::size_t k = 0; k < postorder.size(); k++) flat[node_index(postorder[k])] = f.tips + static_cast<int>(k);
  for (const Node* v : postorder) {
    f.child1.push_back(flat[node_index(v->child1)]);
    f.child2.push_back(flat[node_index(v->child2)]);
    f.length1.push_back(v->child1->length);
    f.length2.push_back(v->child2->length);
  }
  f.partial.assign(static_cast<std::size_t>(f.tips + postorder.size()) * n, 0.0);
  for (const Node& v : tree)
    if (!v.child1) f.partial[static_cast<std::size_t>(flat[node_index(&v)]) * n + v.state] = 1.0;
  return f;
}

// P(t) = vec·diag(exp(t·val))·inv_vec, the sum of Calc_P without its
// row-sum deviation (for rate matrices with real eigenvalues: reversible
// ones, on the symmetric route).
inline void bare_transition(double P[MAX_STATES][MAX_STATES], double t, int n, const TransitionWorkspace& w) {
  double E[MAX_STATES];
  for (int k = 0; k < n; k++) E[k] = std::exp(t * w.val[k]);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double p = 0.0;
      for (int k = 0; k < n; k++) p += w.vec[i][k] * E[k] * w.inv_vec[k][j];
      P[i][j] = p;
    }
}

// The yardstick: a bare pruning loop in probabilities, with the same
// decomposition per evaluation and one P(t) per branch, each node's vector
// scaled by its largest entry and the logs of the scales summed. No fixed
// states, no checks, nothing written to the node records. Returns the
// negative log-likelihood, the root states weighted 1 each.
inline double bare_pruning_loop(const double* x, FlatTree& f) {
  const int n = f.n;
  StateMatrix Q;
  TransitionWorkspace w;
  build_rate_matrix(x, n, Q);
  if (PreCalc(Q, n, w) != 0 || w.route == Route::series) {
    Calc_End(w);
    return -1.0;
  }
  double P1[MAX_STATES][MAX_STATES], P2[MAX_STATES][MAX_STATES];
  double log_scale = 0.0;
  const std::size_t count = f.child1.size();
  double* out = nullptr;
  for (std::size_t k = 0; k < count; k++) {
    bare_transition(P1, f.length1[k], n, w);
    bare_transition(P2, f.length2[k], n, w);
    const double* a = &f.partial[static_cast<std::size_t>(f.child1[k]) * n];
    const double* b = &f.partial[static_cast<std::size_t>(f.child2[k]) * n];
    out = &f.partial[(f.tips + k) * n];
    double largest = 0.0;
    for (int i = 0; i < n; i++) {
      double s1 = 0.0, s2 = 0.0;
      for (int j = 0; j < n; j++) {
        s1 += P1[i][j] * a[j];
        s2 += P2[i][j] * b[j];
      }
      out[i] = s1 * s2;
      largest = std::max(largest, out[i]);
    }
    for (int i = 0; i < n; i++) out[i] /= largest;
    log_scale += std::log(largest);
  }
  Calc_End(w);
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += out[i];
  return -(log_scale + std::log(sum));
}

}  // namespace varnic::bench
