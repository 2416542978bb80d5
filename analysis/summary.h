// What a reader of a fit asks first: how well it fits beside other models
// (information criteria) and how well each rate is determined (its 95%
// profile-likelihood interval). Written after an analysis's report when the
// control file asks for it ("summary 1").
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "analysis/report.h"
#include "analysis/search.h"

namespace varnic {

// Half the 95% point of chi-square with one degree of freedom: the drop in
// log-likelihood that bounds a profile-likelihood interval.
constexpr double PROFILE_DROP = 1.920729;

// Information criteria of a fit with negative log-likelihood `like`, k free
// parameters and n observations (tips with data).
struct FitStatistics {
  double log_likelihood = 0.0;  // -like
  int k = 0, n = 0;
  double aic = 0.0;             // 2 like + 2k
  double aicc = 0.0;            // AIC + 2k(k+1)/(n-k-1), when n-k-1 > 0
  bool aicc_defined = false;
  double bic = 0.0;             // 2 like + k ln n
};
FitStatistics fit_statistics(double like, int k, int n);

// The terminal nodes with data for the trait in use.
int tips_with_data(const Tree& tree);

// The parameters on free variable v, as "q01" or "q01 = q10" for a group.
std::string variable_name(const ParamTable& table, const ModelShape& shape, int v);

// A free variable's 95% profile-likelihood interval: the values at which
// the maximum over the other free variables lies PROFILE_DROP below the
// overall maximum. lower is 0 when the profile at 0 stays above that line;
// upper_unbounded when it never falls below it.
struct ProfileInterval {
  double lower = 0.0, upper = 0.0;
  bool upper_unbounded = false;
  // The lowest negative log-likelihood of any point of the profile: below
  // the fit's, the fit was no maximum.
  double lowest = INFINITY;
};

// The profile over free variable v of the analysis's table around the
// estimate `estimate` (its value at the maximum, whose negative
// log-likelihood is best_like), of the table with v's group fixed, on a
// copy of the tree, with a generator seeded from seed. Each end is found
// with points that refine the maximum of the point before, and checked
// with the whole search from several starts (at least five, adaptive,
// warm-started at the estimates), which moves it outward where it finds
// the likelihood higher.
ProfileInterval profile_interval(const Analysis& a, const AnalysisResult& fit, int v, unsigned seed);

// The block after the report: the log-likelihood, the free parameters, AIC,
// AICc, BIC, each free parameter with its interval, and the seed, on out and
// on the results stream.
void write_summary(const Analysis& a, const AnalysisResult& fit, unsigned seed, std::FILE* out, std::FILE* results);

}  // namespace varnic
