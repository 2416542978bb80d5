#include "model/joint.h"

#include <cmath>

#include "model/root_prior.h"

namespace varnic {

namespace {

constexpr double NONE_POSSIBLE = -HUGE_VAL;

}  // namespace

JointReconstruction joint_reconstruction(const Tree& tree, const ModelShape& shape, const double* x,
                                         TransitionWorkspace& w) {
  const int n = shape.num_states;
  JointReconstruction r;
  StateMatrix Q;
  build_rate_matrix(x, n, Q);
  if (PreCalc(Q, n, w) != 0) {
    Calc_End(w);
    return r;
  }
  const double s = shape.scaling ? x[shape.num_params - 1] : 1.0;
  const std::size_t size = tree.nodes.size();
  // best[v][i]: ln of the largest probability of the data below v's branch
  // given its ancestor in state i; choice[v][i]: v's state that gives it.
  // sub[v][j]: the same below v given v in state j.
  std::vector<StateVector> best(size), sub(size);
  std::vector<std::array<int, MAX_STATES>> choice(size);
  const auto index = [&](const Node* v) { return static_cast<std::size_t>(tree.index(v)); };

  const std::vector<const Node*> order = descendants_first(tree);
  // The fitzjohn prior weighs the root's states by their conditional
  // likelihoods, summed over the states below (scaled to a largest of 1),
  // which reach[v] = P_v·U_v hands up alongside the maxima.
  const bool sums = shape.root.kind == RootKind::fitzjohn;
  std::vector<StateVector> reach(sums ? size : 0);
  StateVector root_sum{};

  StateMatrix P;
  for (const Node* v : order) {
    const std::size_t k = index(v);
    const unsigned states = admitted_states(*v, n);
    StateVector u{};
    double top = 0.0;
    for (int j = 0; j < n; j++) {
      double value = (states >> j) & 1u ? 0.0 : NONE_POSSIBLE;
      if (v->child1 && value == 0.0) value = best[index(v->child1)][j] + best[index(v->child2)][j];
      sub[k][j] = value;
      if (sums) {
        u[j] = (states >> j) & 1u ? 1.0 : 0.0;
        if (v->child1) u[j] *= reach[index(v->child1)][j] * reach[index(v->child2)][j];
        top = std::fmax(top, u[j]);
      }
    }
    if (sums && top > 0.0)
      for (int j = 0; j < n; j++) u[j] /= top;
    if (v == tree.root) {
      root_sum = u;
      break;
    }
    const double t = shape.scaling ? std::pow(v->length, s) : v->length;
    Calc_P(P, t, w);
    if (sums)
      for (int i = 0; i < n; i++) {
        double m = 0.0;
        for (int j = 0; j < n; j++) m += std::fmax(P[i][j], 0.0) * u[j];
        reach[k][i] = m;
      }
    for (int i = 0; i < n; i++) {
      best[k][i] = NONE_POSSIBLE;
      choice[k][i] = -1;
      for (int j = 0; j < n; j++) {
        if (!(sub[k][j] > NONE_POSSIBLE) || !(P[i][j] > 0.0)) continue;
        const double term = std::log(P[i][j]) + sub[k][j];
        if (term > best[k][i]) {
          best[k][i] = term;
          choice[k][i] = j;
        }
      }
    }
  }
  Calc_End(w);

  const std::size_t root = index(tree.root);
  if (shape.root.kind != RootKind::flat) {
    // Each root state's best takes the log of its prior weight.
    double weight[MAX_STATES];
    if (!root_weights_of(shape.root, Q, n, root_sum.data(), weight)) return r;
    for (int j = 0; j < n; j++) {
      const bool weighed = weight[j] > 0.0 && sub[root][j] > NONE_POSSIBLE;
      sub[root][j] = weighed ? sub[root][j] + std::log(weight[j]) : NONE_POSSIBLE;
    }
  }
  int top = -1;
  for (int j = 0; j < n; j++)
    if (sub[root][j] > NONE_POSSIBLE && (top < 0 || sub[root][j] > sub[root][top])) top = j;
  if (top < 0) return r;
  r.found = true;
  r.log_likelihood = sub[root][top];
  r.state.assign(size, -1);
  r.state[root] = top;
  // Down from the root, each node takes the state its ancestor's choice
  // recorded for it.
  for (auto v = tree.postorder.rbegin(); v != tree.postorder.rend(); ++v) {
    const int i = r.state[index(*v)];
    for (const Node* c : {(*v)->child1, (*v)->child2}) {
      const int j = choice[index(c)][i];
      if (c->child1 || c->state < 0) r.state[index(c)] = j;
    }
  }
  return r;
}

}  // namespace varnic
