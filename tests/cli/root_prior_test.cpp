// The prior on the root's states, as a user gives it: the control file's
// "root" line and the session's "root" command; the report at fixed rates
// against the closed form of the two-leaf tree under every prior; the
// faults said in one line; and "compare", which compares models under
// different priors by AIC alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace {

using cli::fmt;
using cli::Outcome;
using cli::p2;
using cli::Scratch;
using cli::TWO_LEAVES;

const std::string FIXED = "datafile d.txt\noutfile r.txt\nrestrict q01 = 1\nrestrict q10 = 2\n";

// The report printed after the program's header.
std::string report_of(const Outcome& r) {
  const std::size_t at = r.out.find("Analysis\n");
  return at == std::string::npos ? r.out : r.out.substr(at);
}

// The two-leaf tree at q01 = 1, q10 = 2 under each prior, worked out in
// closed form: the root's weights w, L = Σ w_i·U_i (fitzjohn: Σ U_i²/Σ U_j),
// and the posterior w_i·U_i/L of each root state.
TEST(RootPriorRun, EveryPriorAtFixedRatesGivesTheClosedForm) {
  const double U0 = p2(0, 0, 1, 2, 0.5) * p2(0, 1, 1, 2, 1.0), U1 = p2(1, 0, 1, 2, 0.5) * p2(1, 1, 1, 2, 1.0);
  struct Case {
    std::string line;
    double w0, w1;
    std::string results_line;
  };
  const Case cases[] = {
      {"root flat\n", 1.0, 1.0, ""},
      {"root equal\n", 0.5, 0.5, "Root prior : equal\n"},
      {"root stationary\n", 2.0 / 3.0, 1.0 / 3.0, "Root prior : stationary\n"},  // π = (q10, q01)/(q01 + q10)
      {"root fitzjohn\n", U0 / (U0 + U1), U1 / (U0 + U1), "Root prior : fitzjohn\n"},
      {"root given 0.2 0.8\n", 0.2, 0.8, "Root prior : given 0.2 0.8\n"},
      {"root given 1 4  # normalised\n", 0.2, 0.8, "Root prior : given 0.2 0.8\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", TWO_LEAVES);
    s.write("c.ctl", FIXED + c.line);
    const Outcome r = s.run({"c.ctl"}, "2\n");
    ASSERT_EQ(r.status, 0) << c.line << r.out << r.err;
    const double L = c.w0 * U0 + c.w1 * U1;
    EXPECT_EQ(report_of(r), "Analysis\n\nRoot Probabilities\n" + fmt("[0]  %f\n", c.w0 * U0 / L) +
                                fmt("[1]  %f\n", c.w1 * U1 / L) + fmt("\nLikelihood = %f\n\n", -std::log(L)) +
                                "q01 = 1.000000\nq10 = 2.000000\n")
        << c.line;
    const std::string results = s.read("r.txt");
    if (c.results_line.empty())
      EXPECT_EQ(results.find("Root prior"), std::string::npos) << results;
    else
      EXPECT_NE(results.find("\n" + c.results_line), std::string::npos) << results;
  }
}

// "root flat" is the run without "root", to the byte: the screen and the
// results file of a search.
TEST(RootPriorRun, FlatIsTheRunWithoutRoot) {
  std::vector<std::string> outs, results;
  for (const std::string line : {"", "root flat\n"}) {
    Scratch s;
    s.copy_from_source("examples/five.txt", "five.txt");
    s.write("c.ctl", "datafile five.txt\noutfile r.txt\nseed 3\nsummary 1\n" + line);
    const Outcome r = s.run({"c.ctl"}, "2\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    outs.push_back(r.out);
    results.push_back(s.read("r.txt"));
  }
  EXPECT_EQ(outs[0], outs[1]);
  EXPECT_EQ(results[0], results[1]);
}

// The faults of a "root" line, each said in one line that ends the run
// before any analysis; probabilities that do not add up to 1 are divided by
// their sum, with a note.
TEST(RootPriorRun, FaultsOfTheRootLineEndTheRun) {
  const std::string at = "Error in argument - line 5 in 'c.ctl': ";
  const std::string choices =
      "'root' takes flat, equal, stationary, fitzjohn or given followed by a probability for each state";
  struct Case {
    std::string line, said;
  };
  const Case cases[] = {
      {"root given 0.5\n", at + "'root given' takes 2 probabilities, one for each state (1 given)\n"},
      {"root given 0.2 0.3 0.5\n", at + "'root given' takes 2 probabilities, one for each state (3 given)\n"},
      {"root given 0.5 -0.5\n", at + "'root given': a probability cannot be negative (-0.5)\n"},
      {"root given 0.5 half\n", at + "'root given': 'half' is not a number\n"},
      {"root given 0 0\n", at + "'root given': the probabilities add up to 0\n"},
      {"root estimated\n", at + choices + " ('estimated' is none of them)\n"},
      {"root\n", at + choices + "\n"},
      {"root equal 0.5\n", at + "'root equal' takes no values ('0.5')\n"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", TWO_LEAVES);
    s.write("c.ctl", FIXED + c.line);
    const Outcome r = s.run({"c.ctl"}, "2\n");
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.line << r.out;
    EXPECT_EQ(r.out.find("Analysis"), std::string::npos) << c.line << r.out;
  }
  Scratch s;
  s.write("d.txt", TWO_LEAVES);
  s.write("c.ctl", FIXED + "root given 1 3\n");
  const Outcome r = s.run({"c.ctl"}, "2\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Note - line 5 in 'c.ctl': the root probabilities given add up to 4; each is divided by that"
                       " sum\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(s.read("r.txt").find("\nRoot prior : given 0.25 0.75\n"), std::string::npos);
}

// The session's "root": alone it says the prior; with a choice it sets it,
// and a fault leaves the prior as it was.
TEST(RootPriorRun, SessionCommandShowsAndSetsThePrior) {
  Scratch s;
  s.write("d.txt", TWO_LEAVES);
  s.write("c.ctl", FIXED + "interactive 2\n");
  const Outcome r = s.run({"c.ctl"}, "2\nroot\nroot stationary\ntest\nroot given 1\nroot\nroot given 1 1\n"
                                     "status\nroot flat\ntest\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double U0 = p2(0, 0, 1, 2, 0.5) * p2(0, 1, 1, 2, 1.0), U1 = p2(1, 0, 1, 2, 0.5) * p2(1, 1, 1, 2, 1.0);
  const std::string expected[] = {
      "\nRoot prior is flat\n",
      "\nRoot prior is now stationary\n",
      fmt("\nLikelihood = %f\n", -std::log((2 * U0 + U1) / 3)),
      "\n*** Error : 'root given' takes 2 probabilities, one for each state (1 given)\n\n>> \nRoot prior is"
      " stationary\n",
      "\nNote : the root probabilities given add up to 2; each is divided by that sum\n\nRoot prior is now given 0.5"
      " 0.5\n",
      "\nRoot prior is given 0.5 0.5\n",
      "\nRoot prior is now flat\n",
      fmt("\nLikelihood = %f\n", -std::log(U0 + U1)),
  };
  std::size_t from = 0;
  for (const std::string& e : expected) {
    const std::size_t found = r.out.find(e, from);
    ASSERT_NE(found, std::string::npos) << e << "\nafter " << from << " in\n" << r.out;
    from = found + e.size();
  }
}

// Models under different priors are compared by AIC alone: the table names
// each one's prior, and only models under one prior get a likelihood-ratio
// test.
TEST(RootPriorRun, CompareTestsModelsUnderOnePriorAlone) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", "datafile five.txt\noutfile r.txt\ninteractive 2\nseed 3\n");
  const Outcome r = s.run({"c.ctl"}, "2\ntest\nroot equal\ntest\nrestrict q10 = q01\ntest\ncompare\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::size_t table = r.out.find("\nModel comparison, trait 0");
  ASSERT_NE(table, std::string::npos) << r.out;
  const std::string compare = r.out.substr(table);
  EXPECT_NE(compare.find("  weight  root   restrictions\n"), std::string::npos) << compare;
  EXPECT_NE(compare.find("  flat   none\n"), std::string::npos) << compare;
  EXPECT_NE(compare.find("  equal  none\n"), std::string::npos) << compare;
  EXPECT_NE(compare.find("  equal  q01 = q10\n"), std::string::npos) << compare;
  EXPECT_NE(compare.find("   3 within 2: LR = "), std::string::npos) << compare;
  EXPECT_EQ(compare.find("within 1"), std::string::npos) << compare;
  EXPECT_NE(compare.find("\nModels under different root priors are compared by AIC alone: no likelihood-ratio test"
                         " between them\n"),
            std::string::npos)
      << compare;
  // Equal weights take ln 2 from the log-likelihood at the same rates: the
  // same maximum, 0.693147 higher.
  std::vector<double> likes;
  for (std::size_t at = 0; (at = r.out.find("\nLikelihood = ", at)) != std::string::npos; at++)
    likes.push_back(std::stod(r.out.substr(at + 14)));
  ASSERT_GE(likes.size(), 2u);
  EXPECT_NEAR(likes[1] - likes[0], std::log(2.0), 1e-4);
}

}  // namespace

namespace {

// Two absorbing states: no unique stationary distribution, so no
// likelihood under "root stationary", which the report says in one line.
TEST(RootPriorRun, StationaryWithoutAUniqueDistributionIsSaid) {
  Scratch s;
  // Both tips in state 0: the flat prior's likelihood is 1 there.
  s.write("d.txt", "2 1\nA root 0.5 0\nB root 1.0 0\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nrestrict q01 = 0\nrestrict q10 = 0\nroot stationary\n");
  const Outcome r = s.run({"c.ctl"}, "2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string said =
      "\nRoot prior stationary: the rates of 0 leave more than one closed set of states, so the rate matrix has no"
      " unique stationary distribution and the data no likelihood under this prior\n";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_NE(s.read("r.txt").find(said), std::string::npos);
}

}  // namespace

namespace {

// The prior adds no free parameter: "summary" counts the rates alone, and
// its criteria follow from the prior's -lnL.
TEST(RootPriorRun, ThePriorAddsNoFreeParameter) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", "datafile five.txt\noutfile r.txt\nseed 3\nsummary 1\nroot fitzjohn\n");
  const Outcome r = s.run({"c.ctl"}, "2\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nFree parameters = 2\n"), std::string::npos) << r.out;
  const std::size_t at = r.out.find("\nLikelihood = ");
  ASSERT_NE(at, std::string::npos);
  const double like = std::stod(r.out.substr(at + 14));
  const std::size_t aic = r.out.find("\nAIC = ");
  ASSERT_NE(aic, std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(aic + 7)), 2 * like + 4, 3e-6);
}

}  // namespace
