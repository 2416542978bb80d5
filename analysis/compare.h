// The models a session fitted, side by side: their information criteria,
// Akaike weights, and likelihood-ratio tests between each model and those
// it is a restriction of.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/report.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// What the comparison keeps of one analysis.
struct FittedModel {
  int number = 0;  // 1, 2, ... in the order of the session
  int trait = 0;
  double like = 0.0;  // negative log-likelihood
  int k = 0, n = 0;   // free parameters; tips with data
  int scaling = 0;
  ParamTable table;            // its restrictions
  std::vector<int> fossils;    // the fixed state of every record
  std::string restrictions;    // the above in words, "none" for none
  std::string root = "flat";   // the prior on the root's states, as "root" gives it
  std::array<double, MAX_PARAMS + 1> xdc{};  // the estimates, as the report gives them
};

FittedModel fitted_model(int number, const Tree& tree, const ParamTable& table, const ModelShape& shape,
                         const AnalysisResult& result);

// Whether a is b with rates fixed or tied: the same trait, fixed states,
// scaling and root prior, every tie of b holding in a, every value b fixes
// fixed alike in a, and fewer free parameters. (Models under different
// root priors are compared by AIC alone.)
bool nested_in(const FittedModel& a, const FittedModel& b);

// Whether a and b are one model: the same trait, fixed states, scaling and
// root prior, the same ties and the same fixed values.
bool same_model(const FittedModel& a, const FittedModel& b);

// The fit of model's model with the highest likelihood among fits, as a
// known fit for an analysis of it (like at or above PENALTY: none).
KnownFit best_known(const std::vector<FittedModel>& fits, const FittedModel& model);

// Keeps fit in fits, the session's best fit of each model: it replaces an
// earlier fit of its model that it betters, and joins fits when its model
// has none.
void remember_fit(std::vector<FittedModel>& fits, const FittedModel& fit);

// The table of the models of the trait, and the likelihood-ratio test of
// every nested pair, on out and on the results stream.
void write_comparison(const std::vector<FittedModel>& models, int trait, std::FILE* out, std::FILE* results);

}  // namespace varnic
