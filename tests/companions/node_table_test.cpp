// The node table of varnic-plot with the tips whose state testall
// predicted, run as a user runs the three programs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace companions_test {
namespace {

// Splits text into lines and each line into its tab-separated cells. An empty line gives an empty
// row, because getline then yields no cell at all.
std::vector<std::vector<std::string>> cells_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

TEST(NodeTable, AddsThePredictedTipsMarkedAsTips) {
  Scratch s;
  s.write("t.nwk", "((A:0.5,B:0.5):0.3,(C:1,(D:0.8,E:0.7):0.2):0.4);\n");
  s.write("t.csv", "species,x\nA,0\nB,NA\nC,1\nD,1\nE,0\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"}).status, 0);
  // The control file that varnic-prepare wrote gets one more line, "seed 3", before varnic reads
  // it.
  s.write("t.ctl", s.read("t.ctl") + "seed 3\n");
  // The second argument is varnic's standard input: the answer 2, then the testall command that
  // writes t.probs.tsv.
  const Outcome run = s.varnic({"t.ctl"}, "2\ntestall t.probs.tsv\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const Outcome r = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--states", "t.states.tsv", "--table",
                            "t.nodes.tsv", "--tree", "t.nwk"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = cells_of(s.read("t.nodes.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"trait", "trait_name", "node", "ape_node", "state", "label", "global",
                                                "local", "tip"}));
  int tip_rows = 0, node_rows = 0;
  double sum = 0;
  for (std::size_t k = 1; k < rows.size(); k++) {
    ASSERT_EQ(rows[k].size(), 9u) << k;
    // Column 8 is "tip". B is the only species whose trait is NA, so B's rows are the only tip
    // rows, and its ape number is 2.
    if (rows[k][8] == "TRUE") {
      EXPECT_EQ(rows[k][2], "B");
      EXPECT_EQ(rows[k][3], "2");  // ape's number of the second tip
      // Column 6 is "global". B's global probabilities over its two state rows must add up to 1.
      sum += std::atof(rows[k][6].c_str());
      tip_rows++;
    } else {
      EXPECT_EQ(rows[k][8], "FALSE");
      node_rows++;
    }
  }
  EXPECT_EQ(tip_rows, 2);       // B, in each of two states
  // Five tips give four internal nodes, and each has one row per state, so 4 × 2 = 8.
  EXPECT_EQ(node_rows, 2 * 4);  // four internal nodes
  EXPECT_NEAR(sum, 1, 1e-5);
}

}  // namespace
}  // namespace companions_test
