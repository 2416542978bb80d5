// "summary 1" and "compare" as a user runs them: the information criteria
// recomputed from the printed numbers, each interval's ends checked by fits
// with the parameter fixed there, the seed that repeats a run from the
// clock, and the likelihood-ratio tests of a session's models.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"
#include "simulate.h"
#include "tests/support/output.h"

namespace {

using cli::Outcome;
using cli::Scratch;

constexpr double DROP = 1.920729;

// A line "NAME = number" of the output.
double number_after(const std::string& text, const std::string& name) { return test_support::parameter_in(text, name); }

using test_support::intervals_in;

// A two-state character on 60 tips and a three-state one on 50.
std::string two_state_data() { return cli::sim::simulated_data_file(60, 2, {0.6, 1.1}, 0.05, 0.6, 21); }
std::string three_state_data() {
  return cli::sim::simulated_data_file(50, 3, {0.6, 0.2, 0.5, 0.7, 0.3, 0.4}, 0.05, 0.6, 22);
}

Outcome run_with(const Scratch& s, int states, const std::string& settings, const std::string& typed = "") {
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\n" + settings);
  return s.run({"c.ctl"}, std::to_string(states) + "\n" + typed);
}

// The largest likelihood with the given restrictions, searched thoroughly.
double fixed_fit(const Scratch& s, int states, const std::string& restrictions) {
  s.write("f.ctl", "datafile d.txt\noutfile f.txt\nseed 5\nstarts 10\n" + restrictions);
  const Outcome r = s.run({"f.ctl"}, std::to_string(states) + "\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return number_after(r.out, "Likelihood");
}

TEST(Summary, CriteriaFollowFromThePrintedNumbers) {
  enum Data { TWO, THREE, FIVE };
  struct Case {
    Data data;
    std::string settings;
    int k;
  };
  // Under the sanitizers, which look for faults of memory and arithmetic
  // rather than of the numbers, a case of each kind whose intervals are
  // cheap: a tie, fixed values, a free exponent.
  const Case cases[] = {
#ifndef VARNIC_SANITIZED
      {TWO, "", 2},
      {TWO, "restrict q10 = 0.3\n", 1},
      {TWO, "scaling 1\nrestrict scale = 1\n", 2},
      {THREE, "restrict q20 = q02\nrestrict q21 = 0.4\n", 4},
#endif
      {TWO, "restrict q10 = q01\n", 1},
      // A free exponent, on the example's five tips: each profile point of
      // a larger tree is a search over the exponent and the rates together.
      {FIVE, "scaling 1\n", 3},
  };
  for (const Case& c : cases) {
    Scratch s;
    if (c.data == FIVE)
      s.copy_from_source("examples/five.txt", "d.txt");
    else
      s.write("d.txt", c.data == TWO ? two_state_data() : three_state_data());
    const int states = c.data == THREE ? 3 : 2;
    const int n = c.data == TWO ? 60 : c.data == THREE ? 50 : 5;
    const Outcome r = run_with(s, states, "seed 2\nsummary 1\n" + c.settings);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double like = number_after(r.out, "Likelihood");
    EXPECT_EQ(number_after(r.out, "Log-likelihood"), -like) << c.settings;
    EXPECT_EQ(number_after(r.out, "Free parameters"), c.k) << c.settings;
    // Each criterion from the printed likelihood (rounded to 5e-7, doubled)
    // to its own rounding.
    EXPECT_NEAR(number_after(r.out, "AIC"), 2 * like + 2 * c.k, 1.6e-6) << c.settings;
    EXPECT_NEAR(number_after(r.out, "AICc"), 2 * like + 2 * c.k + 2.0 * c.k * (c.k + 1) / (n - c.k - 1), 1.6e-6)
        << c.settings;
    EXPECT_NEAR(number_after(r.out, "BIC"), 2 * like + c.k * std::log(static_cast<double>(n)), 1.6e-6) << c.settings;
    EXPECT_EQ(intervals_in(r.out).size(), static_cast<std::size_t>(c.k)) << r.out;
    EXPECT_NE(r.out.find("\nSeed = 2\n"), std::string::npos);
    // The results file holds the same block.
    const std::string results = s.read("r.txt");
    EXPECT_EQ(number_after(results, "BIC"), number_after(r.out, "BIC"));
    EXPECT_NE(results.find("\nSeed = 2\n"), std::string::npos);
  }
  // Too few tips for AICc: n − k − 1 = 0.
  Scratch s;
  s.copy_from_source("examples/five.txt", "d.txt");
  const Outcome r = run_with(s, 2, "seed 2\nsummary 1\nscaling 1\nrestrict q10 = 0.5\nrestrict q01 = 0.5\n"
                                   "restrict scale = 1\n");
  EXPECT_NE(r.out.find("\nFree parameters = 0\n"), std::string::npos) << r.out;
  Scratch four;
  four.write("d.txt", "4 1\nA x 0.5 0\nB x 0.5 1\nC y 0.5 0\nD y 0.5 1\nx root 0.2\ny root 0.3\n");
  const Outcome undefined = run_with(four, 2, "seed 2\nsummary 1\nscaling 1\n");
  ASSERT_EQ(undefined.status, 0) << undefined.out << undefined.err;
  EXPECT_NE(undefined.out.find("\nFree parameters = 3\nAIC = "), std::string::npos) << undefined.out;
  EXPECT_NE(undefined.out.find("\nAICc = undefined\nBIC = "), std::string::npos) << undefined.out;
}

TEST(Summary, WithoutTheKeywordNothingChanges) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "d.txt");
  const Outcome plain = run_with(s, 2, "seed 2\n");
  const std::string plain_results = s.read("r.txt");
  std::remove(s.path("r.txt").c_str());
  const Outcome summary = run_with(s, 2, "seed 2\nsummary 1\n");
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find("Log-likelihood"), std::string::npos);
  // The summary only adds its block after the report.
  const std::size_t block = summary.out.find("\nLog-likelihood = ");
  ASSERT_NE(block, std::string::npos);
  EXPECT_EQ(summary.out.substr(0, block), plain.out.substr(0, block));
  EXPECT_TRUE(cli::StartsWith(s.read("r.txt"), plain_results.substr(0, plain_results.size())));
}

TEST(Summary, EachEndOfAnIntervalLiesTheDropBelowTheMaximum) {
  struct Case {
    int states;
    std::string settings;
  };
  const Case cases[] = {
#ifndef VARNIC_SANITIZED
    {2, ""},
#endif
    {3, "restrict q20 = q02\nrestrict q01 = 0.6\nrestrict q10 = 0.5\nrestrict q12 = 0.7\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", c.states == 2 ? two_state_data() : three_state_data());
    const Outcome r = run_with(s, c.states, "seed 2\nsummary 1\n" + c.settings);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double best = number_after(r.out, "Likelihood");
    const auto intervals = intervals_in(r.out);
    ASSERT_FALSE(intervals.empty()) << r.out;
    for (const auto& [name, i] : intervals) {
      EXPECT_LT(i.lower, i.estimate) << name;
      EXPECT_GT(i.upper, i.estimate) << name;
      // A tied group is fixed through its first member.
      const std::string member = name.substr(0, name.find(' '));
      for (double end : {i.lower, i.upper}) {
        if (end == 0 || std::isinf(end)) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%.6g", end);
        const double at_end = fixed_fit(s, c.states, c.settings + "restrict " + member + " = " + value + "\n");
        EXPECT_NEAR(at_end - best, DROP, 1e-4) << name << " at " << value;
      }
    }
  }
}

TEST(Summary, EndsAtZeroAndWithoutBound) {
  // Three states in a row, none between 0 and 2, with the other rates fixed
  // at the simulation's: q02 is 0 at the maximum, so its interval starts at
  // 0. On the five tips of the example no rate is bounded above.
  Scratch s;
  s.write("d.txt", cli::sim::simulated_data_file(28, 3, {0.8, 0.0, 0.6, 0.8, 0.0, 0.5}, 0.1, 1.5, 4));
  const std::string others = "restrict q01 = 0.8\nrestrict q10 = 0.6\nrestrict q12 = 0.8\nrestrict q21 = 0.5\n";
  const Outcome r = run_with(s, 3, "seed 2\nstarts 5\nsummary 1\n" + others);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto row = intervals_in(r.out);
  ASSERT_EQ(row.count("q02"), 1u) << r.out;
  EXPECT_EQ(row.at("q02").estimate, 0.0);
  EXPECT_EQ(row.at("q02").lower, 0.0);

  Scratch five;
  five.copy_from_source("examples/five.txt", "d.txt");
  const Outcome open = run_with(five, 2, "seed 2\nsummary 1\n");
  ASSERT_EQ(open.status, 0) << open.out << open.err;
  const double best = number_after(open.out, "Likelihood");
  const auto ends = intervals_in(open.out);
  ASSERT_EQ(ends.size(), 2u) << open.out;
  for (const auto& [name, i] : ends) {
    EXPECT_TRUE(std::isinf(i.upper)) << name;
    // The profile stays above its line however high the rate, and at 0.
    EXPECT_LT(fixed_fit(five, 2, "restrict " + name + " = 100000\n") - best, DROP) << name;
    EXPECT_EQ(i.lower, 0.0) << name;
    EXPECT_LT(fixed_fit(five, 2, "restrict " + name + " = 0\n") - best, DROP) << name;
  }
}

// A fit that stopped short of its maximum (one minimiser run from a random
// point) is no maximum: its profiles reach higher likelihoods, and the
// summary says so, with the highest; a fit at the maximum has no warning.
TEST(Summary, AProfileAboveTheFitSaysTheFitIsNoMaximum) {
  const std::regex warning("\nWarning: a point of a profile reached a higher likelihood than the fit \\(-lnL ([0-9.]+)"
                           " against ([0-9.]+)\\): the fit is not the maximum, and its intervals are not the"
                           " maximum's; fit again with more starts \\('starts 5 adaptive'\\)\n");
  Scratch s;
  s.write("d.txt", two_state_data());
  const Outcome short_fit = run_with(s, 2, "seed 2\nsummary 1\nnumber 1\nconverge 1\n");
  ASSERT_EQ(short_fit.status, 0) << short_fit.out << short_fit.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(short_fit.out, m, warning)) << short_fit.out;
  const double fit = number_after(short_fit.out, "Likelihood");
  EXPECT_EQ(std::stod(m[2]), fit);
  EXPECT_LT(std::stod(m[1]), fit - 1e-6);
  // The higher likelihood is there: a thorough fit reaches it at least.
  EXPECT_LE(fixed_fit(s, 2, ""), std::stod(m[1]) + 1e-6);
  EXPECT_NE(s.read("r.txt").find(m[0].str()), std::string::npos);

  const Outcome at_maximum = run_with(s, 2, "seed 2\nsummary 1\nstarts 5\n");
  ASSERT_EQ(at_maximum.status, 0) << at_maximum.out << at_maximum.err;
  EXPECT_EQ(at_maximum.out.find("Warning: a point of a profile"), std::string::npos) << at_maximum.out;
}

TEST(Summary, TheSeedFromTheClockRepeatsTheRun) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "d.txt");
  const Outcome first = run_with(s, 2, "summary 1\nnumber 3\n");
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const double seed = number_after(first.out, "Seed");
  ASSERT_FALSE(std::isnan(seed)) << first.out;
  char line[64];
  std::snprintf(line, sizeof line, "seed %.0f\n", seed);
  const Outcome again = run_with(s, 2, std::string(line) + "summary 1\nnumber 3\n");
  const auto analysis = [](const std::string& out) { return out.substr(out.find("\nAnalysis\n")); };
  EXPECT_EQ(analysis(again.out), analysis(first.out));
}

TEST(Compare, LikelihoodRatioTestsFromThePrintedLikelihoods) {
  Scratch s;
  s.write("d.txt", two_state_data());
  const Outcome r = run_with(s, 2, "seed 2\ninteractive 1\n",
                             "restrict q10 = q01\ntest\nrestrict q01 = 0.8\ntest\nhelp\ncompare\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\ncompare : "), std::string::npos) << "help lists compare";
  // The three likelihoods, in the order of the analyses.
  std::vector<double> like;
  const std::regex line("\nLikelihood = ([0-9.]+)\n");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line); it != std::sregex_iterator(); ++it)
    like.push_back(std::stod((*it)[1]));
  ASSERT_EQ(like.size(), 3u);
  const std::size_t table = r.out.find("\nModel comparison, trait 0 (60 tips with data)\n");
  ASSERT_NE(table, std::string::npos) << r.out;
  // Models 1 (k 2), 2 (k 1) and 3 (k 0): 2 within 1, 3 within 1, 3 within 2.
  struct Test {
    int a, b, df;
  };
  for (const Test t : {Test{2, 1, 1}, Test{3, 1, 2}, Test{3, 2, 1}}) {
    std::smatch m;
    const std::string text = r.out.substr(table);
    const std::string head = "\n *" + std::to_string(t.a) + " within " + std::to_string(t.b) + ": LR = ";
    ASSERT_TRUE(std::regex_search(text, m, std::regex(head + "([0-9.]+), df = ([0-9]+), p = ([0-9.e+-]+)\n")))
        << t.a << " within " << t.b << "\n" << text;
    const double statistic = std::stod(m[1]);
    EXPECT_NEAR(statistic, 2 * (like[t.a - 1] - like[t.b - 1]), 2.5e-6);
    EXPECT_EQ(std::stoi(m[2]), t.df);
    const double p = t.df == 1 ? std::erfc(std::sqrt(statistic / 2)) : std::exp(-statistic / 2);
    EXPECT_NEAR(std::stod(m[3]), p, 5e-4 * p + 1e-12);
  }
  // The weights add up to 1; the table is in the results file too.
  double total = 0.0;
  const std::regex row("\n +[123] +[0-9.]+ +[0-2] +[0-9.]+ +[0-9.]+ +[0-9.]+ +([0-9.]+)  ");
  const std::string text = r.out.substr(table);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
    total += std::stod((*it)[1]);
  EXPECT_NEAR(total, 1.0, 2e-4) << text;
  EXPECT_NE(s.read("r.txt").find("\nModel comparison, trait 0 (60 tips with data)\n"), std::string::npos);
}

}  // namespace
