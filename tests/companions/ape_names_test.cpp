// When varnic-prepare's internal node names n1, n2, ... are ape's numbers
// less the tips: ape's read.tree numbers the internal nodes Ntip + 1 (the
// root) on in the order their '(' opens in the Newick text, worked out here
// from the text alone.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "companions/common/datafile.h"
#include "harness.h"

namespace companions_test {
namespace {

using Tips = std::set<std::string>;

// Every internal node's tips, by ape's number: the K-th '(' of the text
// opens node Ntip + K; a tip is a name after '(' or ','.
std::map<int, Tips> ape_clades(const std::string& newick, int tips) {
  std::map<int, Tips> clades;
  std::vector<int> open;
  int opened = 0;
  for (std::size_t i = 0; i < newick.size(); i++) {
    const char c = newick[i];
    if (c == '(') {
      open.push_back(tips + ++opened);
    } else if (c == ')') {
      const Tips inner = clades[open.back()];
      open.pop_back();
      if (!open.empty()) clades[open.back()].insert(inner.begin(), inner.end());
    }
    if ((c == '(' || c == ',') && i + 1 < newick.size() && newick[i + 1] != '(') {
      const std::size_t end = newick.find_first_of(":,)", i + 1);
      clades[open.back()].insert(newick.substr(i + 1, end - i - 1));
    }
  }
  return clades;
}

// Every internal node's tips in the data file, by name.
std::map<std::string, Tips> data_clades(const companion::DataFile& data) {
  std::map<std::string, Tips> clades;
  for (const companion::DataNode& node : data.nodes) {
    if (node.child1 >= 0) continue;
    for (int up = node.parent; up >= 0; up = data.nodes[static_cast<std::size_t>(up)].parent)
      clades[data.nodes[static_cast<std::size_t>(up)].name].insert(node.name);
  }
  return clades;
}

struct Agreement {
  int same = 0, differ = 0;
};

Agreement compare(const std::string& newick, const std::string& table, int tips) {
  Scratch s;
  s.write("t.nwk", newick);
  s.write("t.csv", table);
  const Outcome r = s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  companion::DataFile data;
  std::string error;
  EXPECT_TRUE(companion::ReadDataFile(s.read("t.txt"), data, error)) << error;
  const auto ape = ape_clades(newick, tips);
  const auto ours = data_clades(data);
  Agreement a;
  for (const auto& [name, clade] : ours) {
    if (name.size() < 2 || name[0] != 'n') continue;
    const int k = std::atoi(name.c_str() + 1);
    const auto found = ape.find(tips + k);
    (found != ape.end() && found->second == clade ? a.same : a.differ)++;
  }
  return a;
}

TEST(ApeNames, NodeNKIsApesNtipPlusKOnABinaryTreeWithoutNodeLabels) {
  const std::string newick = source_file("examples/newick/sim90.nwk");
  std::string table = "species,x\n";
  for (int k = 1; k <= 90; k++) table += "Genus_species_" + std::to_string(k) + "," + std::to_string(k % 2) + "\n";
  const Agreement a = compare(newick, table, 90);
  EXPECT_EQ(a.same, 89);
  EXPECT_EQ(a.differ, 0);
}

TEST(ApeNames, APolytomyResolvedShiftsTheNamesAfterIt) {
  // ape: 6 the root, 7 (A,B,C), 8 (D,E); varnic-prepare adds a node within
  // (A,B,C), which takes n3, and (D,E) becomes n4.
  const Agreement a = compare("((A:1,B:1,C:1):1,(D:1,E:1):1);\n", "species,x\nA,0\nB,1\nC,0\nD,1\nE,0\n", 5);
  EXPECT_EQ(a.same, 2);    // n1 and n2
  EXPECT_EQ(a.differ, 2);  // n3 (ape has no such node) and n4
}

}  // namespace
}  // namespace companions_test
