#include "analysis/compare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/summary.h"
#include "model/likelihood.h"
#include "optimise/chi_square.h"

namespace varnic {

namespace {

// How far below 0 a likelihood-ratio statistic may lie by the rounding and
// stopping of the searches before it says that the wider model missed its
// maximum: its last printed digit.
constexpr double MISSED_MAXIMUM = 1e-6;

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// "q01 = q10, q20 = 0, fossil n3 = 1, scaling": ties and fixed values of the
// counted parameters, fixed states, and whether branch lengths are scaled.
std::string in_words(const Tree& tree, const ParamTable& table, const ModelShape& shape) {
  std::vector<std::string> parts;
  const int C = counted_params(shape);
  std::vector<bool> done(static_cast<std::size_t>(C), false);
  for (int k = 0; k < C; k++) {
    if (done[static_cast<std::size_t>(k)]) continue;
    std::string group = shape.pname[k];
    int members = 1;
    for (int j = k + 1; j < C; j++)
      if (table.remap[j] == table.remap[k]) {
        group += " = " + shape.pname[j];
        done[static_cast<std::size_t>(j)] = true;
        members++;
      }
    if (table.remap[k] < 0)
      parts.push_back(group + " = " + number_text(table.fixvec[-table.remap[k] - 1]));
    else if (members > 1)
      parts.push_back(group);
  }
  for (const Node& node : tree.nodes)
    if (node.fossil != NO_FOSSIL) parts.push_back("fossil " + node.name + " = " + std::to_string(node.fossil));
  if (shape.scaling) parts.push_back("scaling");
  std::string words;
  for (const std::string& part : parts) words += (words.empty() ? "" : ", ") + part;
  return words.empty() ? "none" : words;
}

// The value a parameter is fixed at, or NaN when it is free.
double fixed_value(const ParamTable& table, int k) {
  return table.remap[k] < 0 ? table.fixvec[-table.remap[k] - 1] : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

FittedModel fitted_model(int number, const Tree& tree, const ParamTable& table, const ModelShape& shape,
                         const AnalysisResult& result) {
  FittedModel m;
  m.number = number;
  m.trait = tree.trait;
  m.like = result.like;
  m.k = free_variable_count(table, shape);
  m.n = tips_with_data(tree);
  m.scaling = shape.scaling;
  m.table = table;
  for (const Node& node : tree.nodes) m.fossils.push_back(node.fossil);
  m.restrictions = in_words(tree, table, shape);
  m.root = root_prior_name(shape.root.kind);
  if (shape.root.kind == RootKind::given)
    for (int i = 0; i < shape.num_states; i++) m.root += " " + number_text(shape.root.given[i]);
  m.xdc = result.xdc;
  return m;
}

bool same_model(const FittedModel& a, const FittedModel& b) {
  if (a.trait != b.trait || a.scaling != b.scaling || a.fossils != b.fossils || a.root != b.root) return false;
  if (a.table.num_params != b.table.num_params || a.k != b.k) return false;
  const int C = a.table.num_params - 1 + a.scaling;
  for (int i = 0; i < C; i++) {
    const double fixed_a = fixed_value(a.table, i), fixed_b = fixed_value(b.table, i);
    if (std::isnan(fixed_a) != std::isnan(fixed_b) || (!std::isnan(fixed_a) && fixed_a != fixed_b)) return false;
    for (int j = i + 1; j < C; j++) {
      const bool tied_a = a.table.remap[i] >= 0 && a.table.remap[i] == a.table.remap[j];
      const bool tied_b = b.table.remap[i] >= 0 && b.table.remap[i] == b.table.remap[j];
      if (tied_a != tied_b) return false;
    }
  }
  return true;
}

KnownFit best_known(const std::vector<FittedModel>& fits, const FittedModel& model) {
  KnownFit known;
  known.like = PENALTY;
  for (const FittedModel& fit : fits)
    if (same_model(fit, model) && fit.like < known.like) {
      known.like = fit.like;
      known.xdc = fit.xdc;
    }
  return known;
}

void remember_fit(std::vector<FittedModel>& fits, const FittedModel& fit) {
  if (!(fit.like < PENALTY)) return;
  for (FittedModel& kept : fits)
    if (same_model(kept, fit)) {
      if (fit.like < kept.like) kept = fit;
      return;
    }
  fits.push_back(fit);
}

bool nested_in(const FittedModel& a, const FittedModel& b) {
  if (a.trait != b.trait || a.scaling != b.scaling || a.fossils != b.fossils || a.k >= b.k) return false;
  if (a.root != b.root) return false;
  if (a.table.num_params != b.table.num_params) return false;
  // The counted parameters: every rate, and "scale" while scaling is on.
  const int C = b.table.num_params - 1 + b.scaling;
  for (int i = 0; i < C; i++) {
    const double fixed_b = fixed_value(b.table, i);
    if (!std::isnan(fixed_b) && !(fixed_value(a.table, i) == fixed_b)) return false;
    for (int j = i + 1; j < C; j++) {
      if (b.table.remap[i] != b.table.remap[j] || b.table.remap[i] < 0) continue;
      // Tied in b: one value in a too, tied or fixed alike.
      const bool tied = a.table.remap[i] == a.table.remap[j];
      const double vi = fixed_value(a.table, i), vj = fixed_value(a.table, j);
      if (!tied && !(vi == vj)) return false;
    }
  }
  return true;
}

void write_comparison(const std::vector<FittedModel>& models, int trait, std::FILE* out, std::FILE* results) {
  std::vector<const FittedModel*> of_trait;
  for (const FittedModel& m : models)
    if (m.trait == trait) of_trait.push_back(&m);
  if (of_trait.empty()) {
    write_both(out, results, "\nNo analysis of trait %d to compare\n", trait);
    return;
  }
  // Akaike weights over the models whose AICc is defined and that have a
  // point at all (a model without one reports the penalty value).
  std::vector<FitStatistics> stats;
  for (const FittedModel* m : of_trait) stats.push_back(fit_statistics(m->like, m->k, m->n));
  const auto weighed = [&](std::size_t i) { return of_trait[i]->like < PENALTY && stats[i].aicc_defined; };
  double best = INFINITY;
  for (std::size_t i = 0; i < stats.size(); i++)
    if (weighed(i)) best = std::min(best, stats[i].aicc);
  double total = 0.0;
  for (std::size_t i = 0; i < stats.size(); i++)
    if (weighed(i)) total += std::exp(-0.5 * (stats[i].aicc - best));
  write_both(out, results, "\nModel comparison, trait %d (%d tips with data)\n", trait, of_trait.front()->n);
  // The root prior's column, when some model's is not the flat one.
  int root_width = 0;
  for (const FittedModel* m : of_trait)
    if (m->root != "flat") root_width = std::max(root_width, static_cast<int>(m->root.size()));
  if (root_width) root_width = std::max(root_width, 4);
  write_both(out, results, "%4s %14s %3s %14s %14s %12s %8s  ", "#", "-lnL", "k", "AIC", "AICc", "dAICc", "weight");
  if (root_width) write_both(out, results, "%-*s  ", root_width, "root");
  write_both(out, results, "restrictions\n");
  for (std::size_t i = 0; i < of_trait.size(); i++) {
    const FittedModel* m = of_trait[i];
    const FitStatistics& s = stats[i];
    if (m->like >= PENALTY) {
      write_both(out, results, "%4d %14s %3d %14s %14s %12s %8s", m->number, "no point", m->k, "-", "-", "-", "-");
    } else {
      write_both(out, results, "%4d %14f %3d %14f ", m->number, m->like, m->k, s.aic);
      if (s.aicc_defined)
        write_both(out, results, "%14f %12f %8.4f", s.aicc, s.aicc - best, std::exp(-0.5 * (s.aicc - best)) / total);
      else
        write_both(out, results, "%14s %12s %8s", "undefined", "-", "-");
    }
    if (root_width) write_both(out, results, "  %-*s", root_width, m->root.c_str());
    write_both(out, results, "  %s\n", m->restrictions.c_str());
  }
  bool any = false;
  for (const FittedModel* a : of_trait)
    for (const FittedModel* b : of_trait) {
      if (!nested_in(*a, *b) || a->like >= PENALTY || b->like >= PENALTY) continue;
      if (!any) write_both(out, results, "\nLikelihood-ratio tests (chi-square; a rate fixed at 0 lies on the boundary: see the README)\n");
      any = true;
      const double statistic = 2.0 * (a->like - b->like);
      const int df = b->k - a->k;
      write_both(out, results, "%4d within %d: LR = %f, df = %d, p = %.4g\n", a->number, b->number, statistic, df,
           chi_square_upper(statistic, df));
      // The wider model can fit no worse than one nested in it: its search
      // stopped short of its maximum (beyond what the printed LR rounds).
      if (statistic < -MISSED_MAXIMUM)
        write_both(out, results,
                   "     model %d did not reach its maximum (it fits worse than model %d, nested in it): fit it"
                   " again with more starts ('starts 5' or more in the control file)\n",
                   b->number, a->number);
    }
  // Pairs nested but for their root priors get no test, and a line says why.
  bool other_prior = false;
  for (const FittedModel* a : of_trait)
    for (const FittedModel* b : of_trait) {
      FittedModel under_a = *b;
      under_a.root = a->root;
      other_prior = other_prior || (a->root != b->root && nested_in(*a, under_a));
    }
  if (other_prior)
    write_both(out, results,
               "\nModels under different root priors are compared by AIC alone: no likelihood-ratio test between"
               " them\n");
  else if (!any)
    write_both(out, results, "\nNo model above is another with rates fixed or tied: no likelihood-ratio test\n");
}

}  // namespace varnic
