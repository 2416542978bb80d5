// Results at the edges of what the data can say: a likelihood above 1 is
// reported as a value, a column with no tip that rules out a state is not
// fitted (and costs testall's other columns nothing), a model with no point
// gets no probabilities, and compare says when a wider model missed its
// maximum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cmath>
#include <cstdio>
#include <string>

#include "expected.h"
#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// ((A:0.5, B:0.5)n1:0.3, (C:1.0, D:0.7)n2:0.4), every tip in state 0.
const char* const ONE_STATE = "4 1\nA n1 0.5 0\nB n1 0.5 0\nC n2 1.0 0\nD n2 0.7 0\nn1 root 0.3\nn2 root 0.4\n";

// The five tips of examples/five.txt, in both states.
const char* const FIVE = "5 1\nA n1 0.5 0\nB n1 0.5 0\nC n2 1.0 1\nn1 n2 0.3\nD n3 0.8 1\nn2 root 0.4\n"
                         "n3 root 0.6\nE n3 0.7 0\n";

double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return NAN;
  return std::stod(text.substr(at + label.size()));
}

// q01 = 0 and q10 = 20 with every tip in state 0: a root in state 0 accounts
// for the data with probability 1, one in state 1 when each lineage leaves
// state 1 before its tips (state 0 is never left): the likelihood is the
// sum, above 1. Once it was refused as no point (10000000).
TEST(AboveOne, FixedRatesWhoseLikelihoodExceedsOneAreReported) {
  Scratch s;
  s.write("d.txt", ONE_STATE);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nrestrict q01 = 0\nrestrict q10 = 20\nsummary 1\n");
  const Outcome r = s.run({"c.ctl"}, "2\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto left = [](double t) { return -std::expm1(-20.0 * t); };  // state 1 left within t
  const double n1 = left(0.3) + (1 - left(0.3)) * left(0.5) * left(0.5);
  const double n2 = left(0.4) + (1 - left(0.4)) * left(1.0) * left(0.7);
  const double total = 1.0 + n1 * n2;
  EXPECT_NEAR(number_after(r.out, "\nLikelihood = "), -std::log(total), 2e-6) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n[0]  "), 1.0 / total, 2e-6) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n[1]  "), n1 * n2 / total, 2e-6) << r.out;
  EXPECT_NEAR(number_after(r.out, "\nLog-likelihood = "), std::log(total), 2e-6) << r.out;
  EXPECT_NEAR(number_after(r.out, "\nBIC = "), -2 * std::log(total), 2e-6) << r.out;
  EXPECT_NEAR(number_after(s.read("r.txt"), "\nLikelihood = "), -std::log(total), 2e-6);
}

// Trait 0 has no tip with a value; trait 1 has. The first analysis, joint
// and the other commands say so in one line instead of fitting, and
// testall analyses trait 1 alone and leaves trait 0's row out.
TEST(NothingToEstimate, AColumnWithoutATipThatRulesOutAStateIsNotFitted) {
  Scratch s;
  s.write("d.txt", "4 2\nA n1 0.5 -1 0\nB n1 0.5 -1 1\nC n2 1.0 -1 1\nD n2 0.7 -1 0\nn1 root 0.3\nn2 root 0.4\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nambiguous 1\ninteractive 1\nsummary 1\nseed 5\n");
  const Outcome r = s.run({"c.ctl"}, "2\njoint j.tsv\ntest\ntestall p.tsv\ntestall g.tsv global\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string said =
      "\nTrait 0: no tip has a value or a set that rules out a state, so the data say nothing of the rates:"
      " nothing was estimated\n";
  const std::size_t prompt = r.out.find("\n>> ");
  ASSERT_NE(prompt, std::string::npos) << r.out;
  const std::string first = r.out.substr(0, prompt);
  EXPECT_NE(first.find(said), std::string::npos) << first;
  EXPECT_EQ(first.find("Likelihood ="), std::string::npos) << first;
  EXPECT_EQ(first.find("BIC"), std::string::npos) << first;
  EXPECT_NE(r.out.find("\n*** Error : trait 0: no tip has a value or a set that rules out a state, so there are no"
                       " estimates\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(s.exists("j.tsv"));
  EXPECT_EQ(cli::count_of(r.out, said), 2) << r.out;  // the first analysis and test
  EXPECT_EQ(cli::count_of(s.read("r.txt"), said), 2);
  // testall: trait 1 analysed, trait 0 said and left out, in both forms.
  for (const std::string file : {"p.tsv", "g.tsv"}) {
    const std::string probabilities = s.read(file);
    EXPECT_EQ(probabilities.find("\n0\t"), std::string::npos) << probabilities;
    EXPECT_NE(probabilities.find("\n1\t"), std::string::npos) << probabilities;
    EXPECT_NE(r.out.find("Trait 0 has no row in '" + file + "': it has no probabilities (its analysis above says why)\n"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(cli::count_of(r.out, "Testing for node n1, state 0"), 1) << r.out;
  EXPECT_FALSE(s.exists("p.tsv.checkpoint"));
}

// testall with a column left out (trait 0: no tip has a value), ended by
// SIGKILL and run again, goes on from its checkpoint: the same screen,
// results file and probability file as a run never interrupted.
TEST(NothingToEstimate, TestallResumedWithAColumnLeftOutWritesTheUninterruptedFiles) {
  Scratch s;
  s.write("d.txt", "6 3\nA n1 0.5 -1 0 1\nB n1 0.4 -1 1 1\nC n2 1.0 -1 1 0\nD n3 0.7 -1 0 0\nE n3 0.2 -1 0 1\n"
                   "F n4 0.9 -1 1 0\nn1 n2 0.3\nn2 n4 0.4\nn3 root 0.6\nn4 root 0.5\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 2\nambiguous 1\nseed 5\nthreads 1\n");
  const std::string typed = "2\ntestall p.tsv\nquit\ny\n";
  const Outcome whole = s.run({"c.ctl"}, typed);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string results = s.read("r.txt"), probabilities = s.read("p.tsv");
  ASSERT_EQ(probabilities.find("\n0\t"), std::string::npos) << probabilities;
  const long final_size = static_cast<long>(whole.out.size() + results.size());
  const auto size_of = [&](const char* name) {
    struct stat info {};
    return stat(s.path(name).c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1L;
  };
  int went_on = 0;
  for (const double fraction : {0.05, 0.4, 0.8}) {
    for (const char* name : {"r.txt", "p.tsv", "p.tsv.checkpoint"}) std::remove(s.path(name).c_str());
    {
      cli::LiveRun run(s, {"c.ctl"});
      run.type(typed);
      run.read_while_not([&] { return size_of("p.tsv.checkpoint") >= static_cast<long>(fraction * final_size); });
      run.end_with(SIGKILL);
    }
    const Outcome resumed = s.run({"c.ctl"}, typed);
    EXPECT_EQ(resumed.status, 0) << fraction << resumed.err;
    EXPECT_EQ(resumed.out, whole.out) << fraction;
    EXPECT_EQ(s.read("r.txt"), results) << fraction;
    EXPECT_EQ(s.read("p.tsv"), probabilities) << fraction;
    EXPECT_FALSE(s.exists("p.tsv.checkpoint")) << fraction;
    went_on += resumed.err.find("testall: going on from 'p.tsv.checkpoint'") != std::string::npos;
  }
  EXPECT_GE(went_on, 2);
}

// Every rate fixed at 0 and tips in both states: no rates of the model can
// be evaluated. testall writes no row, where it once wrote 0.5 for every
// node, and says why.
TEST(NoPoint, TestallWritesNoProbabilitiesOfAModelWithNoPoint) {
  Scratch s;
  s.write("d.txt", FIVE);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nrestrict q01 = 0\nrestrict q10 = 0\ninteractive 1\n");
  const Outcome r = s.run({"c.ctl"}, "2\ntestall p.tsv\ntestall g.tsv global\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(cli::count_of(r.out, "\nTrait 0: the model has no point (no rates of it can be evaluated with these data"
                                 " and restrictions): its nodes are not analysed, and the trait has no probabilities\n"),
            2)
      << r.out;
  EXPECT_EQ(r.out.find("Testing for node"), std::string::npos) << r.out;
  for (const std::string file : {"p.tsv", "g.tsv"}) {
    const std::string probabilities = s.read(file);
    EXPECT_EQ(probabilities.find("\n0\t"), std::string::npos) << probabilities;
    EXPECT_EQ(probabilities.find("0.5"), std::string::npos) << probabilities;
    EXPECT_NE(r.out.find("Trait 0 has no row in '" + file + "'"), std::string::npos) << r.out;
  }
}

// Three states where nothing leads into states 1 and 2 (every rate into
// them fixed at 0) and tips in both: no root state reaches both, whatever
// the free rates out of them. The search ends at no point (negative rates),
// which testall once took up as the trait's estimates and ended on ("internal
// error"); it now says why the trait has no row and goes on.
TEST(NoPoint, TestallOfFreeRatesWithNoPointEndsNormally) {
  Scratch s;
  s.write("d.txt", "4 1\nA n1 0.5 1\nB n1 0.5 2\nC n2 1.0 1\nD n2 0.7 0\nn1 root 0.3\nn2 root 0.4\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nrestrict q01 = 0\nrestrict q21 = 0\nrestrict q02 = 0\n"
                   "restrict q12 = 0\ninteractive 1\nseed 3\n");
  const Outcome r = s.run({"c.ctl"}, "3\ntestall p.tsv\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nTrait 0: the model has no point"), std::string::npos) << r.out;
  EXPECT_EQ(s.read("p.tsv").find("\n0\t"), std::string::npos);
  EXPECT_NE(r.out.find("Trait 0 has no row in 'p.tsv'"), std::string::npos) << r.out;
}

// The wider model (every rate free) started far from its maximum and
// stopped after one run of the minimiser fits worse than the model with
// the rates tied: compare says that the wider model missed its maximum.
// Start values fix the search's path, whatever the seed.
TEST(Compare, SaysWhenAWiderModelFitsWorseThanOneNestedInIt) {
  Scratch s;
  s.write("d.txt", FIVE);
  const std::string note =
      "     model 2 did not reach its maximum (it fits worse than model 1, nested in it): fit it again with more"
      " starts ('starts 5' or more in the control file)\n";
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nrestrict q01 = q10\ninteractive 1\nnumber 1\nconverge 0.9\n"
                   "q01 40\nq10 0.00001\n");
  Outcome r = s.run({"c.ctl"}, "2\nclear\ntest\ncompare\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t test_line = r.out.find("   1 within 2: LR = -");
  ASSERT_NE(test_line, std::string::npos) << r.out;
  const std::size_t end = r.out.find('\n', test_line);
  EXPECT_EQ(r.out.compare(end + 1, note.size(), note), 0) << r.out;
  EXPECT_EQ(cli::count_of(s.read("r.txt"), note), 1);
  // Both fitted to their maxima: the ratio is positive and nothing is added.
  s.write("c.ctl", "datafile d.txt\noutfile r2.txt\nrestrict q01 = q10\ninteractive 1\nstarts 5\nseed 3\n");
  r = s.run({"c.ctl"}, "2\nclear\ntest\ncompare\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   1 within 2: LR = "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("did not reach its maximum"), std::string::npos) << r.out;
}

}  // namespace
