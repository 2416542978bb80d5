// The gradient of the negative log-likelihood and the marginal state
// probabilities, by a pass up and a pass down the tree (see
// model/gradient.h for the formulas).
//
// Scaling. The pass up keeps, for each internal node v, the conditional
// likelihoods divided by their largest, Ũ_v = U_v/σ_v·(factors of the
// nodes below), and for each branch c the vector it hands its ancestor,
// M̃_c = P_c·Ũ_c; then Ũ_a(i) = [a may be in state i]·M̃_c1(i)·M̃_c2(i)/σ_a.
// The pass down keeps outside vectors Ô scaled so that Σ_j Ô_v(j)·Ũ_v(j) = 1
// at every node (Ô_root = 1/Σ_i Ũ_root(i)): with
//   Ĝ_c(i) = Ô_a(i)·[a may be in state i]·M̃_s(i)/σ_a  (s the sibling of c),
// Σ_i Ĝ_c(i)·M̃_c(i) = Σ_i Ô_a(i)·Ũ_a(i) = 1, and Ô_c = P_cᵀ·Ĝ_c keeps the
// rule. Since L = Σ_i G_c(i)·(P_c·U_c)(i) for every branch c, the scaled
// product Ĝ_c(i)·Ũ_c(j) is exactly ∂L/∂P_c(i, j) divided by L: the
// gradient of ln L comes out with no logarithm or exponential of the
// scales, and Ô_v(i)·Ũ_v(i) is the probability of state i at v given the
// data.

#include "model/gradient.h"

#include <cmath>
#include <limits>

#include "model/adjoint_derivative.h"
#include "model/likelihood.h"
#include "model/root_prior.h"
#include "model/series.h"

namespace varnic {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// As in the likelihood: a log-likelihood above 0 by no more than this is
// rounding (each root state weighs 1, so that the sum can reach 1 exactly).
constexpr double ROUNDING_SLACK = 1e-10;
// Below this |z| the divided difference (e^z - 1)/z is taken by its series.
constexpr double DIVIDED_DIFFERENCE_SERIES = 1e-3;
// The largest eigen_forming (2·n·u times the condition of the eigenvectors,
// see eigen_reach_of) at which the passes take the eigenvectors: the
// divided differences lose about the square of that condition times u, so
// that at 1e-12 (a condition near 1e3) the gradient is still good to 1e-9
// relatively. A nearly defective Q beyond it takes the series' passes.
constexpr double EIGEN_FORMING_MAX = 1e-12;

// Complex numbers as the passes need them: std::complex's product guards
// against infinities and NaN by a call to a library function, which would
// cost more than the rest of the pass; these values are finite.
struct Complex {
  double re = 0.0, im = 0.0;
  Complex() = default;
  Complex(double r) : re(r) {}  // NOLINT: a real number is a complex one
  Complex(double r, double i) : re(r), im(i) {}
};
inline Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex operator*(Complex a, Complex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline Complex operator*(double a, Complex b) { return {a * b.re, a * b.im}; }
inline Complex operator*(Complex a, double b) { return {a.re * b, a.im * b}; }
inline Complex& operator+=(Complex& a, Complex b) { return a = a + b; }
inline bool operator==(Complex a, Complex b) { return a.re == b.re && a.im == b.im; }
inline Complex inverse(Complex a) {
  const double d = a.re * a.re + a.im * a.im;
  return {a.re / d, -a.im / d};
}
inline double inverse(double a) { return 1.0 / a; }

double real_part(double v) { return v; }
double real_part(const Complex& v) { return v.re; }

// Values of the passes kept per node: n doubles for a real spectrum, n
// pairs for a complex one.
inline void store(double* at, int m, double v) { at[m] = v; }
inline void store(double* at, int m, const Complex& v) {
  at[2 * m] = v.re;
  at[2 * m + 1] = v.im;
}
inline void load(const double* at, int m, double& v) { v = at[m]; }
inline void load(const double* at, int m, Complex& v) { v = Complex(at[2 * m], at[2 * m + 1]); }

// e^z - 1 without cancellation for small z: expm1 of the real part, and
// for a complex z = a + ib, e^a·cos b - 1 = expm1(a) - 2·e^a·sin²(b/2).
double increment(double z) { return std::expm1(z); }
Complex increment(const Complex& z) {
  const double d = std::expm1(z.re), e = 1.0 + d;
  const double h = std::sin(0.5 * z.im);
  return {d - 2.0 * e * h * h, e * std::sin(z.im)};
}

// (e^z - 1)/z, by its series where z is small.
template <class T>
T phi1(const T& z) {
  return 1.0 + z * (0.5 + z * (1.0 / 6 + z * (1.0 / 24 + z * (1.0 / 120 + z * (1.0 / 720)))));
}
double size1(double z) { return std::fabs(z); }
double size1(const Complex& z) { return std::fabs(z.re) + std::fabs(z.im); }

// Q = V·Λ·W with W = V⁻¹, in the scalar type of the passes: real for a
// real spectrum, complex where a pair a ± ib stands as the real columns
// u, v of the workspace (u ± iv are its eigenvectors; the rows of W are
// (r_u ∓ i·r_v)/2 from the rows r_u, r_v of inv_vec).
template <class T>
struct Basis {
  T V[MAX_STATES][MAX_STATES];
  T W[MAX_STATES][MAX_STATES];
  T lambda[MAX_STATES];
  T inverse_difference[MAX_STATES][MAX_STATES];  // 1/(λ_k - λ_l); 0 where equal
};

void fill_basis(const TransitionWorkspace& w, int n, Basis<double>& b) {
  for (int k = 0; k < n; k++) {
    b.lambda[k] = w.val[k];
    for (int i = 0; i < n; i++) {
      b.V[i][k] = w.vec[i][k];
      b.W[k][i] = w.inv_vec[k][i];
    }
  }
}

void fill_basis(const TransitionWorkspace& w, int n, Basis<Complex>& b) {
  for (int k = 0; k < n; k++) {
    if (w.val_imag[k] == 0.0) {
      b.lambda[k] = w.val[k];
      for (int i = 0; i < n; i++) {
        b.V[i][k] = w.vec[i][k];
        b.W[k][i] = w.inv_vec[k][i];
      }
      continue;
    }
    b.lambda[k] = Complex(w.val[k], w.val_imag[k]);
    b.lambda[k + 1] = Complex(w.val[k + 1], w.val_imag[k + 1]);
    for (int i = 0; i < n; i++) {
      b.V[i][k] = Complex(w.vec[i][k], w.vec[i][k + 1]);
      b.V[i][k + 1] = Complex(w.vec[i][k], -w.vec[i][k + 1]);
      b.W[k][i] = 0.5 * Complex(w.inv_vec[k][i], -w.inv_vec[k + 1][i]);
      b.W[k + 1][i] = 0.5 * Complex(w.inv_vec[k][i], w.inv_vec[k + 1][i]);
    }
    k++;
  }
}

template <class T>
void fill_differences(int n, Basis<T>& b) {
  for (int k = 0; k < n; k++)
    for (int l = 0; l < n; l++) {
      const T difference = b.lambda[k] - b.lambda[l];
      b.inverse_difference[k][l] = difference == T(0.0) ? T(0.0) : inverse(difference);
    }
}

// The tree and what every node step reads.
struct Walk {
  Tree& tree;
  int n;
  bool scaled;
  double s;  // the exponent of the branch lengths
  GradientWorkspace& w;
  std::size_t at(const Node* v) const { return static_cast<std::size_t>(tree.index(v)); }
  double length(const Node* c) const { return scaled ? std::pow(c->length, s) : c->length; }
  // d t/d s for t = ℓ^s: t·ln ℓ; 0 for ℓ ≤ 0 (no length to scale).
  double length_slope(const Node* c, double t) const {
    return scaled && c->length > 0.0 ? t * std::log(c->length) : 0.0;
  }
  bool admits(const Node* v, int i) const { return v->fossil == NO_FOSSIL || v->fossil == i; }
  // The outside vectors may go below 0: the gradient under the fitzjohn
  // prior, whose root outside vector has negative entries.
  bool signed_outside = false;
};

// Ũ of node c: its own record's for an internal node; for a terminal node
// 1 for each state its value allows (its state; every state, or those of
// its set, when it is ambiguous) that its fixed state does not exclude, in
// tip.
const double* conditional(const Walk& k, const Node* c, double (&tip)[MAX_STATES]) {
  if (c->child1) return &k.w.up[k.at(c) * k.n];
  const unsigned possible = possible_states(c->state, k.n);
  for (int i = 0; i < k.n; i++) tip[i] = (possible >> i) & 1u && k.admits(c, i) ? 1.0 : 0.0;
  return tip;
}

// Ũ_v from the M̃ of its two descendants; false when no state of v is
// possible (or a value is not finite).
bool combine(const Walk& k, const Node* v, double& log_scale) {
  const int n = k.n;
  const double* m1 = &k.w.reach[k.at(v->child1) * n];
  const double* m2 = &k.w.reach[k.at(v->child2) * n];
  double* u = &k.w.up[k.at(v) * n];
  double largest = 0.0;
  for (int i = 0; i < n; i++) {
    u[i] = k.admits(v, i) ? m1[i] * m2[i] : 0.0;
    largest = std::fmax(largest, u[i]);
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return false;
  for (int i = 0; i < n; i++) u[i] /= largest;
  k.w.scale[k.at(v)] = largest;
  log_scale += std::log(largest);
  return true;
}

// Ĝ of the branch above c, from its ancestor v and sibling.
void outside_factor(const Walk& k, const Node* v, const Node* sibling, double (&G)[MAX_STATES]) {
  const int n = k.n;
  const double* o = &k.w.down[k.at(v) * n];
  const double* ms = &k.w.reach[k.at(sibling) * n];
  const double inverse_scale = 1.0 / k.w.scale[k.at(v)];
  for (int i = 0; i < n; i++) G[i] = k.admits(v, i) ? o[i] * ms[i] * inverse_scale : 0.0;
}

// --- the routes with eigenvectors ---

// Where node's values of the passes start in a store of 2n per node.
double* slot(std::vector<double>& values, std::size_t node, int n) {
  return &values[node * 2 * static_cast<std::size_t>(n)];
}

// The pass up on the eigenvectors: for each branch, d_k = e^(λ_k·t) - 1,
// u = W·Ũ_c and M̃_c = Ũ_c + V·(d ∘ u) (the increments' form of P(t), as in
// Calc_P).
template <class T>
bool pass_up(const Walk& k, const Basis<T>& b, double& log_scale) {
  const int n = k.n;
  for (Node* v : k.tree.postorder) {
    for (const Node* c : {v->child1, v->child2}) {
      double tip[MAX_STATES];
      const double* U = conditional(k, c, tip);
      const double t = k.length(c);
      // No branch has a negative length (Calc_Like12 refuses it too).
      if (!(t >= 0.0) || !std::isfinite(t)) return false;
      T d[MAX_STATES], u[MAX_STATES];
      double* d_at = slot(k.w.increase, k.at(c), n);
      double* u_at = slot(k.w.basis, k.at(c), n);
      for (int m = 0; m < n; m++) {
        d[m] = t == 0.0 ? T(0.0) : increment(b.lambda[m] * t);
        T sum = 0.0;
        for (int j = 0; j < n; j++) sum += b.W[m][j] * U[j];
        u[m] = sum;
        store(d_at, m, d[m]);
        store(u_at, m, u[m]);
      }
      double* M = &k.w.reach[k.at(c) * n];
      for (int i = 0; i < n; i++) {
        T sum = 0.0;
        for (int m = 0; m < n; m++) sum += b.V[i][m] * (d[m] * u[m]);
        // P(t)·Ũ has no entry below 0; rounding may put one a hair below.
        // (A NaN stays, and refuses the likelihood at the root.)
        const double m = U[i] + real_part(sum);
        M[i] = m < 0.0 ? 0.0 : m;
      }
    }
    if (!combine(k, v, log_scale)) return false;
  }
  return true;
}

// The pass down on the eigenvectors. For the branch above c:
// g = Vᵀ·Ĝ; the Fréchet sum H += F ∘ (g·uᵀ), F_kl = (e^(λ_k·t) - e^(λ_l·t))
// /(λ_k - λ_l) = (d_k - d_l)/(λ_k - λ_l), and, where (λ_k - λ_l)·t is small
// or 0, t·e^(λ_l·t)·(e^z - 1)/z with z = (λ_k - λ_l)·t; the exponent's term
// ⟨Q·P, Ĝ·Ũᵀ⟩ = Σ_k g_k·λ_k·(1 + d_k)·u_k times d t/d s; and Ô_c = Pᵀ·Ĝ =
// Ĝ + Wᵀ·(d ∘ g).
template <class T>
void pass_down(const Walk& k, const Basis<T>& b, bool want_gradient, T (&H)[MAX_STATES][MAX_STATES],
               double& scale_slope) {
  const int n = k.n;
  auto& order = k.tree.postorder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node* v = *it;
    for (int side = 0; side < 2; side++) {
      const Node* c = side == 0 ? v->child1 : v->child2;
      const Node* sibling = side == 0 ? v->child2 : v->child1;
      double G[MAX_STATES];
      outside_factor(k, v, sibling, G);
      T d[MAX_STATES], u[MAX_STATES], g[MAX_STATES];
      const double* d_at = slot(k.w.increase, k.at(c), n);
      const double* u_at = slot(k.w.basis, k.at(c), n);
      for (int m = 0; m < n; m++) {
        load(d_at, m, d[m]);
        load(u_at, m, u[m]);
      }
      for (int m = 0; m < n; m++) {
        T sum = 0.0;
        for (int i = 0; i < n; i++) sum += b.V[i][m] * G[i];
        g[m] = sum;
      }
      if (want_gradient) {
        const double t = k.length(c);
        if (t != 0.0) {
          for (int m = 0; m < n; m++)
            for (int l = 0; l < n; l++) {
              const T z = (b.lambda[m] - b.lambda[l]) * t;
              const T F = size1(z) < DIVIDED_DIFFERENCE_SERIES ? t * (1.0 + d[l]) * phi1(z)
                                                                : (d[m] - d[l]) * b.inverse_difference[m][l];
              H[m][l] += F * g[m] * u[l];
            }
          const double slope = k.length_slope(c, t);
          if (slope != 0.0) {
            T sum = 0.0;
            for (int m = 0; m < n; m++) sum += g[m] * b.lambda[m] * (1.0 + d[m]) * u[m];
            scale_slope += real_part(sum) * slope;
          }
        }
      }
      if (c->child1) {
        double* o = &k.w.down[k.at(c) * n];
        for (int j = 0; j < n; j++) {
          T sum = 0.0;
          for (int m = 0; m < n; m++) sum += b.W[m][j] * (d[m] * g[m]);
          const double outside = G[j] + real_part(sum);
          o[j] = outside < 0.0 && !k.signed_outside ? 0.0 : outside;
        }
      }
    }
  }
}

// ∂ln L/∂Q = Wᵀ·H·Vᵀ, real.
template <class T>
void gradient_of_Q(int n, const Basis<T>& b, const T (&H)[MAX_STATES][MAX_STATES], StateMatrix& dQ) {
  T HV[MAX_STATES][MAX_STATES];
  for (int m = 0; m < n; m++)
    for (int j = 0; j < n; j++) {
      T sum = 0.0;
      for (int l = 0; l < n; l++) sum += H[m][l] * b.V[j][l];
      HV[m][j] = sum;
    }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      T sum = 0.0;
      for (int m = 0; m < n; m++) sum += b.W[m][i] * HV[m][j];
      dQ[i][j] = real_part(sum);
    }
}

// Both passes on the eigenvectors, the root's outside vector set between
// them by start_down.
template <class T, class Start>
bool eigen_passes(const Walk& k, bool want_gradient, double& log_scale, StateMatrix& dQ, double& scale_slope,
                  Start start_down) {
  Basis<T> b;
  fill_basis(k.w.transition, k.n, b);
  fill_differences(k.n, b);
  if (!pass_up(k, b, log_scale) || !start_down()) return false;
  T H[MAX_STATES][MAX_STATES];
  for (auto& row : H)
    for (T& h : row) h = 0.0;
  pass_down(k, b, want_gradient, H, scale_slope);
  if (want_gradient) gradient_of_Q(k.n, b, H, dQ);
  return true;
}

// --- the series route ---

using Square = double[MAX_STATES][MAX_STATES];

// Both passes on the series' P(t), kept per branch, the root's outside
// vector set between them by start_down.
template <class Start>
bool series_passes(const Walk& k, const StateMatrix& Q, bool want_gradient, double& log_scale, StateMatrix& dQ,
                   double& scale_slope, Start start_down) {
  const int n = k.n;
  const std::size_t square = static_cast<std::size_t>(n) * n;
  if (k.w.series_P.size() < k.tree.nodes.size() * square) k.w.series_P.resize(k.tree.nodes.size() * square);
  for (Node* v : k.tree.postorder) {
    for (const Node* c : {v->child1, v->child2}) {
      double tip[MAX_STATES];
      const double* U = conditional(k, c, tip);
      StateMatrix P;
      const double t = k.length(c);
      if (!(t >= 0.0) || !std::isfinite(t)) return false;
      Calc_P(P, t, k.w.transition);
      double* stored = &k.w.series_P[k.at(c) * square];
      double* M = &k.w.reach[k.at(c) * n];
      for (int i = 0; i < n; i++) {
        double sum = 0.0;
        for (int j = 0; j < n; j++) {
          stored[i * n + j] = P[i][j];
          sum += P[i][j] * U[j];
        }
        M[i] = sum < 0.0 ? 0.0 : sum;
      }
    }
    if (!combine(k, v, log_scale)) return false;
  }
  if (!start_down()) return false;
  auto& order = k.tree.postorder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const Node* v = *it;
    for (int side = 0; side < 2; side++) {
      const Node* c = side == 0 ? v->child1 : v->child2;
      const Node* sibling = side == 0 ? v->child2 : v->child1;
      double G[MAX_STATES], tip[MAX_STATES];
      outside_factor(k, v, sibling, G);
      const double* U = conditional(k, c, tip);
      const double* stored = &k.w.series_P[k.at(c) * square];
      const double t = k.length(c);
      if (want_gradient && t != 0.0) {
        Square C;
        for (int i = 0; i < n; i++)
          for (int j = 0; j < n; j++) C[i][j] = G[i] * U[j];
        add_adjoint_derivative(Q, k.w.transition.uniform_rate, n, t, C, dQ);
        const double slope = k.length_slope(c, t);
        if (slope != 0.0) {
          // ⟨Q·P, Ĝ·Ũᵀ⟩ = Ĝᵀ·Q·M̃.
          const double* M = &k.w.reach[k.at(c) * n];
          double sum = 0.0;
          for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++) sum += G[i] * Q[i][j] * M[j];
          scale_slope += sum * slope;
        }
      }
      if (c->child1) {
        double* o = &k.w.down[k.at(c) * n];
        for (int j = 0; j < n; j++) {
          double sum = 0.0;
          for (int i = 0; i < n; i++) sum += stored[i * n + j] * G[i];
          o[j] = sum;
        }
      }
    }
  }
  return true;
}

// Both passes at x; ln L in log_likelihood, ∂ln L/∂Q in dQ and ∂ln L/∂s in
// scale_slope (when want_gradient). False where there is no likelihood.
bool both_passes(Tree& tree, const ModelShape& shape, const double* x, bool want_gradient, GradientWorkspace& w,
                 double& log_likelihood, StateMatrix& dQ, double& scale_slope) {
  Node* const root = tree.root;
  if (!root) return false;
  const int n = shape.num_states;
  StateMatrix Q, P;
  build_rate_matrix(x, n, Q);
  TransitionWorkspace& tw = w.transition;
  if (PreCalc(Q, n, tw) != 0) {
    Calc_End(tw);
    return false;
  }
  // The likelihood's own test of the rates: a P(1.0) outside [0, 1] beyond
  // rounding means rates the model cannot use.
  Calc_P(P, 1.0, tw);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (!(P[i][j] >= -ROUNDING_SLACK && P[i][j] <= 1.0 + ROUNDING_SLACK)) {
        Calc_End(tw);
        return false;
      }
  for (auto& row : dQ) row.fill(0.0);
  scale_slope = 0.0;
  double log_scale = 0.0, total = 0.0;
  if (!root->child1) {
    // A tree of one node: its state, or nothing.
    const bool possible =
        root->state >= 0 && root->state < n && (root->fossil == NO_FOSSIL || root->fossil == root->state);
    Calc_End(tw);
    log_likelihood = 0.0;
    return possible;
  }
  if (tree.postorder.empty() || tree.postorder.back() != root) WalkRecords(root, tree.postorder);
  const std::size_t records = tree.nodes.size();
  const std::size_t per_node = static_cast<std::size_t>(n);
  if (w.up.size() < records * per_node) {
    w.up.resize(records * per_node);
    w.down.resize(records * per_node);
    w.reach.resize(records * per_node);
    w.scale.resize(records);
    w.basis.resize(records * 2 * per_node);
    w.increase.resize(records * 2 * per_node);
  }
  const RootPrior& prior = shape.root;
  const Walk k{tree, n, shape.scaling != 0, shape.scaling ? x[shape.num_params - 1] : 1.0, w,
               want_gradient && prior.kind == RootKind::fitzjohn};
  double weight[MAX_STATES];
  // The pass down starts at the root: Ô_root = 1/Σ_i Ũ_root(i), once the
  // pass up has given Ũ_root.
  auto start_down = [&]() {
    const double* u = &w.up[k.at(root) * n];
    if (prior.kind != RootKind::flat)
      return root_outside_vector(prior, Q, n, u, want_gradient, total, &w.down[k.at(root) * n], weight);
    for (int i = 0; i < n; i++) total += u[i];
    if (!(total > 0.0) || !std::isfinite(total)) return false;
    double* o = &w.down[k.at(root) * n];
    for (int i = 0; i < n; i++) o[i] = 1.0 / total;
    return true;
  };
  bool sound;
  if (tw.route == Route::series || (tw.series_ready && !(tw.eigen_forming <= EIGEN_FORMING_MAX))) {
    sound = series_passes(k, Q, want_gradient, log_scale, dQ, scale_slope, start_down);
  } else if (tw.pairs_present) {
    sound = eigen_passes<Complex>(k, want_gradient, log_scale, dQ, scale_slope, start_down);
  } else {
    sound = eigen_passes<double>(k, want_gradient, log_scale, dQ, scale_slope, start_down);
  }
  Calc_End(tw);
  if (!sound || !(total > 0.0) || !std::isfinite(total)) return false;
  if (want_gradient && prior.kind == RootKind::stationary) {
    // ∂ln L/∂π_i = U_i/L: the stationary weights move with the rates.
    double v[MAX_STATES];
    const double* u = &w.up[k.at(root) * n];
    for (int i = 0; i < n; i++) v[i] = u[i] / total;
    add_stationary_derivative(Q, n, weight, v, dQ);
  }
  double f = std::log(total) + log_scale;
  if (f > 0.0 && f <= ROUNDING_SLACK) f = 0.0;
  // A likelihood above 1 (several root states account for the data) is a
  // value like any other.
  if (std::isnan(f)) return false;
  log_likelihood = f;
  return true;
}

void fill_nan(double* values, int count) {
  for (int k = 0; k < count; k++) values[k] = NaN;
}

}  // namespace

double Calc_Like12_gradient(Tree& tree, const ModelShape& shape, const double* x, double* gradient,
                            GradientWorkspace& w) {
  double log_likelihood, scale_slope;
  StateMatrix dQ;
  if (!both_passes(tree, shape, x, true, w, log_likelihood, dQ, scale_slope)) {
    fill_nan(gradient, shape.num_params);
    return PENALTY;
  }
  // q_ij (i != j) enters Q at (i, j) and, with the opposite sign, at the
  // diagonal (i, i): ∂ln L/∂q_ij = dQ_ij - dQ_ii. The gradient is that of
  // -ln L.
  const int n = shape.num_states;
  int o = 0;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (j != i) gradient[o++] = -(dQ[i][j] - dQ[i][i]);
  gradient[shape.num_params - 1] = shape.scaling ? -scale_slope : 0.0;
  return -log_likelihood;
}

void free_variable_gradient(const ParamTable& table, const ModelShape& shape, const double* full, double* free) {
  const int K = free_variable_count(table, shape);
  for (int v = 0; v < K; v++) free[v] = 0.0;
  for (int k = 0; k < counted_params(shape); k++)
    if (table.remap[k] >= 0) free[table.remap[k]] += full[k];
}

double marginal_probabilities(Tree& tree, const ModelShape& shape, const double* x, double* posterior,
                              GradientWorkspace& w) {
  double log_likelihood, scale_slope;
  StateMatrix dQ;
  if (!both_passes(tree, shape, x, false, w, log_likelihood, dQ, scale_slope)) return PENALTY;
  // Ô_v(i)·Ũ_v(i) sums to 1 over i at every node; divided by its sum
  // against rounding.
  const int n = shape.num_states;
  for (const Node* v : tree.postorder) {
    const std::size_t at = static_cast<std::size_t>(tree.index(v)) * n;
    double sum = 0.0;
    for (int i = 0; i < n; i++) sum += w.down[at + i] * w.up[at + i];
    for (int i = 0; i < n; i++) posterior[at + i] = w.down[at + i] * w.up[at + i] / sum;
  }
  return -log_likelihood;
}

}  // namespace varnic
