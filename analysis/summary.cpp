#include "analysis/summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/starts.h"
#include "model/likelihood.h"
#include "optimise/random.h"
#include "records/params.h"

namespace varnic {

namespace {

// The whole search of a profile's point starts from at least this many
// points, and goes on as adaptive starts do, so that the points that check
// the ends are the maximum and not a local one.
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
// variable's group fixed at a value, the other variables searched. Two
// ways to that maximum: the whole search from several starts (`full`), or
// one refinement from the maximum of the last point the profile visited
// (`cheap`: the maximum moves smoothly with the value, so the refinement
// follows it at a small part of the cost). A refinement can only end at a
// lower likelihood than the maximum, never a higher one: an end found with
// cheap points can lie too close to the estimate, never too far, and is
// checked with the whole search (see checked).
class Profile {
 public:
  Profile(const Analysis& a, const AnalysisResult& fit, int v, unsigned seed)
      : a_(a), member_(first_member(a.params, a.shape, v)), work_(std::make_unique<AnalysisWorkspace>()) {
    copy_tree(a.tree, tree_);
    search_ = a.search;
    search_.starts = std::max(search_.starts, PROFILE_STARTS);
    // The whole search checks an end: it goes on from the least number of
    // starts until a second start ends at its best value, as a fit does.
    search_.adaptive = true;
    // Every other variable starts at its estimate: the profile moves
    // smoothly from there.
    start_ = a.params;
    for (int k = 0; k < counted_params(a.shape); k++)
      if (a.params.remap[k] >= 0) {
        start_.startvec[k] = fit.xdc[k];
        start_.startflag[k] = 1;
      }
    estimates_ = fit.xdc;
    last_ = estimates_;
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

  // Whether at() refines from the last point (true) or searches whole.
  bool cheap = true;
  // The next cheap point refines from the estimates again.
  void from_estimates() { last_ = estimates_; }

  // The negative log-likelihood maximised with the variable at value.
  double at(double value) {
    const double like = cheap ? refined_at(value) : searched_at(value);
    lowest = std::min(lowest, like);
    return like;
  }
  // The lowest value any point of the profile reached.
  double lowest = INFINITY;

  // The whole search from several starts; a maximum higher than the last
  // point's is where the next cheap point refines from.
  double searched_at(double value) {
    ParamTable table = start_;
    Restrict(table, member_, -1, value);
    Analysis b{tree_, table, *work_, a_.shape, search_};
    std::array<double, MAX_PARAMS + 1> p{};
    if (free_variable_count(table, a_.shape) > 0) Max_Like12(b, p.data(), quiet_);
    const double like = Remap_Like12(b, p.data());
    if (like < PENALTY) {
      last_ = work_->xvec;
      if (anchors_.size() < MOST_ANCHORS) anchors_.push_back(last_);
    }
    return like;
  }

 private:
  using Parameters = std::array<double, MAX_PARAMS + 1>;

  // One refinement from the last point's maximum (its other variables as
  // they were, the profiled one at value), and one from each maximum the
  // whole search found (a refinement that follows the last point can fall
  // back into the lesser maximum the whole search climbed out of): the best.
  double refined_at(double value) {
    ParamTable table = start_;
    Restrict(table, member_, -1, value);
    Analysis b{tree_, table, *work_, a_.shape, search_};
    Parameters best_point = last_;
    double best = refined_from(b, table, last_, best_point);
    for (const Parameters& anchor : anchors_) {
      Parameters point{};
      const double like = refined_from(b, table, anchor, point);
      if (like < best) {
        best = like;
        best_point = point;
      }
    }
    if (best < PENALTY) last_ = best_point;
    return best;
  }

  // The refinement from the parameters `from`; leaves its maximum's
  // parameters in `to`.
  double refined_from(Analysis& b, const ParamTable& table, const Parameters& from, Parameters& to) {
    Parameters p{};
    for (int k = 0; k < counted_params(a_.shape); k++)
      if (table.remap[k] >= 0) p[table.remap[k]] = from[k];
    double like = Remap_Like12(b, p.data());
    if (free_variable_count(table, a_.shape) > 0) like = refine_point(b, p.data(), like);
    like = Remap_Like12(b, p.data());
    to = work_->xvec;
    return like;
  }

  const Analysis& a_;
  int member_;
  Tree tree_;
  std::unique_ptr<AnalysisWorkspace> work_;
  SearchSettings search_;
  ParamTable start_;
  Parameters estimates_{}, last_{};
  // The maxima of the whole searches of this profile, at most MOST_ANCHORS.
  static constexpr std::size_t MOST_ANCHORS = 4;
  std::vector<Parameters> anchors_;
  std::FILE* quiet_ = nullptr;
};

// A point of the profile: the value (its log x where the search is in
// logs) and f = profile - line there.
struct Crossing {
  double value = 0.0, f = 0.0;
  bool unbounded = false;
};

// The root of f(e^x) = profile(e^x) - line between x_below (f < 0) and
// x_above (f > 0), by regula falsi with the Illinois step, which keeps the
// bracket shrinking from both sides.
Crossing end_between(Profile& profile, double line, double x_below, double f_below, double x_above,
                     double f_above) {
  int kept_side = 0;
  for (int step = 0; step < MOST_STEPS; step++) {
    if (std::fabs(x_above - x_below) < BRACKET_WIDTH) break;
    double x = x_below - f_below * (x_above - x_below) / (f_above - f_below);
    if (!(x > std::min(x_below, x_above) && x < std::max(x_below, x_above))) x = 0.5 * (x_below + x_above);
    const double f = profile.at(std::exp(x)) - line;
    if (std::fabs(f) < END_TOLERANCE) return {std::exp(x), f};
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
  return std::fabs(f_below) < std::fabs(f_above) ? Crossing{std::exp(x_below), f_below}
                                                 : Crossing{std::exp(x_above), f_above};
}

// Outward from `below` (f_below < 0, inside the interval) by factors of 4
// up to the ceiling: the crossing, or unbounded when the profile never
// rises above the line.
Crossing upper_from(Profile& profile, double line, double below, double f_below, double ceiling) {
  for (double value = 4 * below; value <= ceiling * 4; value *= 4) {
    const double f = profile.at(std::min(value, ceiling)) - line;
    if (f > 0) return end_between(profile, line, std::log(below), f_below, std::log(std::min(value, ceiling)), f);
    below = std::min(value, ceiling);
    f_below = f;
    if (value >= ceiling) break;
  }
  Crossing none;
  none.value = INFINITY;
  none.unbounded = true;
  return none;
}

// Down from `below` (f_below < 0) by factors of 4: the crossing, or the last
// point when the profile falls only at 0 itself.
Crossing lower_from(Profile& profile, double line, double below, double f_below) {
  for (int step = 0; step < MOST_STEPS; step++) {
    const double above = below / 4;
    const double f_above = profile.at(above) - line;
    if (f_above > 0) return end_between(profile, line, std::log(below), f_below, std::log(above), f_above);
    below = above;
    f_below = f_above;
  }
  return {below, f_below};
}

// Rounds of checking an end with the whole search before the rest of the
// way is walked with whole searches alone.
constexpr int CHECK_ROUNDS = 4;
// How much higher the whole search's likelihood may be at an end than the
// refinement's before the end moves: the rounding of the two searches.
constexpr double CHECK_TOLERANCE = 1e-6;

// An end found with cheap points is checked with the whole search there:
// where it finds a higher likelihood, the profile lies above the line at
// that end, which then moves on outward, from the whole search's maximum.
// The last rounds walk with whole searches alone.
template <typename Walk>
Crossing checked(Profile& profile, double line, Crossing end, Walk walk_on) {
  for (int round = 0; round < CHECK_ROUNDS && !end.unbounded && end.value > 0; round++) {
    const double cheap_f = end.f;
    const double f = profile.searched_at(end.value) - line;
    if (!(f < cheap_f - CHECK_TOLERANCE) || !(f < 0)) return end;
    profile.cheap = round + 1 < CHECK_ROUNDS;
    end = walk_on(end.value, f);
  }
  profile.cheap = true;
  return end;
}

double upper_end(Profile& profile, double line, double estimate, double unit, bool& unbounded) {
  const double ceiling = profile.is_scale() ? std::max(LARGEST_SCALE, 16 * estimate)
                                            : std::max(SATURATION * unit, 1e3 * estimate);
  profile.from_estimates();
  const double below = estimate > 0 ? estimate : 1e-3 * unit;
  const double f_below = profile.at(below) - line;
  // The estimate lies below the line unless a search missed the maximum.
  if (f_below >= 0) return below;
  const auto walk_on = [&](double from, double f) { return upper_from(profile, line, from, f, ceiling); };
  const Crossing end = checked(profile, line, walk_on(below, f_below), walk_on);
  unbounded = end.unbounded;
  return end.value;
}

double lower_end(Profile& profile, double line, double estimate) {
  if (!(estimate > 0)) return 0.0;
  profile.from_estimates();
  // A refinement never lies above the profile: at or above the line at 0
  // by it, the profile is too. Otherwise the whole search decides.
  if (profile.at(0.0) - line <= 0 || profile.searched_at(0.0) - line <= 0) return 0.0;
  profile.from_estimates();
  const double f_estimate = profile.at(estimate) - line;
  if (f_estimate >= 0) return estimate;
  const auto walk_on = [&](double from, double f) { return lower_from(profile, line, from, f); };
  const Crossing end = checked(profile, line, walk_on(estimate, f_estimate), walk_on);
  return end.value;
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
  interval.lowest = profile.lowest;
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
  double lowest = INFINITY;
  for (int v = 0; v < k && fit.like < PENALTY; v++) {
    const int member = first_member(a.params, a.shape, v);
    const std::string name = variable_name(a.params, a.shape, v);
    // Each variable's profile draws from a generator of its own, so that
    // the intervals do not depend on one another or move the program's.
    const ProfileInterval i = profile_interval(a, fit, v, seed + 7919u * static_cast<unsigned>(v + 1));
    write_both(out, results, "%s = %.6g (95%% interval %.6g to %.6g)\n", name.c_str(), fit.xdc[member], i.lower, i.upper);
    lowest = std::min(lowest, i.lowest);
  }
  // A profile's point above the fit's likelihood: the search of the fit
  // stopped at a lesser maximum, and the intervals are drawn around it.
  if (lowest < fit.like && !same_maximum(lowest, fit.like))
    write_both(out, results,
               "Warning: a point of a profile reached a higher likelihood than the fit (-lnL %f against %f): the"
               " fit is not the maximum, and its intervals are not the maximum's; fit again with more starts"
               " ('starts 5 adaptive')\n",
               lowest, fit.like);
  write_both(out, results, "Seed = %d\n", static_cast<int>(seed));
}

}  // namespace varnic
