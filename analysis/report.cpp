#include "analysis/report.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "model/likelihood.h"
#include "model/root_prior.h"
#include "records/params.h"

namespace varnic {

namespace {

// The value of counted parameter j at the free-variable vector p.
double parameter_value(const ParamTable& table, int j, const double* p) {
  return table.remap[j] < 0 ? table.fixvec[-table.remap[j] - 1] : p[table.remap[j]];
}

bool any_counted_free(const ParamTable& table, const ModelShape& shape) {
  for (int j = 0; j < counted_params(shape); j++)
    if (table.remap[j] >= 0) return true;
  return false;
}


// Each root state enters with weight 1: the probabilities are the root's
// conditional likelihoods divided by their sum. Under another prior they
// are its posterior: the weighted likelihoods divided by their sum.
void root_probabilities(const Node* root, const ModelShape& shape, const double* x,
                        std::array<double, MAX_STATES>& rootprobd) {
  const int num_states = shape.num_states;
  const auto& L = root->L;
  if (shape.root.kind != RootKind::flat && root->fossil == NO_FOSSIL) {
    StateMatrix Q;
    build_rate_matrix(x, num_states, Q);
    double log_like;
    if (!root_log_likelihood(shape.root, Q, num_states, L.data(), log_like, rootprobd.data()))
      rootprobd.fill(0.0);
    return;
  }
  // The sum may exceed 1 (its log above 0): only L[i] > 0 marks a state
  // impossible.
  double f = 1.0;
  bool any = false;
  for (int i = 0; i < num_states; i++) {
    if (L[i] > 0) continue;
    f = any ? AddLog(f, L[i]) : L[i];
    any = true;
  }
  if (root->fossil == NO_FOSSIL) {
    for (int i = 0; i < num_states; i++) rootprobd[i] = L[i] > 0 ? 0.0 : std::exp(L[i] - f);
  } else {
    rootprobd.fill(0.0);
    rootprobd[root->fossil] = 1.0;
  }
}

// With adaptive starts: how many starts the search ran and how many ended
// at its best value; one alone is a warning that a higher maximum may exist.
// An analysis with a warm point takes the least number of starts, and its
// count stands without the warning.
void write_starts_tally(const Analysis& a, double like, std::FILE* out, std::FILE* results) {
  const AnalysisWorkspace& w = a.work;
  if (!a.search.adaptive || w.starts_run == 0) return;
  write_both(out, results, "\nStarts: %d run, %d ended at the best value%s\n", w.starts_run, w.starts_at_best,
             w.known_at_best ? ", as an earlier analysis of the same model did" : "");
  if (w.starts_at_best + w.known_at_best < 2 && like < PENALTY && !a.warm)
    write_both(out, results, "the best value was reached once in %d starts: a higher maximum may exist\n",
               w.starts_run);
}

// One model, one set of estimates: the known fit of an earlier analysis of
// the model in place of a search that ends lower. The output says when the
// two differ, either way. Returns the value of p.
double keep_best_known(Analysis& a, double* p, double like, std::FILE* out, std::FILE* results) {
  if (!a.known || !(a.known->like < PENALTY)) return like;
  std::array<double, MAX_PARAMS + 1> q{};
  for (int k = 0; k < counted_params(a.shape); k++)
    if (a.params.remap[k] >= 0) q[a.params.remap[k]] = a.known->xdc[k];
  const double known = Remap_Like12(a, q.data());
  if (!(known < PENALTY) || same_maximum(like, known)) return like;
  if (known < like) {
    write_both(out, results,
               "\nThis search ended at a lower likelihood than an earlier analysis of the same model (-lnL %f"
               " against %f): the earlier estimates are reported\n",
               like, known);
    std::copy(q.begin(), q.end(), p);
    return known;
  }
  write_both(out, results,
             "\nThis search reached a higher likelihood than an earlier analysis of the same model (-lnL %f"
             " against %f): its estimates replace the earlier ones\n",
             like, known);
  return like;
}

}  // namespace

double Partial12(Analysis& a, std::FILE* out, std::FILE* results, const double* p) {
  auto& xvec = a.work.xvec;
  const int num_states = a.shape.num_states;
  for (int j = 0; j < counted_params(a.shape); j++) xvec[j] = parameter_value(a.params, j, p);
  Calc_Like12(a.tree, a.shape, xvec.data(), a.work.likelihood);

  write_both(out, results, "\nPartial Log Likelihoods\n");
  for (int i = 0; i < num_states; i++) write_both(out, results, "    %d        ", i);
  std::fprintf(out, "    node\n");
  std::fprintf(results, "     node\n");
  for (const Node* node : a.tree.postorder) {
    for (int i = 0; i < num_states; i++) write_both(out, results, "%12f ", -node->L[i]);
    write_both(out, results, "    %s\n", node->name.c_str());
  }
  return 0.0;
}

AnalysisResult Test(Analysis& a, std::FILE* out, std::FILE* results) {
  AnalysisResult r;
  const ModelShape& shape = a.shape;
  std::fprintf(out, "Analysis\n");
  std::array<double, MAX_PARAMS + 1> p{};
  if (any_counted_free(a.params, shape)) {
    r.like = Max_Like12(a, p.data(), out);
    write_starts_tally(a, r.like, out, results);
    r.like = keep_best_known(a, p.data(), r.like, out, results);
  }
  // The point found is evaluated once more so that the node records hold
  // its values.
  r.like = Remap_Like12(a, p.data());
  if (a.search.partial) Partial12(a, out, results, p.data());

  for (int j = 0; j < counted_params(shape); j++) r.xdc[j] = parameter_value(a.params, j, p.data());
  root_probabilities(a.tree.root, shape, r.xdc.data(), r.rootprobd);

  std::fprintf(out, "\nRoot Probabilities\n");
  for (int i = 0; i < shape.num_states; i++) std::fprintf(out, "[%d]  %f\n", i, r.rootprobd[i]);
  write_both(out, results, "\nLikelihood = %f\n\n", r.like);
  for (int j = 0; j < counted_params(shape); j++) write_both(out, results, "%s = %f\n", shape.pname[j].c_str(), r.xdc[j]);
  if (!shape.scaling) r.xdc[shape.num_params - 1] = 1.0;
  return r;
}

unsigned states_without_tips(const Tree& tree, int num_states) {
  unsigned shown = 0;
  for (const Node& v : tree.nodes)
    if (!v.child1) shown |= shown_states(v.state, num_states);
  return ~shown & ((1u << num_states) - 1u);
}

std::string states_named(unsigned mask) {
  std::string text;
  int left = 0;
  for (unsigned m = mask; m; m &= m - 1) left++;
  for (int s = 0; s < MAX_STATES; s++) {
    if (!((mask >> s) & 1u)) continue;
    text += (text.empty() ? "state " : left == 1 ? " or " : ", ") + std::to_string(s);
    left--;
  }
  return text;
}

void warn_states_without_tips(const Tree& tree, int num_states, std::FILE* out, std::FILE* results) {
  const unsigned missing = states_without_tips(tree, num_states);
  if (!missing) return;
  write_both(out, results, "\nWarning: no tip is in %s (by its value or its set of states): is the number of"
                           " states right?\n",
             states_named(missing).c_str());
}

}  // namespace varnic
