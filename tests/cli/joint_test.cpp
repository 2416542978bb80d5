// The session's "joint": the joint maximum-likelihood states at the last
// analysis's estimates, to a tab-separated file, end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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
  EXPECT_NE(r.out.find("\n*** Error : 'r.txt' is one of the run's files; choose another name for the states\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n*** Error : 'joint' uses the estimates of the last analysis, and the model has changed "
                       "since: run 'test' first\n"),
            std::string::npos);
  EXPECT_FALSE(s.exists("j.tsv"));
}

}  // namespace
