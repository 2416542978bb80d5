// The control-file keywords "starts" and "seed" as a user runs them: their
// errors, the note in the results file, runs that repeat byte for byte,
// and the search for the global maximum on characters simulated for it: a
// likelihood surface with two maxima, a maximum with rates at exactly 0, a
// six-state maximum with most rates at 0, and a model without any point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The value of starts that the README recommends and varnic-prepare writes.
constexpr int RECOMMENDED_STARTS = 5;
// Seeds of the runs that must all reach the reference. Under the
// sanitizers, whose builds run the search twenty to forty times slower,
// only the first: the sanitizers look for faults of memory and arithmetic,
// which do not wait for a particular seed, and the claim that every seed
// reaches the maximum is the plain build's. For the same reason, there:
// - the references search from fewer points: REFERENCE_STARTS, and
//   FACE_STARTS on the face of six free rates of the six-state case (on
//   these cases five starts, and one on the face, already find the maximum
//   that 200 find);
// - the six-state case's run searches from MANY_ZEROS_STARTS = 2 points
//   instead of the recommended 5: the fewest that still end on the face
//   (the single search ends with all thirty rates positive).
#ifdef VARNIC_SANITIZED
constexpr int SEEDS = 1;
constexpr int REFERENCE_STARTS = 10;
constexpr int FACE_STARTS = 4;
constexpr int MANY_ZEROS_STARTS = 2;
#else
constexpr int SEEDS = 20;
constexpr int REFERENCE_STARTS = 200;
constexpr int FACE_STARTS = 40;
constexpr int MANY_ZEROS_STARTS = RECOMMENDED_STARTS;
#endif

using test_support::after_header;
using test_support::likelihood_in;
using test_support::parameters_in;

struct Case {
  const char* what;
  int tips, states, scaling;
  std::vector<double> rates;  // in the program's parameter order
  double shortest, longest;
  std::uint64_t simulation;
};

// Runs varnic on the case with the given control-file settings.
Outcome run_case(const Scratch& s, const Case& c, const std::string& settings) {
  s.write("d.txt", cli::sim::simulated_data_file(c.tips, c.states, c.rates, c.shortest, c.longest, c.simulation));
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nscaling " + std::to_string(c.scaling) + "\n" + settings);
  return s.run({"c.ctl"}, std::to_string(c.states) + "\n");
}

std::string starts_and_seed(int starts, int seed) {
  return "starts " + std::to_string(starts) + "\nseed " + std::to_string(seed) + "\n";
}

// Every parameter fixed at the printed values: the likelihood there, which
// a report must reproduce to the rounding of its printed parameters.
double likelihood_at(const Scratch& s, const Case& c, const std::map<std::string, std::string>& values) {
  std::string fixed;
  for (const auto& [name, value] : values) fixed += "restrict " + name + " = " + value + "\n";
  const Outcome r = run_case(s, c, fixed);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return likelihood_in(r.out);
}

// Two-state, thirty tips, scaling: the maximum lies at scale 1.18, and a
// second one at scale 0 (every branch of length 1), 0.0315 worse, where the
// single search ends for some seeds.
const Case BIMODAL = {"bimodal", 30, 2, 1, {1.0, 0.6}, 0.1, 2.0, 18};
// Three states in a row (no change between 0 and 2 in the simulation),
// twenty-eight tips: the maximum has q02 and q20 at exactly 0.
const Case BOUNDARY = {"boundary", 28, 3, 0, {0.8, 0.0, 0.6, 0.8, 0.0, 0.5}, 0.1, 1.5, 4};

// The reference: many starts. The runs of every seed then reach it within
// 1e-6 (the printed value's own rounding added). Returns the reference.
double expect_every_seed_reaches_the_maximum(const Case& c, const std::vector<std::string>& zero_at_maximum) {
  Scratch s;
  const Outcome reference = run_case(s, c, starts_and_seed(REFERENCE_STARTS, 7));
  EXPECT_EQ(reference.status, 0) << reference.out << reference.err;
  const double best = likelihood_in(reference.out);
  const auto at_best = parameters_in(reference.out);
  for (const std::string& name : zero_at_maximum) EXPECT_EQ(at_best.at(name), "0.000000") << c.what << " " << name;
  EXPECT_NEAR(likelihood_at(s, c, at_best), best, 1e-5) << c.what;

  for (int seed = 1; seed <= SEEDS; seed++) {
    const Outcome r = run_case(s, c, starts_and_seed(RECOMMENDED_STARTS, seed));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_LE(likelihood_in(r.out), best + 1e-6 + 5e-7) << c.what << ", seed " << seed << "\n" << after_header(r.out);
    const auto values = parameters_in(r.out);
    for (const std::string& name : zero_at_maximum)
      EXPECT_EQ(values.at(name), "0.000000") << c.what << ", seed " << seed << " " << name;
  }
  return best;
}

TEST(Starts, BimodalSurfaceWithScaling) {
  const double best = expect_every_seed_reaches_the_maximum(BIMODAL, {});
  // The single search ends at the lesser maximum for some seeds.
  Scratch s;
  int lesser = 0;
  for (int seed = 1; seed <= 8; seed++) {
    const Outcome single = run_case(s, BIMODAL, "seed " + std::to_string(seed) + "\n");
    lesser += likelihood_in(single.out) > best + 0.01;
  }
  EXPECT_GE(lesser, 1);
}

TEST(Starts, MaximumWithRatesAtZero) {
  // The single search cannot step onto the boundary: it ends a little
  // short, and prints no zero for the two rates.
  Scratch s;
  const Outcome single = run_case(s, BOUNDARY, "seed 1\n");
  const auto values = parameters_in(single.out);
  EXPECT_FALSE(values.at("q02") == "0.000000" && values.at("q20") == "0.000000") << single.out;
  expect_every_seed_reaches_the_maximum(BOUNDARY, {"q02", "q20"});
}


// Six states, twenty-four tips, a character simulated on the ring
// 0 -> 1 -> ... -> 5 -> 0: thirty free rates, of which twenty-four are 0 at
// the maximum. A search from 200 starts over all thirty (seed 7: the
// disabled test below) ends on that face of the boundary, with the six
// rates of NONZERO_AT_MAXIMUM positive.
std::vector<double> ring_rates(double rate) {
  std::vector<double> rates;
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++)
      if (j != i) rates.push_back(j == (i + 1) % 6 ? rate : 0.0);
  return rates;
}
const Case MANY_ZEROS = {"many zeros", 24, 6, 0, ring_rates(0.8), 0.1, 1.0, 1};
const char* const NONZERO_AT_MAXIMUM[] = {"q01", "q12", "q24", "q34", "q45", "q50"};

std::vector<std::string> zero_at_maximum() {
  std::vector<std::string> zero;
  for (int i = 0; i < 6; i++)
    for (int j = 0; j < 6; j++) {
      if (j == i) continue;
      const std::string name = "q" + std::to_string(i) + std::to_string(j);
      bool nonzero = false;
      for (const char* n : NONZERO_AT_MAXIMUM) nonzero = nonzero || name == n;
      if (!nonzero) zero.push_back(name);
    }
  return zero;
}

// The maximum on that face: the twenty-four rates fixed to 0 and the six
// others searched from many starts, which is cheap.
double maximum_on_the_face(const Scratch& s, int starts) {
  std::string fixed;
  for (const std::string& name : zero_at_maximum()) fixed += "restrict " + name + " = 0\n";
  const Outcome r = run_case(s, MANY_ZEROS, fixed + starts_and_seed(starts, 7));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  return likelihood_in(r.out);
}

// The reference is searched once for all the seeds, which are therefore one
// test and not one each: ctest runs every test in a process of its own.
TEST(ManyZeros, SixStatesReachTheMaximumWithTwentyFourRatesAtZero) {
  Scratch s;
  const double best = maximum_on_the_face(s, FACE_STARTS);
  ASSERT_FALSE(std::isnan(best));
  for (int seed = 1; seed <= SEEDS; seed++) {
    const Outcome r = run_case(s, MANY_ZEROS, starts_and_seed(MANY_ZEROS_STARTS, seed));
    EXPECT_EQ(r.status, 0) << "seed " << seed << "\n" << r.out << r.err;
    EXPECT_LE(likelihood_in(r.out), best + 1e-6 + 5e-7) << "seed " << seed << "\n" << after_header(r.out);
    const auto values = parameters_in(r.out);
    for (const std::string& name : zero_at_maximum())
      EXPECT_EQ(values.at(name), "0.000000") << "seed " << seed << " " << name;
    for (const char* name : NONZERO_AT_MAXIMUM)
      EXPECT_NE(values.at(name), "0.000000") << "seed " << seed << " " << name;
  }
}

// The reference of the case above, over all thirty rates: a minute or two.
// Run with --gtest_also_run_disabled_tests.
TEST(ManyZerosReference, DISABLED_TwoHundredStartsEndOnTheFace) {
  Scratch s;
  const double best = maximum_on_the_face(s, 40);
  const Outcome r = run_case(s, MANY_ZEROS, starts_and_seed(200, 7));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NEAR(likelihood_in(r.out), best, 1e-6 + 5e-7);
  const auto values = parameters_in(r.out);
  for (const std::string& name : zero_at_maximum()) EXPECT_EQ(values.at(name), "0.000000") << name;
}

// "starts N adaptive" runs the N starts of "starts N" (the same lines with
// the same seed), then more until a second start ends at the best value, or
// until its cap, where it says so. Its best is never worse than the plain
// search's, and reaches the reference.
TEST(AdaptiveStarts, GoOnUntilTheBestValueRepeats) {
  const std::regex tally("\nStarts: ([0-9]+) run, ([0-9]+) ended at the best value\n");
  const std::regex start_line("\nstart [0-9]+ of 2 to ([0-9]+): ([0-9.]+)");
  Scratch s;
  for (const Case* c : {&BIMODAL, &BOUNDARY}) {
    const Outcome reference = run_case(s, *c, starts_and_seed(REFERENCE_STARTS, 7));
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    const double best = likelihood_in(reference.out);
    for (int seed = 1; seed <= SEEDS; seed++) {
      const Outcome plain = run_case(s, *c, starts_and_seed(2, seed));
      std::remove(s.path("r.txt").c_str());
      const Outcome adaptive = run_case(s, *c, "starts 2 adaptive\nseed " + std::to_string(seed) + "\n");
      ASSERT_EQ(adaptive.status, 0) << adaptive.out << adaptive.err;
      const std::string what = std::string(c->what) + ", seed " + std::to_string(seed) + "\n" + adaptive.out;
      // The first two starts are the plain search's.
      for (int k = 1; k <= 2; k++) {
        const std::string head = "\nstart " + std::to_string(k) + " of 2";
        const std::size_t in_plain = plain.out.find(head + ": "), in_adaptive = adaptive.out.find(head + " to ");
        ASSERT_NE(in_plain, std::string::npos) << plain.out;
        ASSERT_NE(in_adaptive, std::string::npos) << what;
        const auto value = [](const std::string& out, std::size_t at) {
          const std::size_t colon = out.find(": ", at);
          return out.substr(colon, out.find('\n', colon) - colon);
        };
        EXPECT_EQ(value(adaptive.out, in_adaptive), value(plain.out, in_plain)) << what;
      }
      const double found = likelihood_in(adaptive.out);
      EXPECT_LE(found, likelihood_in(plain.out)) << what;
      EXPECT_LE(found, best + 1e-6 + 5e-7) << what;

      std::smatch m;
      ASSERT_TRUE(std::regex_search(adaptive.out, m, tally)) << what;
      const int run = std::stoi(m[1]), at_best = std::stoi(m[2]);
      int lines = 0, cap = 0, reached = 0;
      for (auto it = std::sregex_iterator(adaptive.out.begin(), adaptive.out.end(), start_line);
           it != std::sregex_iterator(); ++it) {
        lines++;
        cap = std::stoi((*it)[1]);
        reached += std::fabs(std::stod((*it)[2]) - found) <= 1e-6;
      }
      EXPECT_EQ(run, lines) << what;
      EXPECT_GE(run, 2) << what;
      EXPECT_EQ(at_best, reached) << what;
      const bool warned =
          adaptive.out.find("the best value was reached once in " + std::to_string(run) +
                            " starts: a higher maximum may exist\n") != std::string::npos;
      if (at_best >= 2) {
        EXPECT_FALSE(warned) << what;
        EXPECT_LT(cli::count_of(adaptive.out, "\nstart "), cap + 1) << what;
      } else {
        EXPECT_EQ(run, cap) << what;  // only the cap stops a search whose best is unconfirmed
        EXPECT_TRUE(warned) << what;
      }
      // The results file has the report's tally too.
      EXPECT_NE(s.read("r.txt").find(m[0].str()), std::string::npos) << what;
    }
  }
}

TEST(Starts, KeywordsAndTheNoteInTheResultsFile) {
  struct Line {
    const char* settings;
    const char* note;  // the results file's line after the restrictions; "" for none
    bool error;        // "Error in argument" for line 3
    // What the results file has next: the report, or the tally of adaptive
    // starts before it.
    const char* next = "Likelihood = ";
  };
  const Line lines[] = {
      {"starts 3\n", "Search : starts 3, seed from the clock\n", false},
      {"starts 2.9\n", "Search : starts 2, seed from the clock\n", false},
      {"starts 1\n", "", false},
      {"seed 0\n", "Search : starts 1, seed 0\n", false},
      {"seed 1e10\n", "", true},  // beyond the int range: not the largest int
      {"seed = 12\nstarts=4\n", "Search : starts 4, seed 12\n", false},
      {"starts 0\n", "", true},
      {"starts\n", "", true},
      {"starts -2\n", "", true},
      {"seed\n", "", true},
      {"seed -1\n", "", true},
      {"starts 3 adaptive\n", "Search : starts 3 adaptive, seed from the clock\n", false, "Starts: "},
      {"starts 1 adaptive\nseed 2\n", "Search : starts 1 adaptive, seed 2\n", false, "Starts: "},
      {"starts 3 adapt\n", "", true},  // a misspelt word is no silent plain search
  };
  for (const Line& l : lines) {
    Scratch s;
    s.copy_from_source("examples/five.txt", "five.txt");
    s.write("c.ctl", std::string("datafile five.txt\noutfile r.txt\n") + l.settings + "number 1\n");
    const Outcome r = s.run({"c.ctl"}, "2\n");
    ASSERT_EQ(r.status, 0) << l.settings << r.out << r.err;
    const std::string error = "Error in argument - line 3 in 'c.ctl'";
    EXPECT_EQ(r.out.find(error) != std::string::npos, l.error) << l.settings << r.out;
    const std::string header = std::string(63, '-') + "\ndatafile : five.txt\n\n\nNo parameter restrictions\n" + l.note +
                               "\n" + l.next;
    EXPECT_TRUE(cli::StartsWith(s.read("r.txt"), header)) << l.settings;
  }
}

TEST(Starts, TheSameSeedRepeatsARunByteForByte) {
  for (const char* settings : {"seed 5\n", "seed 5\nstarts 3\n", "seed 5\nstarts 3\nscaling 1\n"}) {
    std::string out[2], results[2];
    for (int run = 0; run < 2; run++) {
      Scratch s;
      s.copy_from_source("examples/five.txt", "five.txt");
      s.write("c.ctl", std::string("datafile five.txt\noutfile r.txt\n") + settings);
      const Outcome r = s.run({"c.ctl"}, "2\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      out[run] = r.out;
      results[run] = s.read("r.txt");
    }
    EXPECT_EQ(out[0], out[1]) << settings;
    EXPECT_EQ(results[0], results[1]) << settings;
  }
}

TEST(Starts, DifferentSeedsDrawDifferently) {
  // Without minimiser runs the search reports its best random draw.
  std::string drawn[2];
  for (int seed : {1, 2}) {
    Scratch s;
    s.copy_from_source("examples/five.txt", "five.txt");
    s.write("c.ctl", "datafile five.txt\noutfile r.txt\nnumber 0\nseed " + std::to_string(seed) + "\n");
    const Outcome r = s.run({"c.ctl"}, "2\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    drawn[seed - 1] = parameters_in(r.out).at("q01");
  }
  EXPECT_NE(drawn[0], drawn[1]);
}

TEST(Starts, AModelWithoutAnyPointGivesThePenaltyReport) {
  // States 0 and 1 absorbing, 2 turning into 0 only: no root state leads
  // to tips in both 0 and 1, whatever q20.
  Scratch s;
  s.write("d.txt", "3 1\nA n 0.5 0\nB n 0.5 1\nn root 0.3\nC root 0.8 2\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nstarts 5\nseed 3\nrestrict q01 = 0\nrestrict q02 = 0\n"
                   "restrict q10 = 0\nrestrict q12 = 0\nrestrict q21 = 0\n");
  const Outcome r = s.run({"c.ctl"}, "3\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int k = 1; k <= 5; k++)
    EXPECT_NE(r.out.find("start " + std::to_string(k) + " of 5: no point of the model\n"), std::string::npos) << r.out;
  EXPECT_EQ(likelihood_in(r.out), 10000000.0) << r.out;
}

TEST(Starts, EveryAnalysisOfTestallSearchesFromEveryStart) {
  // Four internal nodes: the first analysis and the local one of each node
  // and state search (the global ones have every parameter fixed).
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", "datafile five.txt\noutfile r.txt\nstarts 2\nseed 4\ninteractive 2\n");
  const Outcome r = s.run({"c.ctl"}, "2\ntestall p.tsv\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(cli::count_of(r.out, "\nstart 1 of 2: "), 1 + 2 * 4);
  EXPECT_EQ(cli::count_of(r.out, "\nstart 2 of 2: "), 1 + 2 * 4);
  EXPECT_EQ(cli::count_of(s.read("p.tsv"), "\n"), 5);
}


// One model, one set of estimates. In a session that analyses the same model
// again and again with the single search (which ends at the lesser maximum
// of the bimodal case for some seeds), every report gives the best fit any
// analysis of the model has found, and says so when its own search ended
// elsewhere; testall's analysis of the trait does the same, so its global
// probabilities are those of the best estimates.
TEST(OneFitPerModel, EveryAnalysisReportsTheBestFitOfItsModel) {
  const std::regex lower("\nThis search ended at a lower likelihood than an earlier analysis of the same model \\(-lnL"
                         " ([0-9.]+) against ([0-9.]+)\\): the earlier estimates are reported\n");
  const std::regex higher("\nThis search reached a higher likelihood than an earlier analysis of the same model \\(-lnL"
                          " ([0-9.]+) against ([0-9.]+)\\): its estimates replace the earlier ones\n");
  int earlier_kept = 0, replaced = 0;
  for (int seed = 1; seed <= 6; seed++) {
    Scratch s;
    const Case& c = BIMODAL;
    s.write("d.txt", cli::sim::simulated_data_file(c.tips, c.states, c.rates, c.shortest, c.longest, c.simulation));
    s.write("c.ctl", "datafile d.txt\noutfile r.txt\nscaling 1\nseed " + std::to_string(seed) + "\ninteractive 1\n");
    const Outcome session = s.run({"c.ctl"}, "2\ntest\ntest\ntest\ntestall p.tsv global\n");
    ASSERT_EQ(session.status, 0) << session.out << session.err;
    const std::string what = "seed " + std::to_string(seed) + "\n" + session.out;
    // Each report: its likelihood, after any line that says which fit it gives.
    std::vector<double> reported;
    std::size_t at = 0;
    while ((at = session.out.find("\nLikelihood = ", at)) != std::string::npos) reported.push_back(likelihood_in(session.out.substr(at++)));
    ASSERT_EQ(reported.size(), 5u) << what;  // the batch analysis, three tests, testall's
    for (std::size_t k = 1; k < reported.size(); k++) EXPECT_LE(reported[k], reported[k - 1]) << what;
    for (auto it = std::sregex_iterator(session.out.begin(), session.out.end(), lower); it != std::sregex_iterator(); ++it) {
      earlier_kept++;
      EXPECT_GT(std::stod((*it)[1]), std::stod((*it)[2])) << what;
      const double next = likelihood_in(session.out.substr(static_cast<std::size_t>(it->position())));
      EXPECT_EQ(next, std::stod((*it)[2])) << what;
    }
    for (auto it = std::sregex_iterator(session.out.begin(), session.out.end(), higher); it != std::sregex_iterator(); ++it) {
      replaced++;
      EXPECT_LT(std::stod((*it)[1]), std::stod((*it)[2])) << what;
      const double next = likelihood_in(session.out.substr(static_cast<std::size_t>(it->position())));
      EXPECT_EQ(next, std::stod((*it)[1])) << what;
    }
    // The global probabilities are those of the last report's estimates:
    // the same file from a run with every parameter fixed at them.
    std::string fixed;
    for (const auto& [name, value] : parameters_in(session.out)) fixed += "restrict " + name + " = " + value + "\n";
    s.write("f.ctl", "datafile d.txt\noutfile f.txt\nscaling 1\ninteractive 1\n" + fixed);
    const Outcome at_estimates = s.run({"f.ctl"}, "2\ntestall q.tsv global\n");
    ASSERT_EQ(at_estimates.status, 0) << at_estimates.out << at_estimates.err;
    const auto rows = test_support::probability_rows(s.read("p.tsv"));
    const auto expected = test_support::probability_rows(s.read("q.tsv"));
    ASSERT_EQ(rows.size(), expected.size()) << what;
    ASSERT_FALSE(rows.empty()) << what;
    for (std::size_t i = 0; i < rows.size(); i++) {
      ASSERT_EQ(rows[i].size(), expected[i].size()) << what;
      EXPECT_EQ(rows[i][0], expected[i][0]) << what;
      for (std::size_t j = 1; j < rows[i].size(); j++)
        EXPECT_NEAR(std::stod(rows[i][j]), std::stod(expected[i][j]), 1e-4) << what << "row " << i << " column " << j;
    }
  }
  // The single search ends at both maxima over these seeds: an analysis
  // that kept an earlier fit, and one that bettered it, both occur.
  EXPECT_GE(earlier_kept, 1);
  EXPECT_GE(replaced, 1);
}

}  // namespace
