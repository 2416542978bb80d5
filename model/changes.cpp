#include "model/changes.h"

#include <algorithm>
#include <cmath>

namespace varnic {

namespace {

constexpr int BLOCK = 2 * MAX_STATES;
using Block = std::array<std::array<double, BLOCK>, BLOCK>;

void multiply(const Block& a, const Block& b, Block& out, int m) {
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) {
      double s = 0.0;
      for (int k = 0; k < m; k++) s += a[i][k] * b[k][j];
      out[i][j] = s;
    }
}

// exp(M) of an m × m matrix by scaling and squaring: M/2^k of norm at most
// 1/2, whose Taylor series to 24 terms is exact to the last bit, then k
// squarings.
void exponential(Block M, Block& E, int m) {
  double norm = 0.0;
  for (int i = 0; i < m; i++) {
    double row = 0.0;
    for (int j = 0; j < m; j++) row += std::fabs(M[i][j]);
    norm = std::max(norm, row);
  }
  int k = 0;
  while (norm > 0.5 && k < 1100) {
    norm /= 2;
    k++;
  }
  const double down = std::ldexp(1.0, -k);
  for (int i = 0; i < m; i++)
    for (int j = 0; j < m; j++) M[i][j] *= down;
  Block term{}, next{};
  for (int i = 0; i < m; i++) {
    for (int j = 0; j < m; j++) E[i][j] = term[i][j] = 0.0;
    E[i][i] = term[i][i] = 1.0;
  }
  for (int r = 1; r <= 24; r++) {
    multiply(term, M, next, m);
    for (int i = 0; i < m; i++)
      for (int j = 0; j < m; j++) {
        term[i][j] = next[i][j] / r;
        E[i][j] += term[i][j];
      }
  }
  for (int s = 0; s < k; s++) {
    multiply(E, E, next, m);
    E = next;
  }
}

// The states node v may be in: 1 or 0 each.
StateVector admitted(const Node& v, int n) {
  const unsigned states = admitted_states(v, n);
  StateVector a{};
  for (int i = 0; i < n; i++) a[i] = (states >> i) & 1u ? 1.0 : 0.0;
  return a;
}

// Scales v to a largest entry of 1; false when every entry is 0 (or one is
// not finite).
bool normalise(StateVector& v, int n) {
  double top = 0.0;
  for (int i = 0; i < n; i++) {
    if (!std::isfinite(v[i])) return false;
    top = std::max(top, v[i]);
  }
  if (!(top > 0.0)) return false;
  for (int i = 0; i < n; i++) v[i] /= top;
  return true;
}

}  // namespace

ExpectedChanges expected_changes(const Tree& tree, const ModelShape& shape, const double* x, TransitionWorkspace& w) {
  const int n = shape.num_states;
  ExpectedChanges r;
  StateMatrix Q;
  build_rate_matrix(x, n, Q);
  if (PreCalc(Q, n, w) != 0) {
    Calc_End(w);
    return r;
  }
  const double s = shape.scaling ? x[shape.num_params - 1] : 1.0;
  const std::size_t size = tree.nodes.size();
  const auto index = [&](const Node* v) { return static_cast<std::size_t>(tree.index(v)); };
  std::vector<StateMatrix> P(size);
  std::vector<StateVector> up(size), reach(size), out(size);
  r.branch.assign(size, BranchChanges{});

  // Up: U_v (scaled), and M_v = P_v·U_v, what v's branch hands its ancestor.
  const std::vector<const Node*> order = descendants_first(tree);
  bool possible = true;
  for (const Node* v : order) {
    const std::size_t k = index(v);
    StateVector u = admitted(*v, n);
    if (v->child1)
      for (int i = 0; i < n; i++) u[i] *= reach[index(v->child1)][i] * reach[index(v->child2)][i];
    possible = possible && normalise(u, n);
    up[k] = u;
    if (v == tree.root) break;
    r.branch[k].length = shape.scaling ? std::pow(v->length, s) : v->length;
    Calc_P(P[k], r.branch[k].length, w);
    for (int i = 0; i < n; i++) {
      double m = 0.0;
      for (int j = 0; j < n; j++) m += std::max(P[k][i][j], 0.0) * u[j];
      reach[k][i] = m;
    }
  }
  Calc_End(w);
  if (!possible) return r;

  // Down: the outside vector O of each node (each root state weighs 1),
  // and on each branch the sums D.
  out[index(tree.root)].fill(1.0);
  const int m = 2 * n;
  for (auto v = tree.postorder.rbegin(); v != tree.postorder.rend(); ++v) {
    const std::size_t a = index(*v);
    const StateVector admit = admitted(**v, n);
    for (const Node* c : {(*v)->child1, (*v)->child2}) {
      const Node* sibling = c == (*v)->child1 ? (*v)->child2 : (*v)->child1;
      const std::size_t k = index(c);
      StateVector g{};
      for (int i = 0; i < n; i++) g[i] = out[a][i] * admit[i] * reach[index(sibling)][i];
      if (!normalise(g, n)) return r;
      StateVector o{};
      double likelihood = 0.0;
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          const double p = std::max(P[k][i][j], 0.0);
          o[j] += p * g[i];
          likelihood += g[i] * p * up[k][j];
        }
      if (!normalise(o, n) || !(likelihood > 0.0)) return r;
      out[k] = o;

      // exp([[Qᵀ, G·Uᵀ], [0, Qᵀ]]·t): its top right block is D.
      const double t = r.branch[k].length;
      Block M{}, E{};
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
          M[i][j] = M[n + i][n + j] = Q[j][i] * t;
          M[i][n + j] = g[i] * up[k][j] * t;
        }
      exponential(M, E, m);
      BranchChanges& b = r.branch[k];
      for (int i = 0; i < n; i++) {
        b.time[i] = std::max(E[i][n + i] / likelihood, 0.0);
        for (int j = 0; j < n; j++)
          b.changes[i][j] = i == j ? 0.0 : std::max(Q[i][j] * E[i][n + j] / likelihood, 0.0);
      }
    }
  }
  for (std::size_t k = 0; k < size; k++)
    for (int i = 0; i < n; i++) {
      r.total_time[i] += r.branch[k].time[i];
      for (int j = 0; j < n; j++) r.total_changes[i][j] += r.branch[k].changes[i][j];
    }
  r.found = true;
  return r;
}

}  // namespace varnic
