// varnic-plot's figures of what varnic's session says about the branches,
// run as a user runs them: varnic writes stochastic character maps
// ('simmap') and the expected changes ('changes') of a small tree, and
// varnic-plot draws a map in segments of its states' colours and the
// changes on a colour bar's scale; files of another tree and options of the
// pies are refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "harness.h"
#include "xml.h"

namespace companions_test {
namespace {

// When no --colours is given, a state k is expected to be stroked in COLOURS[k]; state_of's result
// indexes this array directly.
const char* const COLOURS[] = {"#E69F00", "#0072B2", "#009E73", "#CC79A7", "#882255", "#CC3311"};
// The number of maps the session asks for, which titles and errors report as "of 4" and "1 to 4".
const int MAPS = 4;

// The example of five tips: varnic fits it and its session writes maps and
// the expected changes; with `scaling`, of the tree as 'scale' changes it.
void run_session(const Scratch& s, bool scaling = false) {
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("c.ctl", std::string("datafile five.txt\noutfile r.txt\ninteractive 1\nseed 7\n") +
                       (scaling ? "scaling 1\n" : ""));
  // The piped answers give two states, then simmap and changes write the two files the tests read
  // before the session quits.
  const Outcome r = s.varnic({"c.ctl"}, "2\nsimmap " + std::to_string(MAPS) + " maps.txt\nchanges ch.tsv\nquit\ny\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(s.exists("maps.txt") && s.exists("ch.tsv")) << r.out;
}

// Uses EXPECT_TRUE because gtest's ASSERT macros need a void function. A parse failure marks the
// test failed and returns the document as ParseXml left it.
XmlDocument parse_svg(const std::string& svg) {
  XmlDocument doc;
  std::string error;
  EXPECT_TRUE(ParseXml(svg, doc, error)) << error;
  return doc;
}

// A missing attribute reads as "", so a comparison with an expected value still runs and fails
// rather than throwing.
std::string attribute(const XmlElement& e, const std::string& name) {
  const auto it = e.attributes.find(name);
  return it == e.attributes.end() ? "" : it->second;
}

// The state of an element of class "... stateS".
int state_of(const XmlElement& e) {
  const std::string cls = attribute(e, "class");
  const std::size_t at = cls.find("state");
  // The number starts five characters after "state": class "segment state1" gives 1. A class
  // without "state" gives -1, which the tests reject before indexing COLOURS.
  return at == std::string::npos ? -1 : std::atoi(cls.c_str() + at + 5);
}

// The maps of a line read apart from the program's reader: every branch's
// states from its tip end, by the name before it (internal nodes have
// none, and are left out).
struct TextMap {
  std::map<std::string, std::vector<int>> tips;
  int runs = 0;  // over every branch, a run being a segment or several of one state
};

// Matches each branch as an optional name, a ':' and a braced list of "state,length" segments
// joined by ':'. stoi reads each segment's state and stops at the comma. "A:{0,0.3:1,0.2}" gives A
// the states 0, 1 and adds two runs, while "{1,0.1:1,0.2}" adds one run.
TextMap text_map(const std::string& line) {
  TextMap m;
  const std::regex branch("([A-Za-z0-9_]*):\\{([^}]*)\\}");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), branch); it != std::sregex_iterator(); ++it) {
    std::vector<int> states;
    std::stringstream segments((*it)[2].str());
    for (std::string segment; std::getline(segments, segment, ':');) states.push_back(std::stoi(segment));
    for (std::size_t k = 0; k < states.size(); k++) m.runs += k == 0 || states[k] != states[k - 1];
    // Unnamed branches still add to runs, since every branch is drawn, but they get no entry in
    // tips.
    if (!(*it)[1].str().empty()) m.tips[(*it)[1].str()] = states;
  }
  return m;
}

// Returns line n counting from 1; n = 0 gives "".
std::string line_of(const std::string& text, int n) {
  std::stringstream lines(text);
  std::string line;
  for (int k = 0; k < n; k++) std::getline(lines, line);
  return line;
}

// Relative luminance of #RRGGBB, as WCAG reckons it.
double luminance(const std::string& colour) {
  double sum = 0;
  const double weight[] = {0.2126, 0.7152, 0.0722};
  for (int c = 0; c < 3; c++) {
    const double v = std::stoi(colour.substr(1 + 2 * static_cast<std::size_t>(c), 2), nullptr, 16) / 255.0;
    sum += weight[c] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

// Draws maps 1 and 3 of the session in both layouts. Checks every segment's colour against its
// state, each tip's drawn states against the map text, the tips' marks, and the joint over A and
// B.
TEST(PlotMaps, DrawsEachBranchInTheStatesOfTheMapInEitherLayout) {
  Scratch s;
  run_session(s);
  for (const char* layout : {"rectangular", "circular"})
    for (int which : {1, 3}) {
      const std::string what = std::string(layout) + " map " + std::to_string(which);
      const Outcome r = s.plot({"--data", "five.txt", "--simmap", "maps.txt", "--map", std::to_string(which),
                                "--layout", layout, "--out", "m.svg"});
      ASSERT_EQ(r.status, 0) << what << r.err;
      EXPECT_EQ(r.err, "") << what;
      // rfind with position 0 can only match at the start, so the report must begin with these
      // words.
      EXPECT_EQ(r.out.rfind("wrote m.svg: trait 0, map " + std::to_string(which) + " of 4, " + layout + " layout", 0), 0u)
          << r.out;
      const XmlDocument doc = parse_svg(s.read("m.svg"));
      // elements[0] is taken as the root svg element, which names its layout.
      EXPECT_EQ(attribute(doc.elements[0], "data-layout"), layout);
      EXPECT_EQ(doc.elements[Named(doc, "title")[0]].text,
                "Stochastic character map " + std::to_string(which) + " of 4, trait 0");

      // Map number `which` is read as line `which` of maps.txt.
      const TextMap map = text_map(line_of(s.read("maps.txt"), which));
      const std::vector<int> segments = WithClass(doc, "segment");
      // One segment per run: adjacent segments of one state on a branch must be drawn as a single
      // segment.
      EXPECT_EQ(static_cast<int>(segments.size()), map.runs) << what;
      std::map<std::string, std::vector<int>> drawn;  // by tip, the states from the ancestor's end
      for (int k : segments) {
        const XmlElement& e = doc.elements[static_cast<std::size_t>(k)];
        ASSERT_GE(state_of(e), 0);
        EXPECT_EQ(attribute(e, "stroke"), COLOURS[state_of(e)]) << what;
        drawn[attribute(e, "data-node")].push_back(state_of(e));
      }
      // The states are reversed to run from the ancestor's end, as drawn, then merged into runs:
      // {1, 1, 0} from the tip end becomes {0, 1}.
      for (const auto& [tip, states] : map.tips) {
        std::vector<int> runs;
        for (auto it = states.rbegin(); it != states.rend(); ++it)
          if (runs.empty() || runs.back() != *it) runs.push_back(*it);
        EXPECT_EQ(drawn[tip], runs) << what << ": " << tip;
        // A tip's mark is its observed state, where its branch ends.
        for (int k : WithClass(doc, "tip")) {
          if (attribute(doc.elements[static_cast<std::size_t>(k)], "data-node") != tip) continue;
          // front() is the state at the tip end of the branch.
          EXPECT_EQ(state_of(doc.elements[static_cast<std::size_t>(k)]), states.front()) << tip;
        }
      }
      // The joint of n1 (over A and B) is in the state A's branch begins in.
      bool joined = false;
      // Every joint's stroke must match its own state. For n1, back() of A's states is the state
      // at the ancestor's end, where n1 sits.
      for (int k : WithClass(doc, "joint")) {
        const XmlElement& e = doc.elements[static_cast<std::size_t>(k)];
        EXPECT_EQ(attribute(e, "stroke"), COLOURS[state_of(e)]);
        if (attribute(e, "data-node") != "n1") continue;
        joined = true;
        EXPECT_EQ(state_of(e), map.tips.at("A").back()) << what;
      }
      // Fails when no joint carries data-node n1, so the checks above cannot pass by finding
      // nothing.
      EXPECT_TRUE(joined) << what;
      // A map figure has one scale bar and no pies.
      EXPECT_EQ(WithClass(doc, "scale-bar").size(), 1u);
      EXPECT_TRUE(WithClass(doc, "pie").empty());
    }
}

// A hand-written map in state names. st.tsv makes night state 0 and day state 1, so --colours
// red,blue draws night red and day blue. E's "{night,0.3:day,0.4}" is written from the tip, so
// drawn from the ancestor it is blue, then red.
TEST(PlotMaps, ABranchOfOneStateIsOneSegmentInThatStatesColour) {
  Scratch s;
  run_session(s);
  // Written as phytools writes a character of labels: states by name, named
  // by the states file; every branch of one state but n1's and E's.
  s.write("labels.txt",
          "((C:{day,1.0},(A:{night,0.5},B:{night,0.5}):{night,0.1:day,0.2}):{day,0.4},"
          "(D:{day,0.8},E:{night,0.3:day,0.4}):{day,0.6});\n");
  s.write("st.tsv", "column\ttrait\tstate\tlabel\n0\tactivity\t0\tnight\n0\tactivity\t1\tday\n");
  const Outcome r = s.plot({"--data", "five.txt", "--simmap", "labels.txt", "--states", "st.tsv", "--colours",
                            "red,blue", "--out", "m.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const XmlDocument doc = parse_svg(s.read("m.svg"));
  std::map<std::string, std::vector<std::string>> strokes;
  for (int k : WithClass(doc, "segment"))
    strokes[attribute(doc.elements[static_cast<std::size_t>(k)], "data-node")].push_back(
        attribute(doc.elements[static_cast<std::size_t>(k)], "stroke"));
  const std::map<std::string, std::vector<std::string>> expected = {
      {"A", {"red"}},         {"B", {"red"}},  {"C", {"blue"}},          {"D", {"blue"}},
      {"E", {"blue", "red"}}, {"n1", {"blue", "red"}}, {"n2", {"blue"}}, {"n3", {"blue"}}};
  EXPECT_EQ(strokes, expected);
  std::string legend;
  // Joining the texts with '|' lets the find below require "night" and "day" as two whole,
  // consecutive text elements in state order.
  for (int k : Named(doc, "text")) legend += doc.elements[static_cast<std::size_t>(k)].text + "|";
  EXPECT_NE(legend.find("|night|day|"), std::string::npos) << legend;
  // The file holds one map line, so the title reads 1 of 1 and names the trait by its st.tsv name.
  EXPECT_NE(legend.find("Stochastic character map 1 of 1, trait 0 (activity)"), std::string::npos) << legend;
}

// With scaling on, both a map and a changes figure must carry a subtitle saying the lengths drawn
// are the data file's lengths raised to a power.
TEST(PlotMaps, AMapOfTheScaledTreeIsDrawnWithItsLengths) {
  Scratch s;
  run_session(s, true);
  const std::pair<const char*, const char*> figures[] = {{"--simmap", "maps.txt"}, {"--changes", "ch.tsv"}};
  for (const auto& [option, file] : figures) {
    const Outcome r = s.plot({"--data", "five.txt", option, file, "--out", "f.svg"});
    ASSERT_EQ(r.status, 0) << option << r.err;
    const XmlDocument doc = parse_svg(s.read("f.svg"));
    const std::string subtitle = doc.elements[static_cast<std::size_t>(WithClass(doc, "subtitle")[0])].text;
    EXPECT_NE(subtitle.find("Branch lengths as the model saw them: the data file's to the power "), std::string::npos)
        << option << ": " << subtitle;
  }
}

TEST(PlotChanges, ColoursEachBranchByItsExpectedChangesWithAColourBar) {
  Scratch s;
  run_session(s);
  s.write("st.tsv", "column\ttrait\tstate\tlabel\n0\tactivity\t0\tnight\n0\tactivity\t1\tday\n");
  // The rows of the file: node, length, N_01, N_10, T_0, T_1.
  std::map<std::string, std::vector<double>> rows;
  // The header and comment lines yield no numbers and the total row is named, so only the eight
  // branch rows of the five-tip tree are kept. In each kept vector, index 0 is the length, 1 is
  // N_01 and 2 is N_10.
  std::stringstream lines(s.read("ch.tsv"));
  for (std::string line; std::getline(lines, line);) {
    std::stringstream cells(line);
    std::string node;
    std::vector<double> values;
    cells >> node;
    for (double v; cells >> v;) values.push_back(v);
    if (values.size() == 5 && node != "total") rows[node] = values;
  }
  ASSERT_EQ(rows.size(), 8u);
  struct Case {
    std::vector<std::string> extra;
    std::string title;
    std::vector<int> columns;  // added up
  };
  // With no --kind, a branch's value is N_01 + N_10. "--kind 1,0" takes N_10 alone, and
  // "night,day" read through st.tsv means 0 to 1, that is N_01.
  const Case cases[] = {
      {{}, "Expected changes on each branch, trait 0", {1, 2}},
      {{"--kind", "1,0", "--layout", "circular"}, "Expected changes from state 1 to state 0 on each branch, trait 0", {2}},
      {{"--kind", "night,day", "--states", "st.tsv"},
       "Expected changes from night to day on each branch, trait 0 (activity)",
       {1}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--data", "five.txt", "--changes", "ch.tsv", "--out", "c.svg"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Outcome r = s.plot(args);
    ASSERT_EQ(r.status, 0) << c.title << r.err;
    EXPECT_EQ(r.err, "");
    const XmlDocument doc = parse_svg(s.read("c.svg"));
    EXPECT_EQ(doc.elements[Named(doc, "title")[0]].text, c.title);
    std::vector<std::pair<double, std::string>> drawn;
    for (int k : WithClass(doc, "branch")) {
      const XmlElement& e = doc.elements[static_cast<std::size_t>(k)];
      const std::string node = attribute(e, "data-node");
      // Every drawn branch must be one of the eight rows.
      ASSERT_TRUE(rows.count(node)) << node;
      double expected = 0;
      for (int column : c.columns) expected += rows[node][static_cast<std::size_t>(column)];
      // data-changes carries the value the stroke was chosen from.
      const double value = std::atof(attribute(e, "data-changes").c_str());
      // A relative tolerance: 1e-5 for values up to 1, and 1e-5 of the value above that.
      EXPECT_NEAR(value, expected, 1e-5 * std::max(1.0, expected)) << c.title << ": " << node;
      drawn.push_back({value, attribute(e, "stroke")});
    }
    ASSERT_EQ(drawn.size(), 8u) << c.title;
    // A sequential scale: the more changes, the darker.
    std::sort(drawn.begin(), drawn.end());
    for (std::size_t k = 1; k < drawn.size(); k++)
      EXPECT_LE(luminance(drawn[k].second), luminance(drawn[k - 1].second) + 1e-9) << c.title;
    // The two ends must differ by more than 0.1 in luminance, so a flat scale fails.
    EXPECT_GT(luminance(drawn.front().second), luminance(drawn.back().second) + 0.1) << c.title;

    // The colour bar: a gradient from 0 to a number at or above the most.
    ASSERT_EQ(WithClass(doc, "colour-bar").size(), 1u) << c.title;
    // The ticks start at 0, rise, and the last reaches at least the largest branch value.
    EXPECT_GE(Named(doc, "stop").size(), 2u);
    std::vector<double> ticks;
    for (int k : WithClass(doc, "tick-label")) ticks.push_back(std::atof(doc.elements[static_cast<std::size_t>(k)].text.c_str()));
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_EQ(ticks.front(), 0);
    EXPECT_GE(ticks.back(), drawn.back().first);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  }
}

// The colour bar ends at a round number close to the most changes: the
// first tick above them when that is within a tenth, else the most rounded
// up at two significant digits (1.001 once ran to 1.25).
TEST(PlotChanges, EndsTheColourBarAtARoundNumberCloseToTheMostChanges) {
  // Each case writes its own changes file, so the largest value is known exactly.
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  const struct {
    double most, top;
  } cases[] = {{1.001, 1.1}, {0.0123, 0.013}, {0.8, 0.8}, {37.2, 40}, {3, 3}};
  for (const auto& c : cases) {
    // Branch A holds the most changes; the others a fifth of them.
    std::string text = "# expected changes and times in each state given the data, trait 0\n"
                       "node\tlength\tN_01\tN_10\tT_0\tT_1\n";
    // The branches are named, ordered and given lengths as in the session's changes file, since
    // the refusal cases below show varnic-plot checking each line's branch and length against the
    // data file.
    const std::pair<const char*, double> branches[] = {{"A", 0.5}, {"B", 0.5}, {"C", 1.0}, {"n1", 0.3},
                                                       {"D", 0.8}, {"n2", 0.4}, {"n3", 0.6}, {"E", 0.7}};
    // %.6g keeps six significant digits: 0.00123 is written as "0.00123" and 40 as "40".
    auto g = [](double v) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "%.6g", v);
      return std::string(cell);
    };
    for (const auto& [node, length] : branches) {
      // Half of a branch's changes go each way and half its length goes to each state. N_01 + N_10
      // is then the case's most on A and a fifth of it elsewhere: for 37.2, 18.6 each way on A and
      // 3.72 in all on each other branch.
      const double n = std::string(node) == "A" ? c.most : c.most / 5;
      text += std::string(node) + "\t" + g(length) + "\t" + g(n / 2) + "\t" +
              g(n / 2) + "\t" + g(length / 2) + "\t" + g(length / 2) + "\n";
    }
    // The total row closes the file; its numbers are not checked here.
    s.write("most.tsv", text + "total\t5.3\t0\t0\t2.65\t2.65\n");
    const Outcome r = s.plot({"--data", "five.txt", "--changes", "most.tsv", "--out", "c.svg"});
    ASSERT_EQ(r.status, 0) << c.most << r.err;
    const XmlDocument doc = parse_svg(s.read("c.svg"));
    const auto bars = WithClass(doc, "colour-bar");
    ASSERT_EQ(bars.size(), 1u);
    // data-top holds the bar's upper end, which the last tick label must show as well.
    EXPECT_NEAR(std::atof(attribute(doc.elements[static_cast<std::size_t>(bars[0])], "data-top").c_str()), c.top, 1e-9)
        << c.most;
    std::vector<double> ticks;
    for (int k : WithClass(doc, "tick-label")) ticks.push_back(std::atof(doc.elements[static_cast<std::size_t>(k)].text.c_str()));
    ASSERT_GE(ticks.size(), 2u) << c.most;
    EXPECT_EQ(ticks.front(), 0) << c.most;
    EXPECT_NEAR(ticks.back(), c.top, 1e-9) << c.most;
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end())) << c.most;
  }
}

// The maps again with the states' labels, as read.simmap(FILE, format =
// "phylip") reads them: every segment's state, and nothing else, replaced.
TEST(PlotMaps, WritesTheMapsWithTheStatesLabels) {
  Scratch s;
  run_session(s);
  s.write("st.tsv", "column\ttrait\tstate\tlabel\n0\tactivity\t0\tnight\n0\tactivity\t1\tday\n");
  const Outcome r = s.plot({"--data", "five.txt", "--simmap", "maps.txt", "--states", "st.tsv", "--labelled", "lab.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote lab.txt: the maps of maps.txt with the labels of trait 0\n");
  EXPECT_FALSE(s.exists("f.svg"));
  std::string expected = s.read("maps.txt");
  // Each state written after '{' or ':' and before ',' is replaced by its label, keeping the first
  // character: ":1,0.2" becomes ":day,0.2". Lengths follow a comma and never match. The search
  // resumes after the inserted text, so a label is not scanned again.
  for (const char* from : {"{0,", ":0,", "{1,", ":1,"}) {
    const std::string to = std::string(1, from[0]) + (from[1] == '0' ? "night," : "day,");
    for (std::size_t at = expected.find(from); at != std::string::npos; at = expected.find(from, at + to.size()))
      expected.replace(at, 3, to);
  }
  EXPECT_EQ(s.read("lab.txt"), expected);
  EXPECT_NE(expected.find("{night,"), std::string::npos);

  // A label a map cannot hold, and --labelled without its files.
  s.write("blank.tsv", "column\ttrait\tstate\tlabel\n0\tactivity\t0\tat night\n0\tactivity\t1\tday\n");
  const Outcome blank =
      s.plot({"--data", "five.txt", "--simmap", "maps.txt", "--states", "blank.tsv", "--labelled", "b.txt"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_NE(blank.err.find("the label 'at night' of state 0 cannot stand in a map"), std::string::npos) << blank.err;
  EXPECT_FALSE(s.exists("b.txt"));
  // Without --states, --labelled is refused.
  const Outcome alone = s.plot({"--data", "five.txt", "--simmap", "maps.txt", "--labelled", "b.txt"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("--labelled writes the maps of --simmap MAPS with the labels of --states FILE"),
            std::string::npos)
      << alone.err;
}

// Each case must fail with exit 1, print nothing on stdout, leave no figure and put its message
// somewhere in stderr. Messages given without the "varnic-plot: " prefix are matched as parts of
// the error.
TEST(PlotMaps, RefusesFilesOfAnotherTreeAndOptionsOfThePies) {
  Scratch s;
  run_session(s);
  s.copy_from_source("examples/three.txt", "three.txt");
  // The tips of five.txt on another topology: (C, E) where five has (C, (A, B)).
  s.write("swapped.txt", "5 1\nA n1 0.5 0\nB n1 0.5 0\nE n2 1.0 0\nn1 n2 0.3\nD n3 0.8 1\nn2 root 0.4\nn3 root 0.6\n"
                         "C n3 0.7 1\n");
  s.write("longer.txt", "5 1\nA n1 0.5 0\nB n1 0.5 0\nC n2 1.0 1\nn1 n2 0.3\nD n3 0.8 1\nn2 root 0.4\nn3 root 0.6\n"
                        "E n3 0.9 0\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"a map beyond the file", {"--data", "five.txt", "--simmap", "maps.txt", "--map", "5", "--out", "f.svg"},
       "varnic-plot: --map 5: maps.txt holds 4 maps (--map 1 to 4)"},
      {"a map number that is none", {"--data", "five.txt", "--simmap", "maps.txt", "--map", "0", "--out", "f.svg"},
       "--map needs the number of a map (1 for the first), not '0'"},
      {"a map of another topology", {"--data", "swapped.txt", "--simmap", "maps.txt", "--out", "f.svg"},
       "varnic-plot: maps.txt: map 1: the map groups 'D' and 'E' in a clade of 2 tips that the data file's tree does "
       "not have: the map is not of this data file's tree"},
      {"a map of other tips", {"--data", "three.txt", "--simmap", "maps.txt", "--out", "f.svg"},
       "the map has 5 tips and the data file 6: the map is not of this data file's tree"},
      {"a map of other lengths", {"--data", "longer.txt", "--simmap", "maps.txt", "--out", "f.svg"},
       "the branch above 'E' is 0.9 long in the data file but 0.7 in the map"},
      {"changes of another tree", {"--data", "three.txt", "--changes", "ch.tsv", "--out", "f.svg"},
       "varnic-plot: ch.tsv: line 3 is the branch above 'A', where the data file has the branch above 'sp one': the "
       "changes file was not written for this data file"},
      {"changes of other lengths", {"--data", "longer.txt", "--changes", "ch.tsv", "--out", "f.svg"},
       "the branch above 'E' is 0.9 long in the data file but 0.7 in the changes file"},
      {"changes of another trait", {"--data", "five.txt", "--changes", "ch.tsv", "--trait", "1", "--out", "f.svg"},
       "--trait 1, but ch.tsv holds the changes of trait 0"},
      {"a kind of no two states", {"--data", "five.txt", "--changes", "ch.tsv", "--kind", "1", "--out", "f.svg"},
       "--kind needs two different states, I,J"},
      {"a kind beyond the states", {"--data", "five.txt", "--changes", "ch.tsv", "--kind", "0,2", "--out", "f.svg"},
       "--kind 0,2: the changes file has 2 states (0 to 1)"},
      {"a map as changes", {"--data", "five.txt", "--changes", "maps.txt", "--out", "f.svg"},
       "maps.txt: line 1 is not the header of a file of expected changes"},
      {"changes as a map", {"--data", "five.txt", "--simmap", "ch.tsv", "--out", "f.svg"},
       "varnic-plot: ch.tsv: line 1: the text is no map: a map is a tree ending with ';'"},
      {"--pie with --simmap", {"--data", "five.txt", "--simmap", "maps.txt", "--pie", "3", "--out", "f.svg"},
       "varnic-plot: --pie belongs to the pies of --probs; a figure of --simmap has no pies"},
      {"--approach with --changes", {"--data", "five.txt", "--changes", "ch.tsv", "--approach", "local", "--out", "f.svg"},
       "--approach belongs to the pies of --probs; a figure of --changes has no pies"},
      {"--table with --simmap", {"--data", "five.txt", "--simmap", "maps.txt", "--table", "t.tsv", "--out", "f.svg"},
       "--table belongs to the pies of --probs"},
      {"--sets with --changes", {"--data", "five.txt", "--changes", "ch.tsv", "--sets", "s.txt", "--out", "f.svg"},
       "--sets belongs to the pies of --probs"},
      {"two figures at once", {"--data", "five.txt", "--simmap", "maps.txt", "--changes", "ch.tsv", "--out", "f.svg"},
       "--probs, --simmap and --changes draw different figures; give one of them"},
      {"--map without --simmap", {"--data", "five.txt", "--changes", "ch.tsv", "--map", "2", "--out", "f.svg"},
       "--map chooses one map of --simmap MAPS; give it with --simmap"},
      {"--kind without --changes", {"--data", "five.txt", "--simmap", "maps.txt", "--kind", "0,1", "--out", "f.svg"},
       "--kind chooses the changes drawn from --changes FILE; give it with --changes"},
      {"a map without --out", {"--data", "five.txt", "--simmap", "maps.txt"},
       "--data, --simmap and --out are all needed"},
      {"none of the three", {"--data", "five.txt", "--out", "f.svg"},
       "varnic-plot: --data, --probs and --out are all needed (--help explains them)\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = s.plot(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\ngot: " << r.err;
    // Counting '\n' requires stderr to hold exactly one line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    EXPECT_FALSE(s.exists("f.svg")) << c.what;
  }
}

TEST(PlotMaps, HelpNamesTheMapsAndTheChanges) {
  Scratch s;
  const Outcome r = s.plot({"--help"});
  EXPECT_EQ(r.status, 0);
  // Each listed phrase must appear somewhere in the help text.
  for (const char* words : {"--simmap MAPS", "--map K", "--changes FILE", "--kind I,J", "'simmap N MAPS'",
                            "'changes FILE'", "write.simmap", "viridis"})
    EXPECT_NE(r.out.find(words), std::string::npos) << words;
}

}  // namespace
}  // namespace companions_test
