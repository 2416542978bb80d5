#include "analysis/simmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/root_prior.h"

namespace varnic {

namespace {

// Uniform on (0, 1), from the generator's integers in 1 .. Xm1 - 1.
double uniform(RandomState& random) { return static_cast<double>(ignlgi(random)) / static_cast<double>(Xm1); }

// A state drawn with the weights given (not all 0).
int draw(const StateVector& weight, int n, RandomState& random) {
  double total = 0.0;
  for (int i = 0; i < n; i++) total += weight[i];
  double pick = uniform(random) * total;
  int last = -1;
  for (int i = 0; i < n; i++) {
    if (!(weight[i] > 0.0)) continue;
    last = i;
    pick -= weight[i];
    if (pick < 0.0) return i;
  }
  return last;  // rounding at the top of the sum
}

// Beyond this μt, e^(-μt) nears the smallest double: the Poisson weights
// are taken from their logarithms instead.
constexpr double LOG_WEIGHTS = 700.0;

// The most jumps of a branch with μt = mt that the draw considers: far
// into the tail every remaining term is below rounding.
int most_jumps(double mt) { return static_cast<int>(mt + 40.0 * std::sqrt(mt + 1.0) + 40.0); }

// R = I + Q/μ.
StateMatrix uniformised(const MapModel& m) {
  StateMatrix R{};
  for (int i = 0; i < m.n; i++)
    for (int j = 0; j < m.n; j++) R[i][j] = (i == j ? 1.0 : 0.0) + m.Q[i][j] / m.mu;
  return R;
}

// The path of a branch of length t from state a to state b (μt at most
// SATURATED).
void draw_path(const MapModel& m, int a, int b, double t, double p_ab, RandomState& random, BranchMap& out) {
  const int n = m.n;
  out.state.assign(1, a);
  out.time.assign(1, t);
  if (!(m.mu > 0.0) || t <= 0.0) return;
  // R = I + Q/μ; the number of jumps k has probability
  // e^(-μt)(μt)^k/k! · (R^k)_ab / P_ab(t).
  const StateMatrix R = uniformised(m);
  const std::vector<StateMatrix>& power = m.power;
  const double mt = m.mu * t;
  double pick = uniform(random) * p_ab;
  double poisson = std::exp(-mt);  // e^(-μt)(μt)^k/k!, for k = 0, 1, ...
  double log_poisson = -mt;
  int k = 0;
  const int most = std::min(most_jumps(mt), static_cast<int>(power.size()) - 1);
  for (;; k++) {
    if (k > 0) {
      if (mt > LOG_WEIGHTS) {
        log_poisson += std::log(mt / k);
        poisson = std::exp(log_poisson);
      } else {
        poisson *= mt / k;
      }
    }
    pick -= poisson * power[static_cast<std::size_t>(k)][a][b];
    if (pick < 0.0 || k >= most) break;
  }
  // Rounding left the draw at the end of the tail: the last number of
  // jumps that can end in b (R may be periodic).
  while (!(pick < 0.0) && k > 0 && !(power[static_cast<std::size_t>(k)][a][b] > 0.0)) k--;
  if (k == 0) return;
  // The jump times, uniform on (0, t) and sorted; the states after each
  // jump, a chain of R given that it ends in b after the last.
  std::vector<double> times(static_cast<std::size_t>(k));
  for (double& x : times) x = uniform(random) * t;
  std::sort(times.begin(), times.end());
  out.state.clear();
  out.time.clear();
  int current = a;
  double since = 0.0;
  for (int jump = 1; jump <= k; jump++) {
    StateVector weight{};
    const StateMatrix& rest = power[static_cast<std::size_t>(k - jump)];
    for (int x = 0; x < n; x++) weight[x] = R[current][x] * rest[x][b];
    const int next = draw(weight, n, random);
    const double at = times[static_cast<std::size_t>(jump - 1)];
    if (next != current && next >= 0) {
      out.state.push_back(current);
      out.time.push_back(at - since);
      since = at;
      current = next;
    }
  }
  out.state.push_back(current);
  out.time.push_back(t - since);
}

// A saturated branch's expected history from a to b (see simmap.h): a
// first, then each other state with time in ascending order, then b; when
// a = b with other states between, a's time halved between both ends. The
// last segment takes what the others leave of t, so that they add up to it.
void saturated_path(const BranchChanges& e, int n, int a, int b, double t, BranchMap& out) {
  out.saturated = true;
  out.changes = e.changes;
  out.state.assign(1, a);
  out.time.assign(1, e.time[a]);
  for (int s = 0; s < n; s++)
    if (s != a && s != b && e.time[s] > 0.0) {
      out.state.push_back(s);
      out.time.push_back(e.time[s]);
    }
  if (a != b) {
    out.state.push_back(b);
    out.time.push_back(0.0);
  } else if (out.state.size() > 1) {
    out.time[0] /= 2;
    out.state.push_back(a);
    out.time.push_back(0.0);
  }
  double before = 0.0;
  for (std::size_t s = 0; s + 1 < out.time.size(); s++) before += out.time[s];
  out.time.back() = std::max(0.0, t - before);
}

// The expectations of a saturated branch of length t for every pair of
// ends.
std::vector<BranchChanges> saturated_expectations(const MapModel& m, double t) {
  std::vector<BranchChanges> all(static_cast<std::size_t>(m.n * m.n));
  for (int a = 0; a < m.n; a++)
    for (int b = 0; b < m.n; b++) {
      StateVector g{}, u{};
      g[a] = u[b] = 1.0;
      BranchChanges& e = all[static_cast<std::size_t>(a * m.n + b)];
      e.length = t;
      if (!branch_expectations(m.Q, m.n, t, g, u, e.time, e.changes)) e = BranchChanges{};
    }
  return all;
}

// (R^k) for k = 0 .. most, each from the one before.
std::vector<StateMatrix> powers(const MapModel& m, int most) {
  const int n = m.n;
  const StateMatrix R = uniformised(m);
  std::vector<StateMatrix> power(1);
  for (int i = 0; i < n; i++) power[0][i][i] = 1.0;
  for (int k = 1; k <= most; k++) {
    StateMatrix next{};
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++)
        for (int l = 0; l < n; l++) next[i][j] += power[static_cast<std::size_t>(k - 1)][i][l] * R[l][j];
    power.push_back(next);
  }
  return power;
}

void append_number(std::string& text, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  text += buf;
}

// A name as Newick takes it: quoted when it holds a character Newick gives
// a meaning to.
std::string newick_name(const std::string& name) {
  if (name.find_first_of(" \t(),:;[]'") == std::string::npos) return name;
  std::string quoted = "'";
  for (const char c : name) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

void write_node(const Tree& tree, const CharacterMap& map, const Node* v, std::string& text) {
  if (v->child1) {
    text += '(';
    write_node(tree, map, v->child1, text);
    text += ',';
    write_node(tree, map, v->child2, text);
    text += ')';
  } else {
    text += newick_name(v->name);
  }
  if (v == tree.root) return;
  const BranchMap& b = map.branch[static_cast<std::size_t>(tree.index(v))];
  text += ":{";
  for (std::size_t s = b.state.size(); s-- > 0;) {
    text += std::to_string(b.state[s]) + ",";
    append_number(text, b.time[s]);
    if (s > 0) text += ':';
  }
  text += '}';
}

}  // namespace

MapModel map_model(const Tree& tree, const ModelShape& shape, const double* x, TransitionWorkspace& w) {
  MapModel m;
  const int n = m.n = shape.num_states;
  build_rate_matrix(x, n, m.Q);
  for (int i = 0; i < n; i++) m.mu = std::max(m.mu, -m.Q[i][i]);
  if (PreCalc(m.Q, n, w) != 0) {
    Calc_End(w);
    return m;
  }
  const double s = shape.scaling ? x[shape.num_params - 1] : 1.0;
  const std::size_t size = tree.nodes.size();
  m.P.assign(size, StateMatrix{});
  m.up.assign(size, StateVector{});
  m.length.assign(size, 0.0);
  const std::vector<const Node*> order = descendants_first(tree);
  bool possible = true;
  for (const Node* v : order) {
    const std::size_t k = static_cast<std::size_t>(tree.index(v));
    const unsigned states = admitted_states(*v, n);
    StateVector u{};
    double top = 0.0;
    for (int j = 0; j < n; j++) {
      u[j] = (states >> j) & 1u ? 1.0 : 0.0;
      if (v->child1 && u[j] > 0.0)
        for (const Node* c : {v->child1, v->child2}) {
          const std::size_t ck = static_cast<std::size_t>(tree.index(c));
          double sum = 0.0;
          for (int l = 0; l < n; l++) sum += std::max(m.P[ck][j][l], 0.0) * m.up[ck][l];
          u[j] *= sum;
        }
      top = std::max(top, u[j]);
    }
    if (!(top > 0.0) || !std::isfinite(top)) possible = false;
    for (int j = 0; j < n && top > 0.0; j++) u[j] /= top;
    m.up[k] = u;
    if (v == tree.root) break;
    m.length[k] = shape.scaling ? std::pow(v->length, s) : v->length;
    Calc_P(m.P[k], m.length[k], w);
  }
  Calc_End(w);
  m.usable = possible;
  if (possible && shape.root.kind != RootKind::flat) {
    // The root's entry serves the draw of its state alone: weighed by the
    // prior, it draws from the posterior.
    StateVector& root = m.up[static_cast<std::size_t>(tree.index(tree.root))];
    double weight[MAX_STATES];
    double sum = 0.0;
    m.usable = root_weights_of(shape.root, m.Q, n, root.data(), weight);
    for (int j = 0; j < n && m.usable; j++) sum += root[j] *= weight[j];
    if (!(sum > 0.0)) m.usable = false;
    possible = m.usable;
  }
  // Each branch saturated or drawn jump by jump, and the powers of R that
  // the latter need.
  m.expected.assign(size, {});
  int most = 0;
  for (std::size_t k = 0; k < size && possible; k++) {
    if (tree.nodes[k].parent == nullptr || !(m.mu > 0.0)) continue;
    const double mt = m.mu * m.length[k];
    if (mt > SATURATED) {
      m.expected[k] = saturated_expectations(m, m.length[k]);
      m.saturated++;
    } else {
      most = std::max(most, most_jumps(mt));
    }
  }
  m.power = powers(m, most);
  return m;
}

CharacterMap draw_map(const Tree& tree, const MapModel& m, RandomState& random) {
  const int n = m.n;
  CharacterMap map;
  map.branch.assign(tree.nodes.size(), BranchMap{});
  std::vector<int> state(tree.nodes.size(), -1);
  const std::size_t root = static_cast<std::size_t>(tree.index(tree.root));
  state[root] = draw(m.up[root], n, random);
  map.branch[root].state.assign(1, state[root]);
  for (auto v = tree.postorder.rbegin(); v != tree.postorder.rend(); ++v) {
    const int a = state[static_cast<std::size_t>(tree.index(*v))];
    for (const Node* c : {(*v)->child1, (*v)->child2}) {
      const std::size_t k = static_cast<std::size_t>(tree.index(c));
      StateVector weight{};
      for (int j = 0; j < n; j++) weight[j] = std::max(m.P[k][a][j], 0.0) * m.up[k][j];
      int b = draw(weight, n, random);
      // P(t) rounded to 0 for every state the data below allow: a state
      // they allow, rather than none.
      if (b < 0) b = draw(m.up[k], n, random);
      state[k] = b;
      if (!m.expected[k].empty())
        saturated_path(m.expected[k][static_cast<std::size_t>(a * n + b)], n, a, b, m.length[k], map.branch[k]);
      else
        draw_path(m, a, b, m.length[k], std::max(m.P[k][a][b], 1e-300), random, map.branch[k]);
    }
  }
  return map;
}

std::string simmap_text(const Tree& tree, const CharacterMap& map) {
  std::string text;
  write_node(tree, map, tree.root, text);
  return text + ";";
}

StateMatrix map_changes(const CharacterMap& map, int n) {
  StateMatrix count{};
  for (const BranchMap& b : map.branch) {
    if (b.saturated) {
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) count[i][j] += b.changes[i][j];
      continue;
    }
    for (std::size_t s = 1; s < b.state.size(); s++)
      if (b.state[s - 1] >= 0 && b.state[s - 1] < n && b.state[s] >= 0 && b.state[s] < n)
        count[b.state[s - 1]][b.state[s]] += 1.0;
  }
  return count;
}

}  // namespace varnic
