// varnic-plot on the files a session leaves: the global probabilities
// alone ('testall FILE global'), a probability file cut short, and sets
// files that varnic would refuse.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "harness.h"
#include "pies.h"
#include "xml.h"

namespace companions_test {
namespace {

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  // std::getline drops each '\n' and gives no empty last element after a final one, so "a\n\nb\n"
  // yields "a", "", "b". Empty lines inside a text stay, and the cut-short test counts on them.
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Splits one line at tabs the same way: "x\t\ty" gives "x", "", "y", but a trailing tab adds no
// empty last cell.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  std::string cell;
  while (std::getline(in, cell, '\t')) cells.push_back(cell);
  return cells;
}

// Runs a two-state and a three-state example. One session writes the global-only file and the full
// file, and the global header must be the front part of the full header. The drawing and its node
// table must match the global row. Asking for the local approach on the same file must fail with
// exit 1 and leave no figure.
TEST(PlotInputs, DrawsTheGlobalFileOfTestallAndRefusesItsLocalApproach) {
  struct Case {
    const char* example;
    int states;
  };
  for (const Case c : {Case{"examples/five.txt", 2}, Case{"examples/three.txt", 3}}) {
    Scratch s;
    s.copy_from_source(c.example, "d.txt");
    s.write("d.ctl", "datafile d.txt\noutfile d.results\ninteractive 2\nseed 5\n");
    const Outcome run =
        s.varnic({"d.ctl"}, std::to_string(c.states) + "\ntestall g.tsv global\ntestall full.tsv\nquit\n");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The header of the global file: "trait", then the global columns alone.
    const std::vector<std::string> header = cells_of(lines_of(s.read("g.tsv"))[0]);
    const std::vector<std::string> full_header = cells_of(lines_of(s.read("full.tsv"))[0]);
    // The full file adds one local column for each global one. G global columns give 1 + G cells
    // in the global header and 1 + 2G in the full one: with G = 4, 5 * 2 - 1 = 9.
    ASSERT_EQ(header.size() * 2 - 1, full_header.size()) << c.example;
    EXPECT_EQ(header, std::vector<std::string>(full_header.begin(), full_header.begin() + header.size()));

    const Outcome drawn = s.plot({"--data", "d.txt", "--probs", "g.tsv", "--out", "g.svg", "--table", "g.nodes.tsv"});
    ASSERT_EQ(drawn.status, 0) << c.example << ": " << drawn.err;
    // find(...) == 0 requires the report to begin with these words, not merely to hold them.
    EXPECT_EQ(drawn.out.find("wrote g.svg: trait 0, global approach, "), 0u) << drawn.out;

    // Every pie as its columns in the file have it: NAME_glob, the
    // probability of state 0 (two states), or NAME_glob_S.
    const std::vector<std::string> row = cells_of(lines_of(s.read("g.tsv"))[1]);
    ASSERT_EQ(row.size(), header.size());
    std::map<std::string, std::vector<double>> expected;
    // Column 0 is "trait"; each later column gives one probability of one node.
    for (std::size_t i = 1; i < header.size(); i++) {
      const double p = std::atof(row[i].c_str());
      if (c.states == 2) {
        // With two states, a column "n1_glob" loses its five-character suffix to name node n1. A
        // value of 0.3 then expects the pie to be drawn as 0.3 and 0.7.
        expected[header[i].substr(0, header[i].size() - 5)] = {p, 1 - p};
        continue;
      }
      // With three states, "n1_glob_2" is cut at its last "_glob_". push_back stores the states in
      // column order, which must run 0, 1, 2 within a node for the comparison below.
      const std::size_t glob = header[i].rfind("_glob_");
      ASSERT_NE(glob, std::string::npos) << header[i];
      expected[header[i].substr(0, glob)].push_back(p);
    }
    std::string error;
    XmlDocument doc;
    ASSERT_TRUE(ParseXml(s.read("g.svg"), doc, error)) << error;
    std::vector<Pie> pies;
    ASSERT_TRUE(ReadPies(doc, pies, error)) << error;
    EXPECT_EQ(pies.size(), c.states == 2 ? 4u : 5u) << c.example;
    for (const Pie& pie : pies) {
      ASSERT_TRUE(expected.count(pie.node)) << pie.node;
      for (int k = 0; k < c.states; k++)
        EXPECT_NEAR(pie.drawn[static_cast<std::size_t>(k)], expected[pie.node][static_cast<std::size_t>(k)], 1e-3)
            << c.example << " " << pie.node << " " << k;
    }
    // The table has the global values and no local ones.
    const std::vector<std::string> table = lines_of(s.read("g.nodes.tsv"));
    // One header line, then one line per pie and state: four pies of two states make nine lines.
    ASSERT_EQ(table.size(), 1 + pies.size() * static_cast<std::size_t>(c.states)) << s.read("g.nodes.tsv");
    for (std::size_t i = 1; i < table.size(); i++) {
      const std::vector<std::string> cells = cells_of(table[i]);
      // Cell 2 names the node, cell 4 the state, cell 6 the global probability and cell 7 the
      // local one, which a global-only file cannot give.
      ASSERT_EQ(cells.size(), 8u) << table[i];
      EXPECT_EQ(cells[7], "NA") << table[i];
      // Held to 1e-5, where the drawn pies above were held to 1e-3.
      EXPECT_NEAR(std::atof(cells[6].c_str()), expected[cells[2]][std::stoul(cells[4])], 1e-5) << table[i];
    }

    // The same file under --approach local must be refused before anything is written.
    const Outcome local = s.plot({"--data", "d.txt", "--probs", "g.tsv", "--out", "l.svg", "--approach", "local"});
    EXPECT_EQ(local.status, 1);
    EXPECT_EQ(local.err, "varnic-plot: --approach local: g.tsv holds the global probabilities alone (the file that "
                         "'testall FILE global' writes); draw it with --approach global, or write the local ones with "
                         "'testall FILE'\n");
    EXPECT_FALSE(s.exists("l.svg"));
  }
}

// Cuts a complete testall file at five byte counts around its trailing lines and expects one of
// two messages. The first comes when no more than the row's line end follows the trait row, the
// second once the empty line is there. The complete file must still draw.
TEST(PlotInputs, RefusesAProbabilityFileCutShort) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "d.txt");
  s.write("d.ctl", "datafile d.txt\noutfile d.results\ninteractive 2\nseed 5\n");
  const Outcome run = s.varnic({"d.ctl"}, "2\ntestall p.tsv\nquit\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string whole = s.read("p.tsv");
  const std::vector<std::string> lines = lines_of(whole);
  ASSERT_EQ(lines.size(), 5u) << whole;  // header, row, empty line, heading, "none"
  struct Case {
    std::size_t keep;  // bytes of the file kept
    const char* error;
  };
  const std::string cut_after_row =
      "varnic-plot: p.tsv: the file is cut short after the trait row on line 2: testall ends it with an empty line, "
      "'user_defined_restrictions' and the restrictions in force\n";
  const std::string cut_later =
      "varnic-plot: p.tsv: the file is cut short: it lacks the 'user_defined_restrictions' and the restrictions in "
      "force that testall writes after the trait rows\n";
  // The offset of the newline that ends the trait row. A 20-byte header and a 30-byte row give 51,
  // so keeping 51 bytes ends the file on the row's last character, and keeping 52 includes its
  // newline.
  const std::size_t row_end = lines[0].size() + 1 + lines[1].size();
  // row_end + 2 adds the empty line, and the next case adds the heading and its newline.
  // whole.size() - 3 drops "ne\n" from the closing "none\n".
  const Case cases[] = {
      {row_end + 1, cut_after_row.c_str()},
      {row_end, cut_after_row.c_str()},
      {row_end + 2, cut_later.c_str()},
      {row_end + 2 + lines[3].size() + 1, cut_later.c_str()},
      {whole.size() - 3, cut_later.c_str()},  // "no"
  };
  for (const Case& c : cases) {
    s.write("p.tsv", whole.substr(0, c.keep));
    const Outcome r = s.plot({"--data", "d.txt", "--probs", "p.tsv", "--out", "f.svg"});
    EXPECT_EQ(r.status, 1) << c.keep;
    EXPECT_EQ(r.err, c.error) << c.keep;
    EXPECT_FALSE(s.exists("f.svg"));
  }
  // Whole, with or without its last line end, it is drawn.
  for (const std::string& text : {whole, whole.substr(0, whole.size() - 1)}) {
    s.write("p.tsv", text);
    const Outcome r = s.plot({"--data", "d.txt", "--probs", "p.tsv", "--out", "f.svg"});
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// prepare turns a Newick tree and a trait table into varnic's files, and A's "a&b" becomes the set
// 0&1 in trait 0. Two altered sets files must each be refused, by varnic-plot naming the offending
// line and by varnic itself. The file as written must draw.
TEST(PlotInputs, RefusesTheSetsFilesThatVarnicRefusesNamingThem) {
  Scratch s;
  s.write("t.nwk", "((A:1,B:1):1,(C:1,D:1):1);");
  s.write("t.csv", "tip,x\nA,a&b\nB,b\nC,a\nD,a\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"}).status, 0);
  const std::string sets = s.read("t.sets.txt");
  ASSERT_NE(sets.find("\nA\t0\t0&1\n"), std::string::npos) << sets;
  const Outcome run = s.varnic({"t.ctl"}, "2\ntestall t.probs.tsv\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> plot{"--data", "t.txt", "--probs", "t.probs.tsv", "--sets", "bad.txt", "--out",
                                      "t.svg"};
  // A's set is the last line, so its 1-based number is the count of lines, and a line appended
  // after it is number line + 1.
  const std::size_t line = lines_of(sets).size();  // the line of A's set
  struct Case {
    std::string sets;
    std::string varnic_says;  // varnic's refusal of the sets file
    std::string error;
  };
  // The second case drops the final "1\n" of A's line "A\t0\t0&1\n" and puts "5\n" in its place,
  // giving the set 0&5.
  const Case cases[] = {
      {sets + "A\t0\t0&1\n", "gives A a second set in trait 0",
       "varnic-plot: bad.txt: line " + std::to_string(line + 1) +
           ": gives 'A' a second set in trait column 0 (the first is on line " + std::to_string(line) +
           "), which varnic refuses\n"},
      {sets.substr(0, sets.size() - 2) + "5\n", "gives A a state beyond the number of states",
       "varnic-plot: bad.txt: line " + std::to_string(line) +
           ": the set 0&5 of 'A' holds a state beyond the 2 states (0 and 1) of t.probs.tsv: the sets file was not "
           "written for this analysis\n"},
  };
  for (const Case& c : cases) {
    s.write("bad.txt", c.sets);
    const Outcome r = s.plot(plot);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_FALSE(s.exists("t.svg"));
    // varnic refuses the same file.
    s.write("bad.ctl", "datafile t.txt\noutfile bad.results\nambiguous 1\nsets bad.txt\n");
    const Outcome refused = s.varnic({"bad.ctl"}, "2\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find(c.varnic_says), std::string::npos) << refused.out;
  }
  // The unaltered sets file draws, so the refusals above came from the edits alone.
  s.write("bad.txt", sets);
  EXPECT_EQ(s.plot(plot).status, 0);
}

}  // namespace
}  // namespace companions_test
