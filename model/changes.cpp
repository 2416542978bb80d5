#include "model/changes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "model/root_prior.h"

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

// Beyond this many squarings the errors of the block exponential below,
// which double with each one, would show (P(t)'s rows adding up to 1 + 2^k·ε):
// such branches take branch_expectations instead.
constexpr int MOST_SQUARINGS = 16;

// exp(M) of an m × m matrix by scaling and squaring: M/2^k of norm at most
// 1/2, whose Taylor series to 24 terms is exact to the last bit, then k
// squarings. False, with nothing done, where k would pass MOST_SQUARINGS.
bool exponential(Block M, Block& E, int m) {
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
  if (k > MOST_SQUARINGS) return false;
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
  return true;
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

// a·b of n × n matrices.
StateMatrix product(const StateMatrix& a, const StateMatrix& b, int n) {
  StateMatrix out{};
  for (int i = 0; i < n; i++)
    for (int l = 0; l < n; l++)
      for (int j = 0; j < n; j++) out[i][j] += a[i][l] * b[l][j];
  return out;
}

// Scales every column of A = P(τ)ᵀ to a sum of 1, as every row of P adds
// up to 1: what keeps the squarings below from compounding rounding.
void stochastic_columns(StateMatrix& A, int n) {
  for (int j = 0; j < n; j++) {
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += A[i][j];
    if (sum > 0.0)
      for (int i = 0; i < n; i++) A[i][j] /= sum;
  }
}

// Whether P² (PP) equals P to rounding in every entry: the chain has
// settled at its stationary distribution.
bool settled(const StateMatrix& P, const StateMatrix& PP, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (!(std::fabs(PP[i][j] - P[i][j]) <= 64 * DBL_EPSILON * P[i][j])) return false;
  return true;
}

// The number k of halvings of t after which the step τ = t/2^k has
// ‖Q‖·τ ≤ 1/2, and e, the power of two of Q's largest entry; worked out on
// the exponents, so that Q·t may exceed the largest double.
void halvings(const StateMatrix& Q, int n, double t, int& k, int& e) {
  double largest = 0.0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) largest = std::max(largest, std::fabs(Q[i][j]));
  e = largest > 0.0 ? std::ilogb(largest) : 0;
  double rows = 0.0;  // ‖Q‖ / 2^e
  for (int i = 0; i < n; i++) {
    double row = 0.0;
    for (int j = 0; j < n; j++) row += std::ldexp(std::fabs(Q[i][j]), -e);
    rows = std::max(rows, row);
  }
  // ‖Q‖·t < 2^(ilogb(rows) + 1 + e + ilogb(t) + 1).
  k = rows > 0.0 ? std::max(0, std::ilogb(rows) + e + std::ilogb(t) + 3) : 0;
}

}  // namespace

// With A = Qᵀ·τ and B = g·uᵀ, exp([[A, B], [0, A]]) holds P(τ)ᵀ on its
// diagonal and, top right, the branch's D of a branch of length τ divided
// by τ: the average over the step. Its Taylor series (‖A‖ ≤ 1/2: 24 terms
// are exact to the last bit) gives both for τ = t/2^k; then k doublings,
// D(2τ)/(2τ) = (P(τ)ᵀ·D(τ)/τ + D(τ)/τ·P(τ)ᵀ)/2 and P(2τ)ᵀ = (P(τ)ᵀ)²,
// each P(τ) made stochastic again (which keeps the rounding of the
// squarings from doubling with each one, as it does in the block
// exponential above). Once P(τ)² = P(τ) to rounding the chain is
// saturated, and the doublings left take their closed form. Every number
// stays of the order of 1 whatever the rate × length, the work is at most
// about 2,100 doublings (the range of a double's exponent), and the
// likelihood, the trace of D divided by t, comes from the same D as the
// times, so that they add up to t to the last bits.
bool branch_expectations(const StateMatrix& Q, int n, double t, const StateVector& g, const StateVector& u,
                         StateVector& time, StateMatrix& changes) {
  int k = 0, e = 0;
  if (t > 0.0) halvings(Q, n, t, k, e);
  const double step = t > 0.0 ? std::ldexp(t, e - k) : 0.0;  // τ·2^e
  StateMatrix A{}, X{}, Y{}, D{}, P{};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) A[i][j] = std::ldexp(Q[j][i], -e) * step;
  for (int i = 0; i < n; i++) X[i][i] = P[i][i] = 1.0;
  // Terms r: X_r = X_(r-1)·A/r, Y_r = (X_(r-1)·B + Y_(r-1)·A)/r.
  for (int r = 1; r <= 24; r++) {
    const StateMatrix XA = product(X, A, n), YA = product(Y, A, n);
    for (int i = 0; i < n; i++) {
      double xg = 0.0;
      for (int l = 0; l < n; l++) xg += X[i][l] * g[l];
      for (int j = 0; j < n; j++) {
        Y[i][j] = (xg * u[j] + YA[i][j]) / r;
        X[i][j] = XA[i][j] / r;
        P[i][j] += X[i][j];
        D[i][j] += Y[i][j];
      }
    }
  }
  stochastic_columns(P, n);
  for (int s = 0; s < k; s++) {
    const StateMatrix PD = product(P, D, n), DP = product(D, P, n);
    StateMatrix PP = product(P, P, n);
    stochastic_columns(PP, n);
    if (settled(P, PP, n)) {
      // The chain is at its stationary Π = P (P² = P) at every step left:
      // r more doublings give ΠDΠ + 2^-r·(ΠD + DΠ - 2ΠDΠ), the saturated
      // chain with its two boundary layers, in closed form.
      const StateMatrix PDP = product(PD, P, n);
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) D[i][j] = PDP[i][j] + std::ldexp(PD[i][j] + DP[i][j] - 2 * PDP[i][j], s - k);
      break;
    }
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) D[i][j] = 0.5 * (PD[i][j] + DP[i][j]);
    P = PP;
  }
  double trace = 0.0;
  for (int i = 0; i < n; i++) trace += D[i][i];
  if (!(trace > 0.0) || !std::isfinite(trace)) return false;
  for (int i = 0; i < n; i++) {
    time[i] = t * std::max(D[i][i] / trace, 0.0);
    for (int j = 0; j < n; j++) changes[i][j] = i == j ? 0.0 : std::max(Q[i][j] * (t * (D[i][j] / trace)), 0.0);
  }
  return true;
}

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

  // Down: the outside vector O of each node (each root state weighs 1, or
  // its prior's weight), and on each branch the sums D.
  out[index(tree.root)].fill(1.0);
  if (shape.root.kind != RootKind::flat &&
      !root_weights_of(shape.root, Q, n, up[index(tree.root)].data(), out[index(tree.root)].data()))
    return r;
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
      BranchChanges& b = r.branch[k];
      if (!exponential(M, E, m)) {
        if (!branch_expectations(Q, n, t, g, up[k], b.time, b.changes)) return r;
        continue;
      }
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
