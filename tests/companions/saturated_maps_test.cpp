// Maps and expected changes of saturated branches (both rates fixed at
// 1e15 on the five-tip example, every branch of 10^14 and more expected
// changes) are files that varnic-plot reads and draws like any others.

#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace companions_test {
namespace {

TEST(SaturatedMaps, VarnicPlotDrawsThem) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", "datafile five.txt\noutfile r.txt\ninteractive 1\nseed 7\nrestrict q01 = 1e15\nrestrict q10 = 1e15\n");
  const Outcome r = s.varnic({"c.ctl"}, "2\nsimmap 3 maps.txt\nchanges ch.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("  8 saturated branches (over 1000 expected jumps)"), std::string::npos) << r.out;
  for (int which = 1; which <= 3; which++) {
    const Outcome p = s.plot({"--data", "five.txt", "--simmap", "maps.txt", "--map", std::to_string(which), "--out",
                              "m" + std::to_string(which) + ".svg"});
    EXPECT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_NE(s.read("m" + std::to_string(which) + ".svg").find("</svg>"), std::string::npos);
  }
  const Outcome c = s.plot({"--data", "five.txt", "--changes", "ch.tsv", "--out", "c.svg"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_NE(s.read("c.svg").find("</svg>"), std::string::npos);
}

}  // namespace
}  // namespace companions_test
