// The numbers of a fit summary and of a model comparison: the chi-square
// upper tail against its closed forms, the information criteria against
// their definitions, and which models are restrictions of which.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/compare.h"
#include "analysis/summary.h"
#include "model_size.h"
#include "optimise/chi_square.h"

using namespace varnic;

namespace {

// Closed forms: df 1, erfc(sqrt(x/2)); df 2, e^(-x/2); df 4,
// e^(-x/2)(1 + x/2); df 3, erfc(sqrt(x/2)) + sqrt(2x/pi) e^(-x/2).
TEST(ChiSquare, UpperTailAgreesWithClosedForms) {
  for (double x : {1e-6, 0.01, 0.5, 1.0, 2.0, 3.841459, 5.991465, 10.0, 30.0, 80.0, 200.0}) {
    const double e = std::exp(-x / 2);
    const double df1 = std::erfc(std::sqrt(x / 2));
    const double df3 = df1 + std::sqrt(2 * x / M_PI) * e;
    EXPECT_NEAR(chi_square_upper(x, 1), df1, 1e-13 + 1e-11 * df1) << x;
    EXPECT_NEAR(chi_square_upper(x, 2), e, 1e-13 + 1e-11 * e) << x;
    EXPECT_NEAR(chi_square_upper(x, 3), df3, 1e-13 + 1e-11 * df3) << x;
    EXPECT_NEAR(chi_square_upper(x, 4), e * (1 + x / 2), 1e-13 + 1e-11 * e * (1 + x / 2)) << x;
  }
  // The 95% points: 3.841459 for one degree of freedom, 5.991465 for two.
  EXPECT_NEAR(chi_square_upper(3.841459, 1), 0.05, 1e-7);
  EXPECT_NEAR(chi_square_upper(5.991465, 2), 0.05, 1e-7);
  EXPECT_NEAR(chi_square_upper(2 * PROFILE_DROP, 1), 0.05, 1e-6);
  for (double x : {0.0, -1.0}) EXPECT_EQ(chi_square_upper(x, 3), 1.0);
  EXPECT_EQ(chi_square_upper(INFINITY, 2), 0.0);
}

TEST(FitStatistics, CriteriaFromTheirDefinitions) {
  struct Case {
    double like;
    int k, n;
    double aic, aicc, bic;
    bool aicc_defined;
  };
  const Case cases[] = {
      // 2·5.259013 + 2·2; + 2·2·3/(11−2−1); 2·5.259013 + 2 ln 11.
      {5.259013, 2, 11, 14.518026, 16.018026, 10.518026 + 2 * std::log(11.0), true},
      {116.574979, 2, 200, 237.149958, 237.149958 + 12.0 / 197, 233.149958 + 2 * std::log(200.0), true},
      {0.5, 0, 3, 1.0, 1.0, 1.0, true},
      // n − k − 1 = 0: AICc has no value.
      {5.0, 4, 5, 18.0, 0.0, 10.0 + 4 * std::log(5.0), false},
  };
  for (const Case& c : cases) {
    const FitStatistics s = fit_statistics(c.like, c.k, c.n);
    EXPECT_EQ(s.log_likelihood, -c.like);
    EXPECT_NEAR(s.aic, c.aic, 1e-12);
    EXPECT_EQ(s.aicc_defined, c.aicc_defined);
    if (c.aicc_defined) {
      EXPECT_NEAR(s.aicc, c.aicc, 1e-12);
    }
    EXPECT_NEAR(s.bic, c.bic, 1e-12);
  }
}

// A fitted model of a three-state table after the given restrictions, on a
// tree whose fixed states are given.
FittedModel model_after(const std::vector<std::vector<double>>& restrictions, int scaling = 0,
                        std::vector<int> fossils = {NO_FOSSIL, NO_FOSSIL, NO_FOSSIL}) {
  ModelShape shape = model_shape(3);  // q01 q02 q10 q12 q20 q21 scale
  shape.scaling = scaling;
  FittedModel m;
  m.table = fresh_table(shape);
  for (const auto& r : restrictions) EXPECT_EQ(Restrict(m.table, static_cast<int>(r[0]), static_cast<int>(r[1]), r[2]), 0);
  m.k = free_variable_count(m.table, shape);
  m.scaling = scaling;
  m.fossils = fossils;
  return m;
}

TEST(Compare, AModelIsNestedInThoseItRestricts) {
  const FittedModel all_free = model_after({});
  const FittedModel tied = model_after({{0, 2, -1}});           // q01 = q10
  const FittedModel tied_fixed = model_after({{0, 2, -1}, {0, -1, 0.5}});
  const FittedModel fixed_apart = model_after({{0, -1, 0.5}, {2, -1, 0.5}});  // both 0.5, not tied
  const FittedModel fixed_other = model_after({{0, -1, 0.5}, {2, -1, 0.7}});
  const FittedModel zero = model_after({{4, -1, 0.0}});          // q20 = 0
  const FittedModel zero_tied = model_after({{4, -1, 0.0}, {0, 2, -1}});
  struct Case {
    const FittedModel *a, *b;
    bool nested;
  };
  const Case cases[] = {
      {&tied, &all_free, true},        {&all_free, &tied, false},      {&tied_fixed, &tied, true},
      {&tied_fixed, &all_free, true},  {&fixed_apart, &tied, true},    {&fixed_other, &tied, false},
      {&zero_tied, &zero, true},       {&zero_tied, &tied, true},      {&zero, &tied, false},
      {&tied, &tied, false},           {&fixed_other, &all_free, true},
  };
  for (const Case& c : cases) EXPECT_EQ(nested_in(*c.a, *c.b), c.nested) << c.a->k << " in " << c.b->k;

  // Another trait, other fixed states or other scaling: not the same data
  // or model, so no test.
  FittedModel other_trait = tied;
  other_trait.trait = 1;
  EXPECT_FALSE(nested_in(other_trait, all_free));
  EXPECT_FALSE(nested_in(model_after({{0, 2, -1}}, 0, {NO_FOSSIL, 1, NO_FOSSIL}), all_free));
  EXPECT_FALSE(nested_in(model_after({{0, 2, -1}}, 1), all_free));
}

}  // namespace
