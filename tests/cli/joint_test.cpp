// The session's "joint": the joint maximum-likelihood states at the last
// analysis's estimates, to a tab-separated file, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "expected.h"
#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// ((A:0.5 state 0, C:0.3 state 0)x:0.2, B:1.0 state 1)root; every rate fixed.
const char* const THREE_LEAVES = "3 1\nA x 0.5 0\nC x 0.3 0\nx root 0.2\nB root 1.0 1\n";

TEST(JointCommand, WritesTheMostProbableStatesAndTheirLogLikelihood) {
  Scratch s;
  s.write("d.txt", THREE_LEAVES);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 1\nrestrict q01 = 1\nrestrict q10 = 2\n");
  const Outcome r = s.run({"c.ctl"}, "2\njoint j.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // By hand: the largest of P_rx(0.2)·P_x0(0.5)·P_x0(0.3)·P_r1(1.0) over
  // the states r of the root and x of node x.
  double best = -HUGE_VAL;
  int best_r = -1, best_x = -1;
  for (int root = 0; root < 2; root++)
    for (int x = 0; x < 2; x++) {
      const double p = cli::p2(root, x, 1, 2, 0.2) * cli::p2(x, 0, 1, 2, 0.5) * cli::p2(x, 0, 1, 2, 0.3) *
                       cli::p2(root, 1, 1, 2, 1.0);
      if (std::log(p) > best) {
        best = std::log(p);
        best_r = root;
        best_x = x;
      }
    }
  EXPECT_EQ(s.read("j.tsv"), "# joint log-likelihood " + cli::fmt("%f", best) + ", trait 0\nnode\tstate\nx\t" +
                                 std::to_string(best_x) + "\nroot\t" + std::to_string(best_r) + "\n");
  const std::string said =
      "\nJoint reconstruction of trait 0: log-likelihood " + cli::fmt("%f", best) + ", states written to 'j.tsv'\n";
  EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
  EXPECT_NE(s.read("r.txt").find(said), std::string::npos);
}

TEST(JointCommand, RefusesWithoutAFileOrCurrentEstimates) {
  Scratch s;
  s.write("d.txt", THREE_LEAVES);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 1\n");
  const Outcome r = s.run({"c.ctl"}, "2\njoint\njoint r.txt\nrestrict q01 = 1\njoint j.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n*** Error :  'joint' requires a filename parameter\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n*** Error : 'r.txt' is one of the run's files; choose another name\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n*** Error : 'joint' uses the estimates of the last analysis, and the model has changed "
                       "since: run 'test' first\n"),
            std::string::npos);
  EXPECT_FALSE(s.exists("j.tsv"));
}

}  // namespace

namespace {

// A two-leaf tree whose every rate is fixed: the expected changes, checked
// against what they must satisfy (times adding up to each branch, totals
// the sum of the rows).
TEST(ChangesCommand, WritesEveryBranchAndTheTotals) {
  Scratch s;
  s.write("d.txt", "3 1\nA x 0.5 0\nC x 0.3 1\nx root 0.2\nB root 1.0 1\n");
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 1\nrestrict q01 = 1\nrestrict q10 = 2\n");
  const Outcome r = s.run({"c.ctl"}, "2\nchanges e.tsv\nchanges\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string table = s.read("e.tsv");
  ASSERT_EQ(table.rfind("# expected changes and times in each state given the data, trait 0\n"
                        "node\tlength\tN_01\tN_10\tT_0\tT_1\n",
                        0),
            0u)
      << table;
  // Rows: A, C, x, B, total; each branch's times add up to its length.
  std::vector<std::vector<double>> rows;
  std::vector<std::string> names;
  std::size_t at = table.find('\n', table.find('\n') + 1) + 1;
  while (at < table.size()) {
    const std::size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end - at);
    names.push_back(line.substr(0, line.find('\t')));
    std::vector<double> values;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', tab + 1))
      values.push_back(std::atof(line.c_str() + tab + 1));
    rows.push_back(values);
    at = end + 1;
  }
  ASSERT_EQ(names, (std::vector<std::string>{"A", "C", "x", "B", "total"}));
  const double lengths[] = {0.5, 0.3, 0.2, 1.0, 2.0};
  for (std::size_t k = 0; k < rows.size(); k++) {
    ASSERT_EQ(rows[k].size(), 5u);
    EXPECT_NEAR(rows[k][0], lengths[k], 1e-9);
    EXPECT_NEAR(rows[k][3] + rows[k][4], lengths[k], 1e-5) << names[k];
    for (const double v : rows[k]) EXPECT_GE(v, 0.0);
  }
  for (int c = 1; c < 5; c++)
    EXPECT_NEAR(rows[0][c] + rows[1][c] + rows[2][c] + rows[3][c], rows[4][c], 1e-5) << c;
  // A is in 0 and C in 1 below x: at least one change between them, in
  // expectation as well.
  EXPECT_GT(rows[0][1] + rows[0][2] + rows[1][1] + rows[1][2] + rows[2][1] + rows[2][2], 0.5);
  EXPECT_NE(r.out.find("\nExpected changes of trait 0 given the data (written to 'e.tsv'):\n  0 -> 1 : "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n*** Error :  'changes' requires a filename parameter\n"), std::string::npos);
}

}  // namespace
