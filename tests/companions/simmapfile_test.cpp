// The reader of stochastic character maps: the maps varnic's session
// writes, the text phytools' write.simmap writes, and malformed maps, each
// refused with its message.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "companions/common/datafile.h"
#include "companions/common/simmapfile.h"
#include "harness.h"

namespace companions_test {
namespace {

using companion::FindSimmaps;
using companion::MapPlace;
using companion::ReadSimmap;
using companion::SimmapTree;

// Finds where every map lies, then reads each one from the same text. EXPECT is used rather than
// ASSERT, so the vector keeps one entry per place even when a read fails.
std::vector<SimmapTree> read_all(const std::string& text) {
  std::vector<MapPlace> places;
  std::string error;
  EXPECT_TRUE(FindSimmaps(text, places, error)) << error;
  std::vector<SimmapTree> maps(places.size());
  for (std::size_t m = 0; m < places.size(); m++) EXPECT_TRUE(ReadSimmap(text, places[m], maps[m], error)) << error;
  return maps;
}

// Returns the first node with that name. When there is none, it records a failure and returns the
// first node, so the caller can go on.
const companion::MapNode& named(const SimmapTree& map, const std::string& name) {
  for (const auto& node : map.nodes)
    if (node.name == name) return node;
  ADD_FAILURE() << "no node " << name;
  return map.nodes.front();
}

// "state,time" of every segment, from the ancestor's end.
std::string segments(const companion::MapNode& node) {
  std::string out;
  for (const auto& s : node.segments) {
    char time[32];
    // %g prints a time of 1.0 as '1' and a time of 0.2 as '0.2', which is the form the expected
    // strings use.
    std::snprintf(time, sizeof time, "%g", s.time);
    out += (out.empty() ? "" : " ") + s.state + "," + time;
  }
  return out;
}

TEST(SimmapReader, ReadsTheMapsVarnicWritesAsVarnicCountedTheirChanges) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", "datafile five.txt\noutfile r.txt\ninteractive 1\nseed 11\n");
  const Outcome r = s.varnic({"c.ctl"}, "2\nsimmap 40 maps.txt\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = s.read("maps.txt");
  const std::vector<SimmapTree> maps = read_all(text);
  ASSERT_EQ(maps.size(), 40u);

  companion::DataFile data;
  std::string error;
  ASSERT_TRUE(companion::ReadDataFile(s.read("five.txt"), data, error)) << error;
  double changes[2][2] = {{0, 0}, {0, 0}};
  for (const SimmapTree& map : maps) {
    // Each map holds as many nodes as the data file. Node 0 is the root: it has no parent and no
    // branch segments.
    ASSERT_EQ(map.nodes.size(), data.nodes.size());
    EXPECT_EQ(map.nodes[0].parent, -1);
    EXPECT_TRUE(map.nodes[0].segments.empty());
    for (const auto& node : data.nodes) {
      if (node.child1 >= 0) continue;
      const auto& tip = named(map, node.name);
      EXPECT_NEAR(tip.length, node.length, 1e-9) << node.name;
      // The segment at a tip's end must be in the tip's observed state for trait 0.
      EXPECT_EQ(tip.segments.back().state, std::to_string(node.values[0])) << node.name;
    }
    for (const auto& node : map.nodes)
      for (std::size_t k = 1; k < node.segments.size(); k++)
        changes[std::stoi(node.segments[k - 1].state)][std::stoi(node.segments[k].state)] += 1;
  }
  // varnic prints the mean number of each change over the maps it drew.
  for (int from = 0; from < 2; from++) {
    char line[64];
    // Rebuilds varnic's printed line as the mean over the 40 maps. For example, 23 changes from 0
    // to 1 print as '  0 -> 1      0.575 '.
    std::snprintf(line, sizeof line, "  %d -> %d  %9.3f ", from, 1 - from, changes[from][1 - from] / 40);
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

TEST(SimmapReader, ReadsTheTextOfPhytools) {
  // write.simmap's default text, a second map on the next line with
  // Windows line ends, quoted names, an internal node's label and phytools'
  // version 1.5, and a map of labels.
  const std::string text =
      "((A:{0,0.3:1,0.2},B:{1,0.5}):{1,1.0},C:{1,1.5});\r\n"
      "(('x y':{1,0.2:0,0.3},'it''s':[&map={1,0.1,0}]0.5)inner:[&map={0}]1,C:{1,0.25:0,1.25});\n"
      "(A:{day,0.25:night,1.25},B:{night,1.5});\n";
  const std::vector<SimmapTree> maps = read_all(text);
  ASSERT_EQ(maps.size(), 3u);
  const SimmapTree& first = maps[0];
  ASSERT_EQ(first.nodes.size(), 5u);
  // Nodes are numbered depth-first from the root: 0 is the root, 1 is the node above A and B, 2 is
  // A, 3 is B and 4 is C.
  EXPECT_EQ(first.nodes[0].children, (std::vector<int>{1, 4}));
  EXPECT_EQ(first.nodes[1].children, (std::vector<int>{2, 3}));
  // From the ancestor's end: A is in state 1 for 0.2, then in 0 for 0.3.
  EXPECT_EQ(segments(named(first, "A")), "1,0.2 0,0.3");
  EXPECT_EQ(segments(named(first, "B")), "1,0.5");
  // The inner node's branch '{1,1.0}' is a single segment.
  EXPECT_EQ(segments(first.nodes[1]), "1,1");
  EXPECT_DOUBLE_EQ(named(first, "A").length, 0.5);
  EXPECT_DOUBLE_EQ(named(first, "C").length, 1.5);

  const SimmapTree& second = maps[1];
  // The text lists segments from the tip end, and the reader stores them from the ancestor's end.
  // So '{1,0.2:0,0.3}' becomes '0,0.3 1,0.2'.
  EXPECT_EQ(segments(named(second, "x y")), "0,0.3 1,0.2");
  // In the '[&map=...]' form, '{1,0.1,0}' means state 1 for 0.1 at the tip end. State 0 takes the
  // rest of the 0.5 branch, which is 0.4.
  EXPECT_EQ(segments(named(second, "it's")), "0,0.4 1,0.1");
  EXPECT_EQ(named(second, "inner").children.size(), 2u);
  // A single state in '[&map={0}]' covers the whole branch length of 1.
  EXPECT_EQ(segments(named(second, "inner")), "0,1");
  EXPECT_EQ(segments(named(second, "C")), "0,1.25 1,0.25");
  // States may be any labels, not only numbers.
  EXPECT_EQ(segments(named(maps[2], "A")), "night,1.25 day,0.25");
}

TEST(SimmapReader, FindsTheMapsOfAFileAndTheLineOfEach) {
  const std::string text = "\xEF\xBB\xBF\n(A:{0,1},B:{0,1});\n\n(A:{0,1},B:{0,1}); (A:{0,1},'B;':{0,1});\n";
  std::vector<MapPlace> places;
  std::string error;
  ASSERT_TRUE(FindSimmaps(text, places, error)) << error;
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places[0].line, 2);
  EXPECT_EQ(places[1].line, 4);
  EXPECT_EQ(places[2].line, 4);
  SimmapTree map;
  ASSERT_TRUE(ReadSimmap(text, places[2], map, error)) << error;
  // The node order is root, A and then B, so the quoted tip is node 2, with its quotes removed.
  EXPECT_EQ(map.nodes[2].name, "B;");
}

TEST(SimmapReader, RefusesWhatIsNoMapSayingWhere) {
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  // Each text fails either while the maps are being found or while one is being read. The message
  // names the line, and often the character as well.
  const Case cases[] = {
      {"an empty file", " \n", "the file holds no map"},
      {"a NEXUS file", "#NEXUS\nBEGIN TREES;\n", "this is a NEXUS file; write the maps as Newick text"},
      {"no ';'", "(A:{0,1},B:{0,1})\n", "line 1: the text is no map: a map is a tree ending with ';'"},
      {"text after the last map", "(A:{0,1},B:{0,1});\n(A:{0,1}", "line 2: the text after map 1 does not end with ';'"},
      {"a plain Newick tree", "(A:1,B:2);",
       "line 1, character 4: tip 'A' has a branch length but no map ('{state,time:...}'): this is no stochastic "
       "character map"},
      {"a branch without a map", "(A,B:{0,1});", "line 1, character 3: tip 'A' has no map of its branch"},
      {"a map on the root", "(A:{0,1},B:{0,1}):{0,1};", "line 1, character 18: the root has a branch"},
      {"a tip without a name", "(A:{0,1},:{0,1});", "line 1, character 10: a tip without a name"},
      {"a node with one branch", "((A:{0,1}):{0,1},B:{0,1});",
       "line 1, character 11: a node with one branch below it; every internal node has two or more"},
      {"a time that is no number", "(A:{0,x},B:{0,1});", "line 1, character 7: 'x' is not a time"},
      {"a time of infinity", "(A:{0,1e999},B:{0,1});", "'1e999' is not a time"},
      {"a state missing", "(A:{,1},B:{0,1});", "line 1, character 5: a state is missing"},
      {"no time", "(A:{0},B:{0,1});", "line 1, character 6: expected ',' between a state and its time"},
      {"segments not joined by ':'", "(A:{0,1,1,2},B:{0,1});",
       "line 1, character 8: expected ':' before the next state or '}' at the end of the branch's map"},
      {"a time below 0 among segments", "(A:{0,-1:1,2},B:{0,1});", "a time below 0 in a map of several segments"},
      // A map's nodes are in one state: a branch above them cannot end in
      // another than the branches below begin in.
      {"two states at a node", "((A:{0,0.3:1,0.2},B:{1,0.5}):{0,1.0},C:{0,1.5});",
       "line 1: the node above 'A' and 'B' is in two states, '0' and '1': its branch ends in one and a branch below it "
       "begins in the other"},
      {"two states at the root", "(A:{0,1},B:{1,1});",
       "line 1: the node above 'A' and 'B' is in two states, '0' and '1': the branches below the root begin in different "
       "states"},
      {"a tip twice", "(A:{0,1},A:{0,1});", "line 1: 'A' names two tips"},
      {"a quote left open", "('A:{0,1},B:{0,1});", "line 1: a quoted name without its closing quote"},
      {"text after the map", "(A:{0,1},B:{0,1})root x;", "line 1, character 23: expected ';' at the end of the map"},
      {"a comment for a map", "(A:[comment]1,B:{0,1});", "a comment where a branch's map belongs"},
      {"version 1.5 longer than its branch", "(A:[&map={0,2,1}]1,B:{0,1});",
       "the times of the map add up to more than the branch's length"},
      {"a second line's fault", "(A:{0,1},B:{0,1});\n(A:{0,1},B:{0,1}]);",
       "line 2, character 17: expected ',' or ')' after a branch's map"},
  };
  // Runs the finding stage and then reads each found map in turn, stopping at the first failure. A
  // fault from either stage therefore ends up in 'error'.
  for (const Case& c : cases) {
    std::vector<MapPlace> places;
    std::string error;
    bool read = FindSimmaps(c.text, places, error);
    for (std::size_t m = 0; read && m < places.size(); m++) {
      SimmapTree map;
      read = ReadSimmap(c.text, places[m], map, error);
    }
    EXPECT_FALSE(read) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << "\ngot: " << error;
    // Each error message must fit on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace companions_test
