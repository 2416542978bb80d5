#include "analysis/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "model/likelihood.h"
#include "optimise/random.h"
#include "records/params.h"

namespace varnic {

namespace {

// Profiles search from at least this many starting points, so that each
// point of the profile is the maximum and not a local one.
constexpr int PROFILE_STARTS = 5;
// The ends are sought in the logarithm of the value until the profile lies
// this close to its line, or the bracket this narrow.
constexpr double END_TOLERANCE = 1e-7;
constexpr double BRACKET_WIDTH = 1e-10;
constexpr int MOST_STEPS = 100;
// A rate this many changes per average branch puts every branch at
// equilibrium: a profile still above its line there never falls below it.
constexpr double SATURATION = 1e4;
constexpr double LARGEST_SCALE = 100.0;

// The first counted parameter on free variable v.
int first_member(const ParamTable& table, const ModelShape& shape, int v) {
  for (int k = 0; k < counted_params(shape); k++)
    if (table.remap[k] == v) return k;
  return -1;
}

// The profile of one free variable: the maximum of the likelihood with the
// variable's group fixed at a value, the other variables searched.
class Profile {
 public:
  Profile(const Analysis& a, const AnalysisResult& fit, int v, unsigned seed)
      : a_(a), member_(first_member(a.params, a.shape, v)), work_(std::make_unique<AnalysisWorkspace>()) {
    copy_tree(a.tree, tree_);
    search_ = a.search;
    search_.starts = std::max(search_.starts, PROFILE_STARTS);
    // Each point starts at the estimates, near its maximum, from a fixed
    // number of points: adaptive starts would cost dozens of searches each.
    search_.adaptive = false;
    // Every other variable starts at its estimate: the profile moves
    // smoothly from there.
    start_ = a.params;
    for (int k = 0; k < counted_params(a.shape); k++)
      if (a.params.remap[k] >= 0) {
        start_.startvec[k] = fit.xdc[k];
        start_.startflag[k] = 1;
      }
    init_ran_with_seed(work_->random, seed);
    quiet_ = std::fopen("/dev/null", "w");
  }
  ~Profile() {
    if (quiet_) std::fclose(quiet_);
  }
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  bool usable() const { return member_ >= 0 && quiet_; }
  bool is_scale() const { return member_ == a_.shape.num_params - 1; }

  // The negative log-likelihood maximised with the variable at value.
  double at(double value) {
    ParamTable table = start_;
    Restrict(table, member_, -1, value);
    Analysis b{tree_, table, *work_, a_.shape, search_};
    std::array<double, MAX_PARAMS + 1> p{};
    if (free_variable_count(table, a_.shape) > 0) Max_Like12(b, p.data(), quiet_);
    return Remap_Like12(b, p.data());
  }

 private:
  const Analysis& a_;
  int member_;
  Tree tree_;
  std::unique_ptr<AnalysisWorkspace> work_;
  SearchSettings search_;
  ParamTable start_;
  std::FILE* quiet_ = nullptr;
};

// The root of f(e^x) = profile(e^x) - line between x_below (f < 0) and
// x_above (f > 0), by regula falsi with the Illinois step, which keeps the
// bracket shrinking from both sides.
double end_between(Profile& profile, double line, double x_below, double f_below, double x_above,
                   double f_above) {
  int kept_side = 0;
  for (int step = 0; step < MOST_STEPS; step++) {
    if (std::fabs(x_above - x_below) < BRACKET_WIDTH) break;
    double x = x_below - f_below * (x_above - x_below) / (f_above - f_below);
    if (!(x > std::min(x_below, x_above) && x < std::max(x_below, x_above))) x = 0.5 * (x_below + x_above);
    const double f = profile.at(std::exp(x)) - line;
    if (std::fabs(f) < END_TOLERANCE) return std::exp(x);
    if (f < 0) {
      x_below = x;
      f_below = f;
      if (kept_side == 1) f_above *= 0.5;
      kept_side = 1;
    } else {
      x_above = x;
      f_above = f;
      if (kept_side == -1) f_below *= 0.5;
      kept_side = -1;
    }
  }
  return std::exp(std::fabs(f_below) < std::fabs(f_above) ? x_below : x_above);
}

double upper_end(Profile& profile, double line, double estimate, double unit, bool& unbounded) {
  const double ceiling = profile.is_scale() ? std::max(LARGEST_SCALE, 16 * estimate)
                                            : std::max(SATURATION * unit, 1e3 * estimate);
  double below = estimate > 0 ? estimate : 1e-3 * unit;
  double f_below = profile.at(below) - line;
  // The estimate lies below the line unless a search missed the maximum.
  if (f_below >= 0) return below;
  for (double value = 4 * below; value <= ceiling * 4; value *= 4) {
    const double f = profile.at(std::min(value, ceiling)) - line;
    if (f > 0) return end_between(profile, line, std::log(below), f_below, std::log(std::min(value, ceiling)), f);
    below = std::min(value, ceiling);
    f_below = f;
    if (value >= ceiling) break;
  }
  unbounded = true;
  return INFINITY;
}

double lower_end(Profile& profile, double line, double estimate) {
  if (!(estimate > 0)) return 0.0;
  if (profile.at(0.0) - line <= 0) return 0.0;
  double above = estimate, f_above = profile.at(estimate) - line;
  if (f_above >= 0) return estimate;
  // f_above is the value below the line here: walk down until above it.
  double below = estimate, f_below = f_above;
  for (int step = 0; step < MOST_STEPS; step++) {
    above = below / 4;
    f_above = profile.at(above) - line;
    if (f_above > 0) return end_between(profile, line, std::log(below), f_below, std::log(above), f_above);
    below = above;
    f_below = f_above;
  }
  return below;  // the profile falls only at 0 itself
}


}  // namespace

FitStatistics fit_statistics(double like, int k, int n) {
  FitStatistics s;
  s.log_likelihood = -like;
  s.k = k;
  s.n = n;
  s.aic = 2 * like + 2 * k;
  s.aicc_defined = n - k - 1 > 0;
  if (s.aicc_defined) s.aicc = s.aic + 2.0 * k * (k + 1) / (n - k - 1);
  s.bic = 2 * like + k * std::log(static_cast<double>(n));
  return s;
}

int tips_with_data(const Tree& tree) {
  int n = 0;
  // A set of states is data too; a tip without a value is not.
  for (const Node& node : tree.nodes) n += !node.child1 && node.state != NO_DATA;
  return n;
}

std::string variable_name(const ParamTable& table, const ModelShape& shape, int v) {
  std::string name;
  for (int k = 0; k < counted_params(shape); k++)
    if (table.remap[k] == v) name += (name.empty() ? "" : " = ") + shape.pname[k];
  return name;
}

ProfileInterval profile_interval(const Analysis& a, const AnalysisResult& fit, int v, unsigned seed) {
  ProfileInterval interval;
  Profile profile(a, fit, v, seed);
  if (!profile.usable()) return interval;
  const int member = first_member(a.params, a.shape, v);
  const double estimate = fit.xdc[member];
  const double line = fit.like + PROFILE_DROP;
  // A rate of one change per average branch: the scale of the rates.
  int branches = 0;
  const double length = tree_length(a.tree, false, 1.0, branches);
  const double unit = std::max(branches, 1) / length;
  interval.lower = lower_end(profile, line, estimate);
  interval.upper = upper_end(profile, line, estimate, unit, interval.upper_unbounded);
  return interval;
}

void write_summary(const Analysis& a, const AnalysisResult& fit, unsigned seed, std::FILE* out,
                   std::FILE* results) {
  const int k = free_variable_count(a.params, a.shape);
  const FitStatistics s = fit_statistics(fit.like, k, tips_with_data(a.tree));
  write_both(out, results, "\nLog-likelihood = %f\n", s.log_likelihood);
  write_both(out, results, "Free parameters = %d\n", s.k);
  write_both(out, results, "AIC = %f\n", s.aic);
  if (s.aicc_defined)
    write_both(out, results, "AICc = %f\n", s.aicc);
  else
    write_both(out, results, "AICc = undefined\n");
  write_both(out, results, "BIC = %f\n", s.bic);
  // A model without a single point (the penalty value) has no profile.
  for (int v = 0; v < k && fit.like < PENALTY; v++) {
    const int member = first_member(a.params, a.shape, v);
    const std::string name = variable_name(a.params, a.shape, v);
    // Each variable's profile draws from a generator of its own, so that
    // the intervals do not depend on one another or move the program's.
    const ProfileInterval i = profile_interval(a, fit, v, seed + 7919u * static_cast<unsigned>(v + 1));
    write_both(out, results, "%s = %.6g (95%% interval %.6g to %.6g)\n", name.c_str(), fit.xdc[member], i.lower, i.upper);
  }
  write_both(out, results, "Seed = %d\n", static_cast<int>(seed));
}

}  // namespace varnic
