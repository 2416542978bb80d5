// Real tables have gaps, species seen in more than one state, and columns of
// different numbers of states: from such a table through varnic-prepare,
// varnic and varnic-plot, as a user runs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "harness.h"
#include "xml.h"

namespace companions_test {
namespace {

// The example's activity with an empty cell, NA, ? and a set.
const char* const GAPS_TABLE =
    "species,activity,habitat\n"
    "Homo sapiens,diurnal,ground\n"
    "Pan troglodytes,,ground\n"
    "Gorilla gorilla,diurnal,ground\n"
    "Macaca mulatta,NA,ground\n"
    "Papio anubis,diurnal,ground\n"
    "Colobus guereza,?,trees\n"
    "Aotus trivirgatus,nocturnal,trees\n"
    "Callithrix jacchus,diurnal&nocturnal,trees\n"
    "Tarsius syrichta,nocturnal,trees\n"
    "Lemur catta,diurnal,ground\n"
    "Microcebus murinus,nocturnal,trees\n";

const char* const OPEN_TIPS[] = {"Pan_troglodytes", "Macaca_mulatta", "Colobus_guereza", "Callithrix_jacchus"};

// Copies the example primate tree, writes GAPS_TABLE and runs varnic-prepare with output base g.
// An ASSERT_EQ that fails here returns only from this helper, and the calling test goes on to its
// own checks.
void prepare_gaps(const Scratch& s) {
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  s.write("gaps.csv", GAPS_TABLE);
  const Outcome r = s.prepare({"--tree", "primates.nwk", "--traits", "gaps.csv", "--out", "g"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The hint is the same pipeline the first test runs. It feeds the state count 2 on standard
  // input ahead of testall, and the tests pass it as --states 2 instead.
  EXPECT_NE(r.out.find("wrote g.txt, g.ctl, g.states.tsv, g.sets.txt and g.names.tsv\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  printf '2\\ntestall g.probs.tsv\\n' | varnic g.ctl\n"
                       "  varnic-plot --data g.txt --probs g.probs.tsv --states g.states.tsv --names g.names.tsv "
                       "--sets g.sets.txt --out g.svg\n"),
            std::string::npos)
      << r.out;
}

// The control file without the lines that begin with one of the words.
std::string without_lines(const std::string& text, const std::vector<std::string>& words) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    bool drop = false;
    // Comparing w.size() + 1 characters against the word plus a blank drops "ambiguous 1" but
    // keeps a line whose first word only begins with w. It also keeps a line that is the bare word
    // with nothing after it.
    for (const std::string& w : words) drop = drop || line.compare(0, w.size() + 1, w + " ") == 0;
    // Every kept line gets a newline, so the result ends with one even when the input did not.
    if (!drop) out += line + "\n";
  }
  return out;
}

// Linear search for a node's column. On a miss it records a non-fatal failure and returns 0, so
// the caller carries on with the first node's column instead of stopping.
std::size_t node_index(const companion::ProbFile& probs, const std::string& name) {
  for (std::size_t k = 0; k < probs.nodes.size(); k++)
    if (probs.nodes[k] == name) return k;
  ADD_FAILURE() << "no node " << name;
  return 0;
}

XmlDocument parse_svg(const std::string& svg) {
  XmlDocument doc;
  std::string error;
  // A parse failure is reported, but the document is returned anyway, and the WithClass checks
  // then fail on whatever it holds.
  EXPECT_TRUE(ParseXml(svg, doc, error)) << error;
  return doc;
}

TEST(Gaps, FromATableWithGapsAndSetsToAFigureOfTheirPredictions) {
  Scratch s;
  prepare_gaps(s);
  // Callithrix's activity was written diurnal&nocturnal; the sets file records the tip, the column
  // index 0 and the states as 0&1, separated by tabs.
  EXPECT_NE(s.read("g.sets.txt").find("\nCallithrix_jacchus\t0\t0&1\n"), std::string::npos) << s.read("g.sets.txt");
  // These two lines switch on ambiguous tips and name the sets file; the third test strips exactly
  // these to get the old behaviour.
  EXPECT_NE(s.read("g.ctl").find("\nambiguous 1\nsets g.sets.txt\n"), std::string::npos) << s.read("g.ctl");

  const Outcome run = s.varnic({"--states", "2", "g.ctl"}, "testall g.probs.tsv\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(s.read("g.results").find("Ambiguous tips : a tip without a value may be in any state; sets of states from "
                                     "'g.sets.txt'"),
            std::string::npos)
      << s.read("g.results");

  companion::ProbFile probs;
  std::string error;
  ASSERT_TRUE(companion::ReadProbFile(s.read("g.probs.tsv"), probs, error)) << error;
  // The checks below read rows[0] as the activity column; habitat is plotted later with --trait 1.
  ASSERT_EQ(probs.rows.size(), 2u);
  // A tip without a value is predicted: neither certain state, in either approach.
  for (const char* tip : OPEN_TIPS) {
    const std::size_t k = node_index(probs, tip);
    // Both bounds are strict, so an open tip fails if either approach pins it to exactly 0 or
    // exactly 1.
    for (double p : {probs.rows[0].global[k], probs.rows[0].local[k]}) {
      EXPECT_GT(p, 0) << tip;
      EXPECT_LT(p, 1) << tip;
    }
  }
  // Observed tips keep exact values. Homo sapiens (diurnal) and Tarsius syrichta (nocturnal) sit
  // at opposite ends, so the prediction does not leak into tips that have data.
  EXPECT_EQ(probs.rows[0].global[node_index(probs, "Homo_sapiens")], 1);
  EXPECT_EQ(probs.rows[0].global[node_index(probs, "Tarsius_syrichta")], 0);

  const Outcome plotted = s.plot({"--data", "g.txt", "--probs", "g.probs.tsv", "--states", "g.states.tsv", "--names",
                                  "g.names.tsv", "--sets", "g.sets.txt", "--out", "g.svg"});
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  const XmlDocument doc = parse_svg(s.read("g.svg"));
  std::vector<std::string> predicted;
  // Collects data-node from each element of class predicted; at() throws if an element lacks the
  // attribute.
  for (int e : WithClass(doc, "predicted")) predicted.push_back(doc.elements[e].attributes.at("data-node"));
  // Exactly four: only the open tips are drawn as predicted, none of the seven observed ones.
  EXPECT_EQ(predicted.size(), 4u);
  for (const char* tip : OPEN_TIPS)
    EXPECT_NE(std::find(predicted.begin(), predicted.end(), tip), predicted.end()) << tip;
  EXPECT_EQ(WithClass(doc, "ring").size(), 5u);  // the four tips and the legend's swatch
  EXPECT_NE(s.read("g.svg").find(">tip: no value or a set, predicted (pie)</text>"), std::string::npos);

  // Habitat has no gaps: no ring.
  const Outcome habitat = s.plot({"--data", "g.txt", "--probs", "g.probs.tsv", "--sets", "g.sets.txt", "--trait", "1",
                                  "--out", "h.svg"});
  ASSERT_EQ(habitat.status, 0) << habitat.err;
  // Every habitat cell in GAPS_TABLE has a value, so nothing in h.svg carries the ring class.
  EXPECT_TRUE(WithClass(parse_svg(s.read("h.svg")), "ring").empty());
}

TEST(Gaps, BeforeTestallTipsWithoutAValueAreHollowAndSetsShowTheirStates) {
  Scratch s;
  prepare_gaps(s);
  const Outcome run = s.varnic({"--states", "2", "g.ctl"}, "testall g.probs.tsv\n");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  companion::ProbFile probs;
  std::string error;
  ASSERT_TRUE(companion::ReadProbFile(s.read("g.probs.tsv"), probs, error)) << error;
  // The file with activity's predictions taken out: what a file written
  // before testall predicted tips holds (0 in every column of such a tip).
  std::string text = s.read("g.probs.tsv");
  // Splits off the header and the first row; every later row is kept verbatim in rest and written
  // back unchanged.
  std::istringstream in(text);
  std::string header, row0, rest, line;
  std::getline(in, header);
  std::getline(in, row0);
  while (std::getline(in, line)) rest += line + "\n";
  std::vector<std::string> cells;
  std::istringstream cut(row0);
  while (std::getline(cut, line, '\t')) cells.push_back(line);
  for (const char* tip : OPEN_TIPS) {
    const std::size_t k = node_index(probs, tip);
    // After the row's first cell come one block of cells per node and then a second block, so node
    // k's two cells are 1 + k and 1 + N + k, with N the node count. For example, N = 21 and k = 3
    // zero cells 4 and 25.
    cells[1 + k] = cells[1 + probs.nodes.size() + k] = "0";
  }
  row0.clear();
  // Rejoins the cells with tabs between them and none before the first.
  for (const std::string& c : cells) row0 += (row0.empty() ? "" : "\t") + c;
  s.write("none.tsv", header + "\n" + row0 + "\n" + rest);

  const Outcome plotted =
      s.plot({"--data", "g.txt", "--probs", "none.tsv", "--sets", "g.sets.txt", "--out", "n.svg"});
  ASSERT_EQ(plotted.status, 0) << plotted.err;
  const XmlDocument doc = parse_svg(s.read("n.svg"));
  // Three, not four: Callithrix_jacchus has a set rather than no value, so it is drawn with class
  // set.
  EXPECT_EQ(WithClass(doc, "missing").size(), 3u);
  const std::vector<int> sets = WithClass(doc, "set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(doc.elements[sets[0]].attributes.at("data-node"), "Callithrix_jacchus");
  // With its predictions zeroed, the set tip is drawn from its own states, 0&1, each given an
  // equal share.
  EXPECT_EQ(doc.elements[sets[0]].attributes.at("data-p"), "0.5 0.5");
  // Zeroed cells read as "not yet predicted", so no tip gets the predicted class.
  EXPECT_TRUE(WithClass(doc, "predicted").empty());
  for (const char* key : {">tip: no value</text>", ">tip: set of states (its states)</text>"})
    EXPECT_NE(s.read("n.svg").find(key), std::string::npos) << key;

  // A sets file of other data is refused.
  s.write("other.sets.txt", "Nobody 0 0&1\n");
  const Outcome other =
      s.plot({"--data", "g.txt", "--probs", "none.tsv", "--sets", "other.sets.txt", "--out", "o.svg"});
  // The sets file names a tip that g.txt lacks, so varnic-plot stops with status 1 and names the
  // file, the line and the tip.
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("other.sets.txt: line 1: 'Nobody' is no tip of the data file: the sets file was not "
                           "written for this data file"),
            std::string::npos)
      << other.err;
}

TEST(Gaps, WithoutAmbiguousTheTipsAreRefusedAsTheyAlwaysWere) {
  Scratch s;
  prepare_gaps(s);
  // Removing both lines gives a control file with ambiguous tips switched off and no sets file
  // named.
  s.write("plain.ctl", without_lines(s.read("g.ctl"), {"ambiguous", "sets"}));
  // No input is given on standard input; the run is expected to stop on the data before any is
  // read.
  const Outcome run = s.varnic({"--states", "2", "plain.ctl"}, "");
  EXPECT_EQ(run.status, 1) << run.out;
  // All four open tips are reported as having no data, the set tip Callithrix included, and the
  // errors appear on standard output.
  for (const char* tip : OPEN_TIPS)
    EXPECT_NE(run.out.find(std::string("Error - Terminal Node ") + tip + " has no data\n"), std::string::npos)
        << tip << "\n" << run.out;
}

// With every rate fixed no search runs, and the likelihoods are exact.
std::string likelihood_line(const Scratch& s, const std::string& control, const std::string& states) {
  // Empty input, so varnic reads nothing from standard input and only prints the likelihood.
  const Outcome r = s.varnic({"--states", states, control}, "");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_starting(r.out, "Likelihood = ");
  EXPECT_EQ(lines.size(), 1u) << r.out;
  // Returns the empty string when the line is missing, so callers compare and fail rather than
  // index past the end.
  return lines.empty() ? "" : lines[0];
}

TEST(Gaps, ATipWithoutAValueWeighsAsTheTreeWithoutIt) {
  Scratch s;
  // Appended to each prepared control file to fix both rates and silence the summary, so that all
  // three runs print an exact likelihood.
  const std::string fixed = "restrict q01 = 0.3\nrestrict q10 = 0.2\nsummary 0\n";
  s.write("t.nwk", "((A:1,B:0.5):0.3,(C:0.7,D:0.2):0.4);");
  s.write("t.csv", "tip,x\nA,0\nB,-\nC,1\nD,0\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "gap"}).status, 0);
  s.write("u.csv", "tip,x\nA,0\nB,0+1\nC,1\nD,0\n");  // every state of two: no more than a gap
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "u.csv", "--out", "both"}).status, 0);
  // B pruned: A's branch joins its parent's.
  s.write("p.nwk", "(A:1.3,(C:0.7,D:0.2):0.4);");
  s.write("p.csv", "tip,x\nA,0\nC,1\nD,0\n");
  ASSERT_EQ(s.prepare({"--tree", "p.nwk", "--traits", "p.csv", "--out", "pruned"}).status, 0);
  // All three control files get the same fixed rates, so their likelihoods differ only through
  // their trees and data.
  for (const char* base : {"gap", "both", "pruned"}) s.write(std::string(base) + ".ctl", s.read(std::string(base) + ".ctl") + fixed);
  // The pruned tree is the reference; for example, A's branch there is 1.3, its own 1 plus its
  // parent's 0.3.
  const std::string pruned = likelihood_line(s, "pruned.ctl", "2");
  EXPECT_NE(pruned, "");
  // Whole lines are compared as text, so the gap and both files must print the same digits as the
  // pruned tree.
  EXPECT_EQ(likelihood_line(s, "gap.ctl", "2"), pruned);
  EXPECT_EQ(likelihood_line(s, "both.ctl", "2"), pruned);
}

TEST(Gaps, ColumnsOfDifferentNumbersOfStatesEachFitTheirOwnModel) {
  Scratch s;
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  // Reads the example table from the source tree rather than the scratch directory.
  const std::string table = source_file("examples/newick/primates.csv");
  // A third column of four states.
  std::istringstream in(table);
  std::string line, mixed;
  const char* four[] = {"w", "x", "y", "z"};
  for (int row = 0; std::getline(in, line); row++)
    mixed += line + "," + (row == 0 ? std::string("four") : four[row % 4]) + "\n";
  s.write("mixed.csv", mixed);
  const Outcome r = s.prepare({"--tree", "primates.nwk", "--traits", "mixed.csv", "--out", "m"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each column gets its own control file with its own state count. The last hint shows how to
  // prepare one column on its own.
  for (const char* hint : {"  varnic --states 2 m.trait0.ctl    # column 0 (activity), 2 states\n",
                           "  varnic --states 2 m.trait1.ctl    # column 1 (habitat), 2 states\n",
                           "  varnic --states 4 m.trait2.ctl    # column 2 (four), 4 states\n",
                           "  varnic-prepare --tree primates.nwk --traits mixed.csv --columns activity --out m-trait0\n"})
    EXPECT_NE(r.out.find(hint), std::string::npos) << hint << "\ngot:\n" << r.out;
  // With columns of different state counts, no combined m.ctl is written.
  EXPECT_FALSE(s.exists("m.ctl"));

  // Each two-state column fits as it does alone (the best of five starts
  // of one seed; the maximum is the same whatever the seed).
  const std::string search = "seed 11\nsummary 0\n";
  const char* names[] = {"activity", "habitat"};
  for (int t = 0; t < 2; t++) {
    // For each two-state column, this pairs the per-column control file from the mixed table with
    // a one-column preparation named aloneactivity or alonehabitat.
    const std::string ctl = "m.trait" + std::to_string(t) + ".ctl", alone = std::string("alone") + names[t];
    // The per-column control file picks its column by index.
    EXPECT_NE(s.read(ctl).find("\ntrait " + std::to_string(t) + "\n"), std::string::npos) << s.read(ctl);
    s.write(ctl, s.read(ctl) + search);
    ASSERT_EQ(s.prepare({"--tree", "primates.nwk", "--traits", "mixed.csv", "--columns", names[t], "--out", alone})
                  .status,
              0);
    s.write(alone + ".ctl", s.read(alone + ".ctl") + search);
    const std::string fitted = likelihood_line(s, ctl, "2");
    EXPECT_NE(fitted, "");
    // Identical likelihood lines mean that the mixed table's extra four-state column does not
    // change how this column fits.
    EXPECT_EQ(fitted, likelihood_line(s, alone + ".ctl", "2")) << names[t];
  }
  // The four-state column with four states.
  s.write("m.trait2.ctl", s.read("m.trait2.ctl") + "summary 0\nseed 11\n");
  const Outcome four_states = s.varnic({"--states", "4", "m.trait2.ctl"}, "");
  EXPECT_EQ(four_states.status, 0) << four_states.out;
  // Success is judged by the exit status and by the absence of any "Error" text, since no
  // likelihood value is compared for four states.
  EXPECT_EQ(four_states.out.find("Error"), std::string::npos) << four_states.out;
}

}  // namespace
}  // namespace companions_test
