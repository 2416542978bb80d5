// The tree figure, checked element by element.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/plot/figure.h"
#include "companions/prepare/prepare.h"
#include "pies.h"
#include "tests/support/data_file.h"
#include "tests/support/output.h"
#include "xml.h"

namespace companion {
namespace {

using companions_test::Pie;
using companions_test::XmlDocument;
using companions_test::XmlElement;

// Five tips under four internal nodes: root parents n2 and n3, n2 parents n1 and C, n1 parents A
// and B, and n3 parents D and E. The header gives five tips and one trait. A, B and E are in state
// 0 and C and D in state 1, while internal lines carry a length but no state.
const char* const FIVE =
    "5 1\n"
    "A    n1   0.5   0\n"
    "B    n1   0.5   0\n"
    "C    n2   1.0   1\n"
    "n1   n2   0.3\n"
    "D    n3   0.8   1\n"
    "n2   root 0.4\n"
    "n3   root 0.6\n"
    "E    n3   0.7   0\n";

// Parses a data file with ReadDataFile. A parse failure becomes a non-fatal expectation that shows
// the reader's error, and the function still returns whatever the reader left in the file, so
// later checks report the knock-on failure.
DataFile data_of(const std::string& text) {
  DataFile file;
  std::string error;
  EXPECT_TRUE(ReadDataFile(text, file, error)) << error;
  return file;
}

// A probability file as testall writes it: internal nodes from the maps,
// terminal nodes 1 in state 0 and 0 otherwise, one row per trait.
std::string probs_text(const DataFile& file, const std::map<std::string, double>& global,
                       const std::map<std::string, double>& local, const std::string& restrictions = "none\n") {
  // The header is "trait", then every node's name with "_glob", then every node's name with
  // "_loc", both in the data file's node order. For FIVE's nine nodes that makes eighteen columns
  // after "trait".
  std::string text = "trait";
  for (const char* tail : {"_glob", "_loc"})
    for (const DataNode& n : file.nodes) text += "\t" + n.name + tail;
  text += "\n";
  // One row per trait, starting with the trait number, then the global cells and the local cells
  // in the header's order.
  for (int t = 0; t < file.traits; t++) {
    text += std::to_string(t);
    for (const auto* values : {&global, &local})
      for (const DataNode& n : file.nodes) {
        char cell[32];
        // A node with a first child is internal and takes its value from the map, and at throws
        // std::out_of_range if the map lacks it, so both maps must name every internal node. A
        // tip's cell is its probability of state 0: 1 when its state in trait t is 0, else 0. %g
        // keeps six significant digits, so 1e-12 stays 1e-12 and 1 - 1e-6 becomes 0.999999.
        if (n.child1 >= 0) std::snprintf(cell, sizeof cell, "\t%g", values->at(n.name));
        else std::snprintf(cell, sizeof cell, "\t%g", n.values[t] == 0 ? 1.0 : 0.0);
        text += cell;
      }
    text += "\n";
  }
  // The restrictions section follows a blank line. The default "none" fixes no parameter, and a
  // caller can pass tab-separated rows such as "param\tequals\nq10\t0\n".
  return text + "\nuser_defined_restrictions\n" + restrictions;
}

// Parses a probability file with ReadProbFile, failing the test without stopping it when the text
// is refused.
ProbFile probs_of(const std::string& text) {
  ProbFile probs;
  std::string error;
  EXPECT_TRUE(ReadProbFile(text, probs, error)) << error;
  return probs;
}

// Draws an SVG with DrawFigure and parses it into an element tree for the checks, reporting either
// failure as a non-fatal expectation. The raw SVG text is also handed back when svg_out is given,
// for checks on escaping that parsing would undo.
XmlDocument draw(const DataFile& file, const ProbFile& probs, const FigureRequest& request, std::string* svg_out = nullptr) {
  std::string svg, error;
  EXPECT_TRUE(DrawFigure(file, probs, request, svg, error)) << error;
  XmlDocument doc;
  EXPECT_TRUE(companions_test::ParseXml(svg, doc, error)) << error;
  if (svg_out) *svg_out = svg;
  return doc;
}

// Reads every pie of the parsed figure with ReadPies: its node name, centre, radius and drawn
// shares.
std::vector<Pie> pies_of(const XmlDocument& doc) {
  std::vector<Pie> pies;
  std::string error;
  EXPECT_TRUE(companions_test::ReadPies(doc, pies, error)) << error;
  return pies;
}

// One value per internal node of FIVE. The global and local maps differ at every node, so a figure
// drawn from the wrong approach fails the comparison, and the local map holds the extremes 0 and
// 1.
const std::map<std::string, double> FIVE_GLOBAL{{"n1", 0.92}, {"n2", 0.5}, {"n3", 0.013}, {"root", 0.61}};
const std::map<std::string, double> FIVE_LOCAL{{"n1", 1}, {"n2", 0.25}, {"n3", 0}, {"root", 0.7}};

TEST(DrawFigure, DrawsOnePiePerInternalNodeWithTheFilesProbabilities) {
  const DataFile file = data_of(FIVE);
  const ProbFile probs = probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL));
  // Draws once per approach from one probability file, which carries both the _glob and _loc
  // columns; request.local picks which set becomes the pies.
  for (bool local : {false, true}) {
    FigureRequest request;
    request.local = local;
    const auto& expected = local ? FIVE_LOCAL : FIVE_GLOBAL;
    const std::vector<Pie> pies = pies_of(draw(file, probs, request));
    // A binary tree of five tips has four internal nodes, n1, n2, n3 and root, and each is drawn
    // as one pie; tips get no pie.
    ASSERT_EQ(pies.size(), 4u);
    std::map<std::string, double> drawn;
    // Keyed by node name so that every expected node can be looked up; drawn_p0 is the share of
    // state 0 read back from the pie's shapes.
    for (const Pie& p : pies) drawn[p.node] = p.drawn_p0;
    for (const auto& e : expected) {
      ASSERT_TRUE(drawn.count(e.first)) << e.first;
      EXPECT_NEAR(drawn[e.first], e.second, 1e-4) << e.first << (local ? " local" : " global");
    }
  }
}

TEST(DrawFigure, PlacesPiesOnTheNodesOfAPhylogramToScale) {
  const DataFile file = data_of(FIVE);
  const std::vector<Pie> pies = pies_of(draw(file, probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL)), {}));
  std::map<std::string, Pie> at;
  for (const Pie& p : pies) at[p.node] = p;
  // x grows with the distance from the root: n2 at 0.4, n1 at 0.7, n3 at 0.6.
  const double unit = (at["n2"].cx - at["root"].cx) / 0.4;
  // unit converts branch length into pixels along x. It must be positive: with a unit of 0 every
  // pie would share one x and the scaled comparisons below would pass anyway.
  EXPECT_GT(unit, 0);
  EXPECT_NEAR(at["n1"].cx - at["root"].cx, 0.7 * unit, 0.01);
  EXPECT_NEAR(at["n3"].cx - at["root"].cx, 0.6 * unit, 0.01);
  // Tips take rows in the order of the tree (C, A, B, D, E: C's line comes
  // before n1's), and a parent sits halfway between its children: n1 at row
  // 1.5, n2 at 0.75, n3 at 3.5, the root at 2.125.
  EXPECT_LT(at["n2"].cy, at["n1"].cy);
  // SVG y grows downward, so n2, n1, root and n3 must appear down the page in the order of their
  // rows 0.75, 1.5, 2.125 and 3.5.
  EXPECT_LT(at["n1"].cy, at["root"].cy);
  EXPECT_LT(at["root"].cy, at["n3"].cy);
  // A ratio of two gaps cancels both the row spacing and the top margin: (1.5 - 0.75) / (3.5 -
  // 2.125) = 0.75 / 1.375 ≈ 0.545, whatever pixel height a row gets.
  EXPECT_NEAR((at["n1"].cy - at["n2"].cy) / (at["n3"].cy - at["root"].cy), 0.75 / 1.375, 1e-4);
}

TEST(DrawFigure, MarksEveryTipInTheColourOfItsState) {
  const DataFile file = data_of(FIVE);
  FigureRequest request;
  // One colour per state, in state order; a hex code and a CSS name are both accepted.
  request.colours = {"#123456", "tomato"};
  const XmlDocument doc = draw(file, probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL)), request);
  std::map<std::string, std::string> fill;
  for (int t : companions_test::WithClass(doc, "tip"))
    fill[doc.elements[t].attributes.at("data-node")] = doc.elements[t].attributes.at("fill");
  // Each tip mark's fill follows its state in the data file: A, B and E are in state 0 and C and D
  // in state 1.
  EXPECT_EQ(fill, (std::map<std::string, std::string>{
                      {"A", "#123456"}, {"B", "#123456"}, {"C", "tomato"}, {"D", "tomato"}, {"E", "#123456"}}));
  // Wedges carry the class of their state as well, so every state-0 wedge must use the first
  // colour and every state-1 wedge the second.
  for (int w : companions_test::WithClass(doc, "state0"))
    EXPECT_EQ(doc.elements[w].attributes.at("fill"), "#123456");
  for (int w : companions_test::WithClass(doc, "state1")) EXPECT_EQ(doc.elements[w].attributes.at("fill"), "tomato");
}

// The text of the elements of a class: their own text, or that of their
// <text> children, each followed by '|'.
std::string text_of_class(const XmlDocument& doc, const std::string& cls) {
  // A childless element adds its own text with no separator, so a title compares as a plain
  // sentence. Only <text> children are each closed by '|'.
  std::string all;
  for (int e : companions_test::WithClass(doc, cls)) {
    if (doc.elements[e].children.empty()) all += doc.elements[e].text;
    for (int c : doc.elements[e].children)
      if (doc.elements[c].name == "text") all += doc.elements[c].text + "|";
  }
  return all;
}

TEST(DrawFigure, NamesTheTraitApproachStatesAndScale) {
  const DataFile file = data_of(FIVE);
  FigureRequest request;
  // The restrictions row fixes q10 at 0, which the subtitle must report, and local = true changes
  // the title's last words to "local approach".
  request.local = true;
  request.trait_name = "diet";
  request.state_labels = {"herbivore", "carnivore"};
  const XmlDocument doc =
      draw(file, probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL, "param\tequals\nq10\t0\n")), request);
  EXPECT_EQ(text_of_class(doc, "title"), "Ancestral states of trait 0 (diet), local approach");
  EXPECT_NE(text_of_class(doc, "subtitle").find("Restrictions: q10 = 0"), std::string::npos);
  // Legend entries come in state order, one <text> per label.
  EXPECT_EQ(text_of_class(doc, "legend"), "herbivore|carnivore|");
  // The whole depth is 1.3; the bar is the largest 1, 2 or 5 times a power
  // of ten within a third of it.
  EXPECT_EQ(text_of_class(doc, "scale-bar"), "0.2 (branch length)|");
}

TEST(DrawFigure, WithoutLabelsNamesStatesByNumber) {
  const DataFile file = data_of(FIVE);
  const XmlDocument doc = draw(file, probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL)), {});
  // A default request gives a title with no trait name in parentheses, the global approach, and
  // states named by number.
  EXPECT_EQ(text_of_class(doc, "title"), "Ancestral states of trait 0, global approach");
  EXPECT_EQ(text_of_class(doc, "legend"), "state 0|state 1|");
}

TEST(DrawFigure, PrintsTreeNamesOfRenamedTipsAndEscapesMarkup) {
  // One trait and two tips under r: one name holds '&' and '<', which SVG must escape, and the
  // other is renamed through shown_names.
  const DataFile file = data_of("2 1\nA&B<C r 1 0\nHomo_sapiens r 1 1\n");
  FigureRequest request;
  request.shown_names = {{"Homo_sapiens", "Homo sapiens"}};
  std::string svg;
  // Only r is internal, so each map needs just r.
  const XmlDocument doc = draw(file, probs_of(probs_text(file, {{"r", 0.5}}, {{"r", 0.5}})), request, &svg);
  // The raw SVG must carry the entities, not the bare characters.
  EXPECT_NE(svg.find(">A&amp;B&lt;C</text>"), std::string::npos);
  const std::string tips = text_of_class(doc, "tips");
  // The parser undoes the escaping, so the parsed name must equal the data file's. The renamed tip
  // must show its tree name with a blank, not the data name.
  EXPECT_NE(tips.find("A&B<C|"), std::string::npos) << tips;
  EXPECT_NE(tips.find("Homo sapiens|"), std::string::npos) << tips;
}

// Gives the internal nodes, in file order, the shares 0, 0.1, ..., 1.0 and then starts over, so
// both whole discs and every tenth between them occur. The twelfth internal node gets 0 again and
// the fifteenth gets 0.3.
std::map<std::string, double> ramp(const DataFile& file) {
  std::map<std::string, double> p;
  int k = 0;
  for (const DataNode& n : file.nodes)
    if (n.child1 >= 0) p[n.name] = (k++ % 11) / 10.0;
  return p;
}

// A random tree of n tips with branches from 0.2 to 1.2, not ultrametric,
// from a generator with a fixed seed: nodes "n1" (the root) to "n<n-1>",
// tips "Genus_species_<k>".
std::string random_data(int tips, unsigned seed) {
  // Seeded so every run builds the same tree. The same generator later draws the branch lengths,
  // so changing either loop changes both.
  std::mt19937 random(seed);
  // Split a random leaf until there are enough; node 0 is the root.
  std::vector<int> parent{-1}, leaves{0};
  // Each split removes one leaf and adds two, a net gain of one, so the loop ends with exactly
  // `tips` leaves and 2·tips − 1 nodes, every internal one with two children. A tips of 1 or less
  // leaves the root alone and writes no lines.
  while (static_cast<int>(leaves.size()) < tips) {
    const std::size_t pick = random() % leaves.size();
    const int split = leaves[pick];
    // Removing by position keeps the other leaves in order. The two children are appended at the
    // end, where later picks can land on them.
    leaves.erase(leaves.begin() + static_cast<long>(pick));
    for (int side = 0; side < 2; side++) {
      parent.push_back(split);
      leaves.push_back(static_cast<int>(parent.size()) - 1);
    }
  }
  std::vector<bool> leaf(parent.size(), false);
  for (int l : leaves) leaf[static_cast<std::size_t>(l)] = true;
  std::vector<std::string> name(parent.size());
  int tip = 0, internal = 0;
  // Names follow node index. For two tips or more the root, index 0, is internal and becomes n1;
  // internal nodes count up from n1 and tips from Genus_species_0.
  for (std::size_t v = 0; v < parent.size(); v++)
    name[v] = leaf[v] ? "Genus_species_" + std::to_string(tip++) : "n" + std::to_string(++internal);
  std::vector<test_support::DataLine> lines;
  // The root has no line. Every other node writes its name, its parent's name and a length from
  // 0.2 to 1.199 in steps of 0.001.
  for (std::size_t v = 1; v < parent.size(); v++) {
    const double length = 0.2 + static_cast<double>(random() % 1000) / 1000;
    lines.push_back({name[v], name[static_cast<std::size_t>(parent[v])], length, {}});
    // A tip is in state 1 when its name ends in 0, 3, 6 or 9, whose character codes are multiples
    // of three, and in state 0 otherwise. Genus_species_13 is in state 1 and Genus_species_14 in
    // state 0.
    if (leaf[v]) lines.back().values.push_back(name[v].back() % 3 == 0 ? 1 : 0);
  }
  // One trait column, with lengths written to three decimals, the precision they were drawn with.
  return test_support::data_file_text(lines, 1, "%.3f");
}

// The <text> children of the tips group, and the group.
std::vector<int> tip_names(const XmlDocument& doc, const XmlElement*& group) {
  // Exactly one element must carry the class "tips"; if there is none, at(0) throws and ends the
  // test instead of reading past the vector.
  const auto tips = companions_test::WithClass(doc, "tips");
  EXPECT_EQ(tips.size(), 1u);
  // group points into doc, so it stays valid only while the document lives.
  group = &doc.elements[tips.at(0)];
  std::vector<int> names;
  for (int child : group->children)
    if (doc.elements[child].name == "text") names.push_back(child);
  return names;
}

// Each case draws a seeded random tree of the given size. It then checks the layout chosen, the
// requested size, the pies, and whether tip names were kept at a legible size or dropped with a
// note.
TEST(DrawFigure, ChoosesTheLayoutAndKeepsNamesLegibleOrDropsThem) {
  struct Case {
    int tips;
    // The layout asked for; automatic leaves the choice to DrawFigure.
    Layout layout;
    // A width or height of 0 leaves that dimension to DrawFigure; only given sizes are checked
    // against the root's attributes.
    double width, height;
    const char* drawn;  // the layout drawn
    bool names;
  };
  // CIRCULAR_ABOVE tips are still drawn rectangular by automatic, and one more switches to
  // circular. A height of 800 leaves no room for 100 names while 1700 does, unless the width
  // shrinks to 150. A circular 300-tip tree keeps its names at 2000 square but not at 600.
  const Case cases[] = {
      {4, Layout::automatic, 0, 0, "rectangular", true},
      {CIRCULAR_ABOVE, Layout::automatic, 0, 0, "rectangular", true},
      {CIRCULAR_ABOVE + 1, Layout::automatic, 0, 0, "circular", true},
      {300, Layout::automatic, 0, 0, "circular", true},
      {2000, Layout::automatic, 0, 0, "circular", false},
      {300, Layout::rectangular, 0, 0, "rectangular", true},
      {2000, Layout::rectangular, 0, 0, "rectangular", false},
      {100, Layout::rectangular, 0, 800, "rectangular", false},
      {100, Layout::rectangular, 0, 1700, "rectangular", true},
      {100, Layout::rectangular, 300, 1700, "rectangular", true},
      {100, Layout::rectangular, 150, 1700, "rectangular", false},
      {11, Layout::circular, 800, 0, "circular", true},
      {300, Layout::circular, 600, 600, "circular", false},
      {300, Layout::circular, 2000, 2000, "circular", true},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.tips) + " tips, " + std::to_string(static_cast<int>(c.width)) + " x " +
                             std::to_string(static_cast<int>(c.height));
    // The same seed for every case, so cases of equal size share one tree and differ only in the
    // request.
    const DataFile file = data_of(random_data(c.tips, 7));
    const std::map<std::string, double> p = ramp(file);
    FigureRequest request;
    request.layout = c.layout;
    request.width = c.width;
    request.height = c.height;
    FigureOutcome outcome;
    std::string svg, error;
    // outcome receives the layout actually drawn, the point size of the names and any notes.
    ASSERT_TRUE(DrawFigure(file, probs_of(probs_text(file, p, p)), request, svg, error, &outcome)) << error;
    XmlDocument doc;
    ASSERT_TRUE(companions_test::ParseXml(svg, doc, error)) << error;
    // The first parsed element is the root <svg>, whose data-layout names the layout drawn.
    const XmlElement& root = doc.elements[0];
    EXPECT_EQ(root.attributes.at("data-layout"), c.drawn) << what;
    EXPECT_EQ(outcome.layout == Layout::circular, std::string(c.drawn) == "circular") << what;
    if (c.width > 0) {
      EXPECT_EQ(root.attributes.at("width"), std::to_string(static_cast<int>(c.width))) << what;
    }
    if (c.height > 0) {
      EXPECT_EQ(root.attributes.at("height"), std::to_string(static_cast<int>(c.height))) << what;
    }

    const std::vector<Pie> pies = pies_of(doc);
    // A tree of n tips from random_data has n − 1 internal nodes, each with one pie.
    ASSERT_EQ(pies.size(), static_cast<std::size_t>(c.tips - 1)) << what;
    // ramp's shares are multiples of 0.1, and 1e-3 allows for coordinates written to a few
    // decimals.
    for (const Pie& pie : pies) EXPECT_NEAR(pie.drawn_p0, p.at(pie.node), 1e-3) << what << " " << pie.node;

    const XmlElement* group = nullptr;
    const std::vector<int> names = tip_names(doc, group);
    // Names are all kept or all dropped: either one <text> per tip or none.
    EXPECT_EQ(names.size(), c.names ? static_cast<std::size_t>(c.tips) : 0u) << what;
    if (c.names) {
      // 7 pt at 96 px to the inch.
      const double font = std::atof(group->attributes.at("font-size").c_str());
      // The minimum in points becomes px at 96 per 72, so 7 pt is 9.33 px. The 1e-9 of slack lets
      // a font of exactly the minimum pass despite rounding.
      EXPECT_GE(font, MIN_NAME_PT * 96 / 72 - 1e-9) << what;
      // name_pt reports the same size in points: a font of 12 px is 9 pt.
      EXPECT_NEAR(outcome.name_pt, font * 72 / 96, 1e-9) << what;
      // A kept set of names leaves no note.
      EXPECT_TRUE(outcome.notes.empty()) << what;
    } else {
      // Dropped names report a size of 0 and exactly one note, which starts with the fixed prefix
      // and names the 7 pt minimum.
      EXPECT_EQ(outcome.name_pt, 0) << what;
      ASSERT_EQ(outcome.notes.size(), 1u) << what;
      EXPECT_EQ(outcome.notes[0].find("tip names dropped: "), 0u) << outcome.notes[0];
      EXPECT_NE(outcome.notes[0].find(" 7 pt"), std::string::npos) << outcome.notes[0];
    }
  }
}

// Varnic-prepare's resolution of ((A,B,C)x,(D,(E,F)t)s,G): y joins x and
// z joins the root r on branches of length 0; F, a tip on a branch of
// length 0, is a tip all the same.
const char* const POLYTOMIES =
    "7 1\n"
    "x   r   0.5\n"
    "A   x   0.2  0\n"
    "y   x   0\n"
    "B   y   0.25 1\n"
    "C   y   0.3  0\n"
    "z   r   0\n"
    "s   z   0.4\n"
    "D   s   0.9  1\n"
    "t   s   0.1\n"
    "E   t   0.5  0\n"
    "F   t   0    1\n"
    "G   z   0.7  0\n";

// The zero-length branches to y and z put those nodes on x and r. Each pair is drawn as one node
// with the parent's pie, so of six internal nodes four pies remain.
TEST(DrawFigure, DrawsAResolvedPolytomyAsOneNodeWithThePiesOfTheNodeNearestTheRoot) {
  const DataFile file = data_of(POLYTOMIES);
  // y and z get shares unlike their parents', so a pie drawn from the child of a joined pair would
  // fail the comparison.
  const std::map<std::string, double> p{{"r", 0.5}, {"x", 0.8}, {"y", 0.3}, {"z", 0.9}, {"s", 0.6}, {"t", 0.1}};
  for (Layout layout : {Layout::rectangular, Layout::circular}) {
    FigureRequest request;
    request.layout = layout;
    const XmlDocument doc = draw(file, probs_of(probs_text(file, p, p)), request);
    const std::vector<Pie> pies = pies_of(doc);
    std::map<std::string, Pie> at;
    for (const Pie& pie : pies) at[pie.node] = pie;
    ASSERT_EQ(at.size(), 4u);
    // Only the surviving nodes' own shares are drawn: x's 0.8 rather than y's 0.3, and r's 0.5
    // rather than z's 0.9.
    for (const char* node : {"r", "x", "s", "t"}) {
      ASSERT_TRUE(at.count(node)) << node;
      EXPECT_NEAR(at[node].drawn_p0, p.at(node), 1e-4) << node;
    }
    std::map<std::string, std::string> joined;
    // data-joined on a pie names the node merged into it; pies without the attribute are left out
    // of the map.
    for (int g : companions_test::WithClass(doc, "pie"))
      if (doc.elements[g].attributes.count("data-joined"))
        joined[doc.elements[g].attributes.at("data-node")] = doc.elements[g].attributes.at("data-joined");
    EXPECT_EQ(joined, (std::map<std::string, std::string>{{"x", "y"}, {"r", "z"}}));
    // The legend explains the merge whenever one happened.
    EXPECT_NE(text_of_class(doc, "legend").find("drawn as one node, with the probabilities of the node nearest the root"),
              std::string::npos);
    // Tip order and centring are checked only in the rectangular layout.
    if (layout == Layout::rectangular) {
      // x sits halfway between A and C, its outer descendants, B between.
      std::map<std::string, double> tip_y;
      for (int t : companions_test::WithClass(doc, "tip"))
        tip_y[doc.elements[t].attributes.at("data-node")] = std::atof(doc.elements[t].attributes.at("cy").c_str());
      // A, B and C all hang from the merged x, so x is centred on its outermost tips A and C, not
      // on A and y.
      EXPECT_NEAR(at["x"].cy, (tip_y["A"] + tip_y["C"]) / 2, 1e-3);
      EXPECT_LT(tip_y["A"], tip_y["B"]);
      EXPECT_LT(tip_y["B"], tip_y["C"]);
      // The root's three descendants: x, s and G, the outer two x and G.
      std::map<std::string, double> tip_x;
      for (int t : companions_test::WithClass(doc, "tip"))
        tip_x[doc.elements[t].attributes.at("data-node")] = std::atof(doc.elements[t].attributes.at("cx").c_str());
      // After merging, r has three children, x, s and G, and is centred on x and G.
      EXPECT_NEAR(at["r"].cy, (at["x"].cy + tip_y["G"]) / 2, 1e-3);
      EXPECT_LT(at["x"].cy, at["s"].cy);
      EXPECT_LT(at["s"].cy, tip_y["G"]);
      // F's zero-length branch is kept, so its mark sits at t's x rather than being merged into t.
      EXPECT_NEAR(tip_x["F"], at["t"].cx, 1e-3);
    }
  }
  // Without such a branch the legend says nothing of it.
  const DataFile five = data_of(FIVE);
  // FIVE has no zero-length branch, so its legend has no merge sentence.
  EXPECT_EQ(text_of_class(draw(five, probs_of(probs_text(five, FIVE_GLOBAL, FIVE_LOCAL)), {}), "legend").find("as one"),
            std::string::npos);
}

// The shapes of every pie but its title, by node.
std::map<std::string, std::vector<int>> pie_shapes_of(const XmlDocument& doc) {
  // Children are kept in drawing order, so index 0 is the first shape drawn in the pie.
  std::map<std::string, std::vector<int>> shapes;
  for (int g : companions_test::WithClass(doc, "pie"))
    for (int c : doc.elements[g].children)
      if (doc.elements[c].name != "title") shapes[doc.elements[g].attributes.at("data-node")].push_back(c);
  return shapes;
}

TEST(DrawFigure, DrawsAProbabilityOfZeroOrOneAsOneDiscWithoutALine) {
  const DataFile file = data_of(FIVE);
  // A share whose wedge would be a sliver of less than a rounding of the
  // coordinates gives no wedge: its ends would coincide, and renderers drop
  // such an arc and with it the disc.
  const std::map<std::string, double> p{{"n1", 1}, {"n2", 0}, {"n3", 1e-12}, {"root", 1 - 1e-6}};
  const XmlDocument doc = draw(file, probs_of(probs_text(file, p, p)), {});
  std::map<std::string, std::vector<int>> shapes = pie_shapes_of(doc);
  // Each class is "wedge" plus the state that fills the disc. It is state 1 for n2 at 0 and n3 at
  // 1e-12, and state 0 for n1 at 1 and root at 0.999999.
  const std::map<std::string, std::string> whole{
      {"n1", "wedge state0"}, {"n2", "wedge state1"}, {"n3", "wedge state1"}, {"root", "wedge state0"}};
  for (const auto& w : whole) {
    // One shape and no outline: a whole disc is a single circle.
    ASSERT_EQ(shapes[w.first].size(), 1u) << w.first;
    const XmlElement& disc = doc.elements[shapes[w.first][0]];
    EXPECT_EQ(disc.name, "circle") << w.first;
    EXPECT_EQ(disc.attributes.at("class"), w.second) << w.first;
  }
  // Whole discs: the dominant state's share drawn as 1, off by the sliver left out.
  for (const Pie& pie : pies_of(doc)) EXPECT_NEAR(pie.drawn_p0, p.at(pie.node), 1.5e-6) << pie.node;

  // A share thin but drawable: two wedges without edges of their own, so the
  // sliver adds no line, and one outline.
  const std::map<std::string, double> thin{{"n1", 1}, {"n2", 0}, {"n3", 1e-12}, {"root", 0.002}};
  // Root at 0.002 gives a wedge of 0.72 degrees, which is drawable, while the other three nodes
  // stay whole discs.
  const XmlDocument sliver = draw(file, probs_of(probs_text(file, thin, thin)), {});
  shapes = pie_shapes_of(sliver);
  // The root's pie has three shapes: two wedges, then the outline.
  ASSERT_EQ(shapes["root"].size(), 3u);
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(sliver.elements[shapes["root"][k]].name, "path");
    // Wedges have no stroke of their own, so the thin one adds no edge lines, and the unfilled
    // outline draws the only border.
    EXPECT_EQ(sliver.elements[shapes["root"][k]].attributes.at("stroke"), "none");
  }
  EXPECT_EQ(sliver.elements[shapes["root"][2]].attributes.at("class"), "outline");
  EXPECT_EQ(sliver.elements[shapes["root"][2]].attributes.at("fill"), "none");
  // Ends written to three decimals on a disc of 10 px: shares to 1e-5.
  for (const Pie& pie : pies_of(sliver)) EXPECT_NEAR(pie.drawn_p0, thin.at(pie.node), 1e-5) << pie.node;
}

TEST(DrawFigure, SetsTipNamesInItalicsUnlessAskedNotTo) {
  const DataFile file = data_of(FIVE);
  const ProbFile probs = probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL));
  for (bool italic : {true, false}) {
    FigureRequest request;
    request.italic = italic;
    const XmlDocument doc = draw(file, probs, request);
    const XmlElement* group = nullptr;
    EXPECT_EQ(tip_names(doc, group).size(), 5u);
    // A missing attribute is read as "", so the upright case expects no font-style at all rather
    // than "normal".
    EXPECT_EQ(group->attributes.count("font-style") ? group->attributes.at("font-style") : "", italic ? "italic" : "");
    // Only the tip names: the title and legend stay upright.
    for (int e : companions_test::Named(doc, "text")) {
      // The tips group is looked up afresh for every text; any text outside it must carry no
      // font-style.
      if (doc.elements[e].parent != companions_test::WithClass(doc, "tips")[0]) {
        EXPECT_EQ(doc.elements[e].attributes.count("font-style"), 0u);
      }
    }
  }
}

TEST(DrawFigure, TakesTheTitleAndTheUnitsOfBranchLengths) {
  const DataFile file = data_of(FIVE);
  FigureRequest request;
  // The title replaces the generated one entirely. The units replace the words "branch length" in
  // the scale bar's label, and the bar keeps its length of 0.2.
  request.title = "Activity of five species";
  request.units = "Myr";
  const XmlDocument doc = draw(file, probs_of(probs_text(file, FIVE_GLOBAL, FIVE_LOCAL)), request);
  EXPECT_EQ(text_of_class(doc, "title"), "Activity of five species");
  EXPECT_EQ(text_of_class(doc, "scale-bar"), "0.2 Myr|");
}

// at throws if the attribute is missing, and atof gives 0 for text that is not a number.
double attribute(const XmlElement& e, const std::string& name) { return std::atof(e.attributes.at(name).c_str()); }

TEST(DrawFigure, CircularLayoutOf300TipsHasNoOverlappingPiesAndNamesOutsideTheTips) {
  const DataFile file = data_of(random_data(300, 15));
  // species holds the tip count from the data file's header.
  ASSERT_EQ(file.species, 300);
  const std::map<std::string, double> p = ramp(file);
  const XmlDocument doc = draw(file, probs_of(probs_text(file, p, p)), {});
  // A default request with 300 tips draws circular.
  ASSERT_EQ(doc.elements[0].attributes.at("data-layout"), "circular");
  const std::vector<Pie> pies = pies_of(doc);
  ASSERT_EQ(pies.size(), 299u);
  for (const Pie& pie : pies) EXPECT_NEAR(pie.drawn_p0, p.at(pie.node), 1e-3) << pie.node;
  // All 44,551 pairs of the 299 pies must have centres at least the sum of their radii apart;
  // touching counts as not overlapping. ASSERT stops at the first overlap.
  for (std::size_t a = 0; a < pies.size(); a++)
    for (std::size_t b = a + 1; b < pies.size(); b++)
      ASSERT_GE(std::hypot(pies[a].cx - pies[b].cx, pies[a].cy - pies[b].cy), pies[a].r + pies[b].r)
          << pies[a].node << " and " << pies[b].node;

  // The root sits at the centre; the tips' circle holds every tip mark.
  Pie root;
  // random_data names its root n1, so that pie marks the centre.
  for (const Pie& pie : pies)
    if (pie.node == "n1") root = pie;
  ASSERT_GT(root.r, 0);
  // tips_radius ends as the distance from the centre to the outer edge of the farthest tip mark.
  double tips_radius = 0;
  for (int t : companions_test::WithClass(doc, "tip")) {
    const XmlElement& mark = doc.elements[t];
    tips_radius = std::max(tips_radius, std::hypot(attribute(mark, "cx") - root.cx, attribute(mark, "cy") - root.cy) +
                                            attribute(mark, "r"));
  }
  const XmlElement* group = nullptr;
  const std::vector<int> names = tip_names(doc, group);
  ASSERT_EQ(names.size(), 300u);
  for (int n : names) {
    const XmlElement& name = doc.elements[n];
    const double x = attribute(name, "x"), y = attribute(name, "y");
    const double distance = std::hypot(x - root.cx, y - root.cy);
    // Every name's anchor must lie beyond that edge.
    EXPECT_GT(distance, tips_radius) << name.text;
    // The text runs away from the centre: along its turn from where it
    // begins, or against it from where it ends.
    double turn = 0, about_x = x, about_y = y;
    // A name with no transform is horizontal: a turn of 0 about its own anchor.
    if (name.attributes.count("transform")) {
      ASSERT_EQ(std::sscanf(name.attributes.at("transform").c_str(), "rotate(%lf %lf %lf)", &turn, &about_x, &about_y), 3);
    }
    // The rotation must be about the anchor itself, or the text would swing away from its tip.
    EXPECT_NEAR(about_x, x, 1e-3);
    EXPECT_NEAR(about_y, y, 1e-3);
    const bool from_end = name.attributes.count("text-anchor") && name.attributes.at("text-anchor") == "end";
    // sign reverses the text's direction when it is anchored at its end, as for names on the left
    // half that still read left to right.
    const double a = turn * 3.14159265358979 / 180, sign = from_end ? -1 : 1;
    // along is the cosine between the text's direction on screen and the ray from the centre to
    // the anchor; above 0.999 means within about 2.6 degrees of radial. A name left of the centre
    // with a turn of 0 and an end anchor has sign −1, cos a = 1 and x − root.cx < 0, so along is
    // 1.
    const double along = (sign * std::cos(a) * (x - root.cx) + sign * std::sin(a) * (y - root.cy)) / distance;
    EXPECT_GT(along, 0.999) << name.text;
  }
}

// A ladder of n tips whose internal branches are a thousandth of the tips':
// its internal nodes crowd the root.
std::string crowded_ladder(int tips) {
  // Internal nodes n1 to n(tips−1) form a chain, each n(k+1) a child of n(k) on a branch of 0.001;
  // n1, the root, gets no line.
  std::vector<test_support::DataLine> lines;
  for (int k = 1; k < tips - 1; k++) lines.push_back({"n" + std::to_string(k + 1), "n" + std::to_string(k), 0.001, {}});
  // Tip k hangs from n(k), except the last, which shares n(tips−1) with the tip before it, so
  // every internal node has two children. With 4 tips: n2 is under n1 and n3 under n2, tip 1 is on
  // n1, tip 2 on n2, and tips 3 and 4 on n3. Tip k is in state k mod 2.
  for (int k = 1; k <= tips; k++)
    lines.push_back({"Genus_species_" + std::to_string(k), "n" + std::to_string(std::min(k, tips - 1)), 1.0, {k % 2}});
  return test_support::data_file_text(lines, 1, "%.3f");
}

// Each size is drawn circular twice: once as a random tree with seed 21 and once as a crowded
// ladder.
TEST(DrawFigure, CircularPiesStayLegibleAt150And1000Tips) {
  for (int tips : {150, 1000})
    for (bool crowded : {false, true}) {
      const std::string what = std::to_string(tips) + (crowded ? " tips crowding the root" : " tips");
      const DataFile file = data_of(crowded ? crowded_ladder(tips) : random_data(tips, 21));
      const std::map<std::string, double> p = ramp(file);
      FigureRequest request;
      request.layout = Layout::circular;
      const XmlDocument doc = draw(file, probs_of(probs_text(file, p, p)), request);
      const std::vector<Pie> pies = pies_of(doc);
      ASSERT_EQ(pies.size(), static_cast<std::size_t>(tips - 1)) << what;
      // Pies of the smallest radius at least where nodes leave them room;
      // crowded nodes (those crowding the root, or close pairs near the
      // tips) shrink theirs, never overlapping.
      for (std::size_t a = 0; a < pies.size(); a++) {
        // The distance to the nearest other pie centre; INFINITY comes from <cmath>.
        double nearest = INFINITY;
        for (std::size_t b = 0; b < pies.size(); b++) {
          if (b == a) continue;
          const double apart = std::hypot(pies[a].cx - pies[b].cx, pies[a].cy - pies[b].cy);
          nearest = std::min(nearest, apart);
          // Every pair is checked, each one twice, as (a, b) and as (b, a).
          ASSERT_GE(apart, pies[a].r + pies[b].r) << what << ": " << pies[a].node << " and " << pies[b].node;
        }
        // A gap of 2·CIRCLE_PIE_SMALLEST/0.85 holds two of the smallest pies with 15 percent of it
        // to spare; only pies with that much room must keep the smallest radius.
        if (nearest >= 2 * CIRCLE_PIE_SMALLEST / 0.85) {
          EXPECT_GE(pies[a].r, CIRCLE_PIE_SMALLEST) << what << ": " << pies[a].node;
        }
        EXPECT_NEAR(pies[a].drawn_p0, p.at(pies[a].node), 1e-3) << what << ": " << pies[a].node;
      }
      // The circle is made large enough for them: tip marks (on the tips'
      // circle) at least 2.2 radii apart along it.
      std::vector<std::pair<double, double>> marks;
      for (int t : companions_test::WithClass(doc, "tip"))
        marks.push_back({attribute(doc.elements[t], "cx"), attribute(doc.elements[t], "cy")});
      double tips_radius = 0;
      // The figure's horizontal centre, half the width of the root <svg>.
      const double cx = attribute(doc.elements[0], "width") / 2;
      Pie root;
      for (const Pie& pie : pies)
        if (pie.node == "n1") root = pie;
      // The centre distance of the farthest tip mark, without the mark's radius.
      for (const auto& m : marks) tips_radius = std::max(tips_radius, std::hypot(m.first - root.cx, m.second - root.cy));
      EXPECT_NEAR(root.cx, cx, 1e-3) << what;
      // Circumference per tip: with 1000 tips, 2πR/1000 ≥ 2.2·smallest needs a tips' circle of
      // radius R of about 350 times the smallest pie radius.
      EXPECT_GE(2 * 3.14159265358979 * tips_radius / tips, 2.2 * CIRCLE_PIE_SMALLEST) << what;
    }
  // A radius given is every pie's, crowded or not.
  const DataFile file = data_of(crowded_ladder(150));
  const std::map<std::string, double> p = ramp(file);
  FigureRequest request;
  request.layout = Layout::circular;
  // A given pie radius overrides the sizes DrawFigure would choose.
  request.pie = 6.5;
  // An exact comparison: the given radius is written unchanged, with no shrinking for crowded
  // nodes.
  for (const Pie& pie : pies_of(draw(file, probs_of(probs_text(file, p, p)), request))) EXPECT_EQ(pie.r, 6.5);
}

// One refused input: a label for the case, the data and probability texts, the trait asked for,
// and part of the expected message.
struct Refusal {
  const char* what;
  std::string data;
  std::string probs;
  int trait;
  const char* message;
};

TEST(DrawFigure, RefusesProbabilitiesOfAnotherDataFileOrTrait) {
  const DataFile five = data_of(FIVE);
  const std::string five_probs = probs_text(five, FIVE_GLOBAL, FIVE_LOCAL);
  // The same tree as FIVE with n3 renamed x3, so the node names diverge at one node only.
  const DataFile renamed = data_of("5 1\nA n1 0.5 0\nB n1 0.5 0\nC n2 1.0 1\nn1 n2 0.3\nD x3 0.8 1\nn2 root 0.4\n"
                                   "x3 root 0.6\nE x3 0.7 0\n");
  // Two tips under r with two traits; its probability file has three nodes.
  const DataFile two_traits = data_of("2 2\nA r 1 0 1\nB r 1 1 1\n");
  // A is in state 1 here, so the probability file gives A a state-0 probability of 0, while FIVE
  // puts A in state 0.
  const std::string flipped = probs_text(data_of("5 1\nA n1 0.5 1\nB n1 0.5 0\nC n2 1.0 1\nn1 n2 0.3\nD n3 0.8 1\n"
                                                 "n2 root 0.4\nn3 root 0.6\nE n3 0.7 0\n"),
                                         FIVE_GLOBAL, FIVE_LOCAL);
  // The trait-2 case reads its own two-trait data, so the message gives the range 0 to 1. The last
  // case builds its probability text by hand, with one column per node, around a tip in state 2.
  const Refusal cases[] = {
      {"other node names", FIVE, probs_text(renamed, {{"n1", 0.5}, {"n2", 0.5}, {"x3", 0.5}, {"root", 0.5}},
                                            {{"n1", 0.5}, {"n2", 0.5}, {"x3", 0.5}, {"root", 0.5}}),
       0,
       "node 7 of the probability file is 'x3' but node 7 of the data file is 'n3': the probability file was not "
       "written for this data file"},
      {"another number of nodes", FIVE, probs_text(two_traits, {{"r", 0.5}}, {{"r", 0.5}}), 0,
       "the probability file has 3 nodes and the data file 9 (the root included): the probability file was not "
       "written for this data file"},
      {"other tip states", FIVE, flipped, 0,
       "terminal node 'A' has state 0 in trait 0 of the data file, but the probability file gives it 0"},
      {"a trait row that does not exist", FIVE, five_probs, 3,
       "the probability file has no row for trait 3 (it has trait 0)"},
      {"a trait row beyond several", "2 2\nA r 1 0 1\nB r 1 1 1\n", probs_text(two_traits, {{"r", 0.5}}, {{"r", 0.5}}),
       2, "the probability file has no row for trait 2 (it has traits 0 to 1)"},
      {"a probability above 1", FIVE, probs_text(five, {{"n1", 1.5}, {"n2", 0.5}, {"n3", 0.5}, {"root", 0.5}}, FIVE_LOCAL),
       0, "node 'n1': the probability 1.5 is not between 0 and 1"},
      {"a three-state tip", "2 1\nA r 1 0\nB r 1 2\n",
       "trait\tA_glob\tB_glob\tr_glob\tA_loc\tB_loc\tr_loc\n0\t1\t0\t0.5\t1\t0\t0.5\n\nuser_defined_restrictions\nnone\n", 0, "terminal node 'B' has state 2 in trait 0: the figure shows characters with two states"},
  };
  // Each case must make DrawFigure return false, with the expected wording somewhere in error.
  for (const auto& c : cases) {
    const DataFile file = data_of(c.data);
    FigureRequest request;
    request.trait = c.trait;
    std::string svg, error;
    EXPECT_FALSE(DrawFigure(file, probs_of(c.probs), request, svg, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << "\ngot: " << error;
  }
}

// Probabilities of n states per internal node.
using States = std::map<std::string, std::vector<double>>;

// A probability file of n states as testall writes it: internal nodes from
// the maps, terminal nodes 1 for their state and 0 for the others unless
// the maps give them other values.
std::string states_text(const DataFile& file, int n, const States& global, const States& local) {
  // The header comes from probability_header, built from the node names and the state count.
  std::vector<std::string> names;
  for (const DataNode& node : file.nodes) names.push_back(node.name);
  std::string text = test_support::probability_header(names, n) + "\n";
  // Rows follow the header: for each trait, the global then the local values, node by node, state
  // by state.
  for (int t = 0; t < file.traits; t++) {
    text += std::to_string(t);
    for (const States* values : {&global, &local})
      for (const DataNode& node : file.nodes)
        for (int s = 0; s < n; s++) {
          const auto given = values->find(node.name);
          // A node found in a map takes its listed values, which lets a test give a tip
          // probabilities other than its own state. Any other node is read as a tip and written 1
          // for its state in trait t and 0 for the rest. An internal node missing from the map
          // makes values.at throw std::out_of_range, as does a listed vector shorter than n.
          const double v = given != values->end() ? given->second.at(static_cast<std::size_t>(s))
                                                  : node.values.at(static_cast<std::size_t>(t)) == s ? 1 : 0;
          char cell[32];
          // %g writes 1.0 / 3 as 0.333333, so the three thirds of FIVE3_LOCAL add up to 0.999999.
          std::snprintf(cell, sizeof cell, "\t%g", v);
          text += cell;
        }
    text += "\n";
  }
  return text + "\nuser_defined_restrictions\nnone\n";
}

// FIVE with a third state: C in state 2.
const char* const FIVE3 =
    "5 1\n"
    "A    n1   0.5   0\n"
    "B    n1   0.5   0\n"
    "C    n2   1.0   2\n"
    "n1   n2   0.3\n"
    "D    n3   0.8   1\n"
    "n2   root 0.4\n"
    "n3   root 0.6\n"
    "E    n3   0.7   0\n";

// A whole disc, a state without a wedge, a sliver, thirds that six digits
// leave short of 1.
const States FIVE3_GLOBAL{{"n1", {0.7, 0.2, 0.1}}, {"n2", {0, 1, 0}}, {"n3", {0.5, 0, 0.5}}, {"root", {0.2, 0.3, 0.5}}};
// n3's {0, 0, 1} is a whole disc of state 2, and n1 pairs a sliver of 1e-6 with 0.999999 and an
// empty third state.
const States FIVE3_LOCAL{
    {"n1", {1e-6, 0.999999, 0}}, {"n2", {1.0 / 3, 1.0 / 3, 1.0 / 3}}, {"n3", {0, 0, 1}}, {"root", {0.25, 0.25, 0.5}}};

// A random tree of n tips whose tip k is in state k mod `states`, and
// probabilities for its internal nodes from a generator with a fixed seed:
// some a whole state, some without a state or two, the rest spread.
void random_states(int tips, int states, unsigned seed, DataFile& file, States& global, States& local) {
  // Builds a two-state tree with random_data, then rewrites its tip states.
  std::string text = random_data(tips, seed);
  // Tip lines end in their state; give tip k the state k mod `states`.
  std::string out;
  std::size_t start = 0;
  int line = 0;
  // Walks the text line by line, copying every line whether it is changed or not.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string l = text.substr(start, end - start);
    start = end + 1;
    const std::size_t tip = l.find("Genus_species_");
    // The first line is the header and is skipped; a tip line starts with the tip's name, so tip
    // == 0 picks tip lines only.
    if (line++ > 0 && tip == 0) {
      // 14 is the length of "Genus_species_", so atoi reads the tip number up to the blank after
      // it.
      const int k = std::atoi(l.c_str() + 14);
      // Replaces everything after the last blank, which is the state, with k mod states: tip 7 in
      // a four-state file becomes state 3.
      l = l.substr(0, l.rfind(' ') + 1) + std::to_string(k % states);
    }
    out += l + "\n";
  }
  file = data_of(out);
  // A fresh generator with the same seed, so the probabilities are as reproducible as the tree.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  for (States* map : {&global, &local})
    for (const DataNode& node : file.nodes) {
      if (node.child1 < 0) continue;
      std::vector<double> p(static_cast<std::size_t>(states));
      // kind picks the shape of a node's shares. 0 leaves them all at 0, 1 zeroes each state with
      // chance 0.4 and draws the rest, and 2 or 3 draw every state uniformly.
      const unsigned kind = random() % 4;
      double sum = 0;
      for (double& v : p) {
        v = kind == 0 ? 0 : kind == 1 && uniform(random) < 0.4 ? 0 : uniform(random);
        sum += v;
      }
      // A node whose shares all came out 0, always the case for kind 0, gets one whole state
      // chosen at random; with four states p might become {0, 0, 1, 0}.
      if (sum == 0) {
        p[random() % p.size()] = 1;
        sum = 1;
      }
      // Dividing by the sum makes each node's shares add up to 1, up to rounding.
      for (double& v : p) v /= sum;
      (*map)[node.name] = p;
    }
}

// The fill of every element of a class.
std::vector<std::string> fills_of_class(const XmlDocument& doc, const std::string& cls) {
  std::vector<std::string> fills;
  // at throws if an element of the class has no fill.
  for (int e : companions_test::WithClass(doc, cls)) fills.push_back(doc.elements[e].attributes.at("fill"));
  return fills;
}

// Draws three, four and six states in both layouts and both approaches. Every pie's share of each
// state must match the file within 1e-3.
TEST(DrawFigure, DrawsAWedgeOfEveryStateOfThreeToSixInItsColour) {
  struct Case {
    const char* what;
    int states;
    DataFile file;
    States global, local;
  };
  std::vector<Case> cases;
  cases.push_back({"five tips, three states", 3, data_of(FIVE3), FIVE3_GLOBAL, FIVE3_LOCAL});
  for (int n : {4, 6}) {
    // The four- and six-state trees use seeds 15 and 17, with tip k in state k mod n.
    Case c{n == 4 ? "40 tips, four states" : "40 tips, six states", n, DataFile(), {}, {}};
    random_states(40, n, 11 + static_cast<unsigned>(n), c.file, c.global, c.local);
    cases.push_back(c);
  }
  // The palette the figure uses when the request gives no colours, one per state in state order.
  const std::vector<std::string> colours{"#E69F00", "#0072B2", "#009E73", "#CC79A7", "#882255", "#CC3311"};
  for (const Case& c : cases)
    for (Layout layout : {Layout::rectangular, Layout::circular})
      for (bool local : {false, true}) {
        const std::string what = std::string(c.what) + (layout == Layout::circular ? ", circular" : ", rectangular") +
                                 (local ? ", local" : ", global");
        const ProbFile probs = probs_of(states_text(c.file, c.states, c.global, c.local));
        // The state count is read from the probability file's columns.
        ASSERT_EQ(probs.states, c.states) << what;
        FigureRequest request;
        request.layout = layout;
        request.local = local;
        const XmlDocument doc = draw(c.file, probs, request);
        const States& expected = local ? c.local : c.global;
        const std::vector<Pie> pies = pies_of(doc);
        ASSERT_EQ(pies.size(), expected.size()) << what;
        for (const Pie& pie : pies) {
          ASSERT_TRUE(expected.count(pie.node)) << what << ": " << pie.node;
          for (int s = 0; s < 6; s++) {
            // States beyond the file's count must be drawn as 0, so a three-state pie has nothing
            // for states 3 to 5.
            const double wanted = s < c.states ? expected.at(pie.node)[static_cast<std::size_t>(s)] : 0;
            EXPECT_NEAR(pie.drawn[static_cast<std::size_t>(s)], wanted, 1e-3)
                << what << ": " << pie.node << ", state " << s;
          }
        }
        // Wedges and tip marks in the colour of their state, the default
        // colours in order; every tip marked in its own state.
        for (int s = 0; s < 6; s++)
          for (const std::string& fill : fills_of_class(doc, "state" + std::to_string(s)))
            EXPECT_EQ(fill, colours[static_cast<std::size_t>(s)]) << what << ", state " << s;
        for (int t : companions_test::WithClass(doc, "tip")) {
          const XmlElement& mark = doc.elements[t];
          for (const DataNode& node : c.file.nodes)
            if (node.name == mark.attributes.at("data-node")) {
              // A tip's class names its own state in trait 0 of the data file.
              EXPECT_EQ(mark.attributes.at("class"), "tip state" + std::to_string(node.values[0])) << what;
            }
        }
        std::string keys;
        // Without labels, the legend names exactly the file's states, in order.
        for (int s = 0; s < c.states; s++) keys += "state " + std::to_string(s) + "|";
        EXPECT_EQ(text_of_class(doc, "legend"), keys) << what;
      }
}

TEST(DrawFigure, WritesEveryStatesProbabilityOnThePie) {
  const DataFile file = data_of(FIVE3);
  FigureRequest request;
  request.state_labels = {"day", "night", "twilight"};
  const XmlDocument doc = draw(file, probs_of(states_text(file, 3, FIVE3_GLOBAL, FIVE3_LOCAL)), request);
  std::map<std::string, std::string> values, titles;
  for (int g : companions_test::WithClass(doc, "pie")) {
    const XmlElement& pie = doc.elements[g];
    // data-p lists every state's share in state order; the title gives them to three decimals with
    // the labels.
    values[pie.attributes.at("data-node")] = pie.attributes.at("data-p");
    // Pies of more than two states carry data-p instead of data-p0.
    EXPECT_EQ(pie.attributes.count("data-p0"), 0u);
    for (int c : pie.children)
      if (doc.elements[c].name == "title") titles[pie.attributes.at("data-node")] = doc.elements[c].text;
  }
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"n1", "0.7 0.2 0.1"}, {"n2", "0 1 0"}, {"n3", "0.5 0 0.5"}, {"root", "0.2 0.3 0.5"}}));
  EXPECT_EQ(titles["root"], "root: day 0.200, night 0.300, twilight 0.500");
}

TEST(DrawFigure, SetsTheLegendOfMoreStatesInColumnsWithinTheTreesWidth) {
  struct Case {
    const char* what;
    int states;
    std::vector<std::string> labels;
    double width;
    // The row index of each legend entry, in state order.
    std::vector<int> rows;  // the row of every entry
  };
  const std::vector<std::string> long_labels{"insects and other arthropods", "mature and young leaves",
                                             "nectar and flowers", "omnivorous generalist", "plant exudates (gum)",
                                             "ripe fruit"};
  const Case cases[] = {
      {"three short labels: one row", 3, {"day", "night", "twilight"}, 0, {0, 0, 0}},
      {"six numbers: one row", 6, {}, 0, {0, 0, 0, 0, 0, 0}},
      {"six labels: two rows of three", 6, {"flowers", "fruit", "gum", "insects", "leaves", "omnivorous generalist"}, 0,
       {0, 0, 0, 1, 1, 1}},
      {"six long labels: three rows of two", 6, long_labels, 0, {0, 0, 1, 1, 2, 2}},
      {"six numbers in a narrow figure: three rows of two", 6, {}, 300, {0, 0, 1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    DataFile file;
    States global, local;
    // A 12-tip tree for each state count, seed 5.
    random_states(12, c.states, 5, file, global, local);
    FigureRequest request;
    request.state_labels = c.labels;
    request.width = c.width;
    const XmlDocument doc = draw(file, probs_of(states_text(file, c.states, global, local)), request);
    const XmlElement& legend = doc.elements[companions_test::WithClass(doc, "legend").at(0)];
    std::vector<int> rows;
    std::vector<double> xs;
    // The first row's top: 62 under a title and subtitle of a line each,
    // lower where a narrow figure breaks them into lines.
    double first = -1;
    // One <rect> swatch per entry. Rows are 20 px apart, so an entry's row is its y minus the
    // first row's y, over 20, rounded: y = first + 40 is row 2.
    for (int e : legend.children)
      if (doc.elements[e].name == "rect") {
        if (first < 0) first = attribute(doc.elements[e], "y");
        rows.push_back(static_cast<int>(std::lround((attribute(doc.elements[e], "y") - first) / 20)));
        xs.push_back(attribute(doc.elements[e], "x"));
      }
    EXPECT_EQ(rows, c.rows) << c.what;
    // Entries of a row left to right, columns aligned from row to row, the
    // legend within the figure unless the figure is too narrow for an entry.
    const double width = attribute(doc.elements[0], "width");
    // The entries in row 0 give the column count, since rows fill from the left.
    const std::size_t columns = static_cast<std::size_t>(std::count(c.rows.begin(), c.rows.end(), 0));
    for (std::size_t i = 0; i < xs.size(); i++) {
      // Within a row x must grow; entries i and i − columns share a column and must share x.
      if (i % columns) {
        EXPECT_GT(xs[i], xs[i - 1]) << c.what;
      }
      if (i >= columns) {
        EXPECT_EQ(xs[i], xs[i - columns]) << c.what;
      }
    }
    if (c.width == 0) {
      // Without a given width the figure stays within 1000 px, so long labels wrap into more rows.
      EXPECT_LE(width, 1000) << c.what;
    }
    // The tree begins below the last row.
    if (c.width == 0) {
      // 62 only when the title and subtitle take one line each, as they do at the default width.
      EXPECT_EQ(first, 62) << c.what;
    }
    // The bottom of the last row is its top plus 14 px for the entry; for three rows that is first
    // + 54. Every pie and tip mark must start below it.
    const double last = first + 20.0 * c.rows.back() + 14;
    for (const Pie& pie : pies_of(doc)) EXPECT_GT(pie.cy - pie.r, last) << c.what << ": " << pie.node;
    for (int t : companions_test::WithClass(doc, "tip"))
      EXPECT_GT(attribute(doc.elements[t], "cy") - attribute(doc.elements[t], "r"), last) << c.what;
  }
}

TEST(DrawFigure, RefusesProbabilitiesOfMoreStatesThatDoNotFit) {
  const DataFile five3 = data_of(FIVE3);
  // Copies a States map with one node's values replaced.
  auto with = [](States p, const std::string& node, std::vector<double> v) {
    p[node] = std::move(v);
    return p;
  };
  struct Case {
    const char* what;
    std::string data;
    std::string probs;
    std::vector<std::string> colours;
    const char* message;
  };
  // A's local probabilities say state 1 where the data file says 0.
  const std::string flipped = states_text(five3, 3, FIVE3_GLOBAL, with(FIVE3_LOCAL, "A", {0, 1, 0}));
  // The 1.25 and −0.25 pair adds up to 1, so it must be refused by the range check, not the sum
  // check.
  const Case cases[] = {
      {"probabilities that do not add up to 1", FIVE3,
       states_text(five3, 3, with(FIVE3_GLOBAL, "n1", {0.5, 0.2, 0.2}), FIVE3_LOCAL), {},
       "node 'n1': the probabilities of its states (0.5, 0.2, 0.2) add up to 0.9, not 1"},
      {"a probability above 1", FIVE3, states_text(five3, 3, with(FIVE3_GLOBAL, "root", {1.25, -0.25, 0}), FIVE3_LOCAL),
       {}, "node 'root': the probability 1.25 of state 0 is not between 0 and 1"},
      {"a tip in another state", FIVE3, flipped, {},
       "terminal node 'A' has state 0 in trait 0 of the data file, but the probability file gives it the "
       "probabilities 1, 0, 0 (global) and 0, 1, 0 (local): the probability file was not written for this data file"},
      {"a tip in a state the file does not have", "5 1\nA n1 0.5 0\nB n1 0.5 3\nC n2 1.0 2\nn1 n2 0.3\nD n3 0.8 1\n"
                                                  "n2 root 0.4\nn3 root 0.6\nE n3 0.7 0\n",
       states_text(five3, 3, FIVE3_GLOBAL, FIVE3_LOCAL), {},
       "terminal node 'B' has state 3 in trait 0: the figure shows characters with three states from this "
       "probability file"},
      {"fewer colours than states", FIVE3, states_text(five3, 3, FIVE3_GLOBAL, FIVE3_LOCAL), {"red", "blue"},
       "the probability file has 3 states but 2 colours were given"},
  };
  for (const auto& c : cases) {
    FigureRequest request;
    // Empty colours leave the request's default palette.
    if (!c.colours.empty()) request.colours = c.colours;
    std::string svg, error;
    EXPECT_FALSE(DrawFigure(data_of(c.data), probs_of(c.probs), request, svg, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << "\ngot: " << error;
  }
}

// Three- or six-digit hex codes and CSS colour names, capitalised or not, pass. Two or four
// digits, non-hex digits, unknown names, trailing punctuation, quotes and functional notation are
// refused.
TEST(ValidColour, TakesHexAndCssNames) {
  for (const char* c : {"#abc", "#A0B1C2", "red", "Tomato", "rebeccapurple"}) EXPECT_TRUE(ValidColour(c)) << c;
  for (const char* c : {"", "#ab", "#abcd", "#ggg", "blurple", "red;", "\"red\"", "rgb(1,2,3)"})
    EXPECT_FALSE(ValidColour(c)) << c;
}

// Tab-separated rows give the trait column, trait name, state and label. Asked for column 1, the
// reader returns that column's name and its labels in state order.
TEST(ReadStatesFile, GivesTheTraitNameAndLabels) {
  const char* text = "column\ttrait\tstate\tlabel\n0\tdiet\t0\tfruit\n0\tdiet\t1\tleaves\n1\thabitat\t0\tground\n"
                     "1\thabitat\t1\ttrees\n";
  std::string name, error;
  std::vector<std::string> labels;
  ASSERT_TRUE(ReadStatesFile(text, 1, name, labels, error)) << error;
  EXPECT_EQ(name, "habitat");
  EXPECT_EQ(labels, (std::vector<std::string>{"ground", "trees"}));
  // A column without rows is refused with exactly this message.
  EXPECT_FALSE(ReadStatesFile(text, 2, name, labels, error));
  EXPECT_EQ(error, "it has no states for trait 2");
  // A data file's text is not a states file and is refused.
  EXPECT_FALSE(ReadStatesFile("5 1\n", 0, name, labels, error));
}

TEST(ReadStates, RefusesColumnsAndStatesThatAreNotWholeNumbers) {
  // Read as far as they look like numbers, they would be column 0's states.
  const char* header = "column\ttrait\tstate\tlabel\n";
  // 4294967296 is 2^32, one more than the largest 32-bit unsigned value. An empty state is refused
  // like the rest, and the message quotes both fields as read.
  const std::pair<const char*, const char*> cases[] = {
      {"x\tdiet\t0\tfruit\n", "line 2 gives trait column 'x' and state '0', which are not both whole numbers"},
      {"0\tdiet\t1x\tfruit\n", "line 2 gives trait column '0' and state '1x', which are not both whole numbers"},
      {"4294967296\tdiet\t0\tfruit\n",
       "line 2 gives trait column '4294967296' and state '0', which are not both whole numbers"},
      {"0\tdiet\t\tfruit\n", "line 2 gives trait column '0' and state '', which are not both whole numbers"},
  };
  for (const auto& c : cases) {
    std::vector<TraitStates> traits;
    std::string error;
    EXPECT_FALSE(ReadStates(std::string(header) + c.first, traits, error)) << c.first;
    EXPECT_EQ(error, c.second) << c.first;
  }
}

// The data file that varnic-prepare writes for a table "tip,activity,habitat".
const char* const PREPARED =
    "3 2\n"
    "# written by varnic-prepare from t.nwk and t.csv\n"
    "# trait columns: 0 activity, 1 habitat (states in t.states.tsv)\n"
    "A n 1 0 1\n"
    "B n 1 1 0\n"
    "n r 1\nC r 1 0 0\n";
// The states file for PREPARED: column 0, activity, with day and night, and column 1, habitat,
// with ground and trees.
const char* const PREPARED_STATES = "column\ttrait\tstate\tlabel\n0\tactivity\t0\tday\n0\tactivity\t1\tnight\n"
                                    "1\thabitat\t0\tground\n1\thabitat\t1\ttrees\n";

// CheckStates compares a states file with a data file. It checks the trait names in the data
// file's "# trait columns:" comment, the number of trait columns, and every tip's state against
// the states given; an empty message means the pair must be accepted.
TEST(CheckStates, RefusesAStatesFileOfOtherDataNamingTheMismatch) {
  struct Case {
    const char* what;
    std::string data;
    std::string states;
    const char* message;  // empty: accepted
  };
  const std::string header = "column\ttrait\tstate\tlabel\n";
  // A comment naming two traits of 120 characters each, ending in " ..." where it was cut.
  const std::string long_names = std::string("3 2\n# trait columns: 0 ") + std::string(120, 'a') + ", 1 " +
                                 std::string(120, 'b') + " ...\nA n 1 0 1\nB n 1 1 0\nn r 1\nC r 1 0 0\n";
  // The hand-written data file has no comment, so its different trait names pass. A comment cut
  // short is accepted when the states file's names begin as the kept text does.
  const Case cases[] = {
      {"its own", PREPARED, PREPARED_STATES, ""},
      {"other trait names", PREPARED,
       header + "0\tdiet\t0\tday\n0\tdiet\t1\tnight\n1\tsize\t0\tground\n1\tsize\t1\ttrees\n",
       "it names the trait columns '0 diet, 1 size', but the data file '0 activity, 1 habitat': it was not written "
       "for this data file"},
      {"one trait column fewer", PREPARED, header + "0\tactivity\t0\tday\n0\tactivity\t1\tnight\n",
       "it names the trait columns '0 activity', but the data file '0 activity, 1 habitat'"},
      {"a trait column more", PREPARED, std::string(PREPARED_STATES) + "2\tsize\t0\tsmall\n2\tsize\t1\tlarge\n",
       "it gives states for trait column 2, but the data file has 2 trait columns: it was not written for this data "
       "file"},
      {"a state without a label", "3 1\nA n 1 0\nB n 1 2\nn r 1\nC r 1 1\n",
       header + "0\tactivity\t0\tday\n0\tactivity\t1\tnight\n",
       "it gives states 0 to 1 for trait 0 (activity), but tip 'B' has state 2: it was not written for this data file"},
      {"a label that no tip has", "3 1\nA n 1 0\nB n 1 1\nn r 1\nC r 1 0\n",
       header + "0\tx\t0\ta\n0\tx\t1\tb\n0\tx\t2\tc\n",
       "it gives state 2 ('c') for trait 0 (x), but no tip of the data file has that state"},
      {"a data file written by hand: only the states are compared", "3 2\nA n 1 0 1\nB n 1 1 0\nn r 1\nC r 1 0 0\n",
       header + "0\tdiet\t0\tday\n0\tdiet\t1\tnight\n1\tsize\t0\tground\n1\tsize\t1\ttrees\n", ""},
      {"a comment cut short, its start matching", long_names,
       header + "0\t" + std::string(120, 'a') + "\t0\tx\n0\t" + std::string(120, 'a') + "\t1\ty\n1\t" +
           std::string(120, 'b') + "\t0\tx\n1\t" + std::string(120, 'b') + "\t1\ty\n",
       ""},
      {"a comment that lists no names", "3 2\n# trait columns: (states in t.states.tsv)\nA n 1 0 1\nB n 1 1 0\nn r 1\nC r 1 0 0\n",
       PREPARED_STATES, "it names the trait columns '0 activity, 1 habitat', but the data file ''"},
      {"a comment cut short, its start not matching", long_names,
       header + "0\t" + std::string(120, 'c') + "\t0\tx\n0\t" + std::string(120, 'c') + "\t1\ty\n1\t" +
           std::string(120, 'b') + "\t0\tx\n1\t" + std::string(120, 'b') + "\t1\ty\n",
       "but the data file '0 aaaa"},
  };
  for (const auto& c : cases) {
    std::vector<TraitStates> traits;
    std::string error;
    // The states text must parse in every case, so any refusal comes from the comparison.
    ASSERT_TRUE(ReadStates(c.states, traits, error)) << c.what << ": " << error;
    // CheckStates takes both the parsed data file and its text.
    const bool accepted = CheckStates(data_of(c.data), c.data, traits, error);
    EXPECT_EQ(accepted, std::string(c.message).empty()) << c.what << ": " << error;
    if (!accepted) {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.what << "\ngot: " << error;
    }
  }
}

// Prepare builds the data file and the states file from one tree and one CSV table. The quoted
// header "diet, main" holds a comma and "body size" holds a blank.
TEST(CheckStates, AcceptsTheFilesVarnicPrepareWrites) {
  // The comment and the states file both come from the table's header, here
  // with names that hold blanks and commas.
  PrepareRequest request;
  request.tree_text = "((A:1,B:1):1,C:1);";
  request.table_text = "tip,\"diet, main\",body size\nA,fruit,2\nB,leaves,10\nC,fruit,10\n";
  request.tree_file = "t.nwk";
  request.table_file = "t.csv";
  request.base = "t";
  PrepareResult result;
  std::vector<std::string> errors;
  // Prepare reports problems into errors; here only its success is needed.
  ASSERT_TRUE(Prepare(request, result, errors));
  std::vector<TraitStates> traits;
  std::string error;
  ASSERT_TRUE(ReadStates(result.states, traits, error)) << error;
  EXPECT_TRUE(CheckStates(data_of(result.data), result.data, traits, error)) << error;
}

TEST(CheckStates, AcceptsTheFilesVarnicPrepareWritesWhereverTheCommentIsCut) {
  // The comment is cut to 200 characters: within the name, within
  // " (states in " or within the file name after it, by the name's length.
  for (std::size_t length = 150; length <= 200; length++) {
    PrepareRequest request;
    request.tree_text = "((A:1,B:1):1,C:1);";
    // One trait column named by `length` a's, with two states, fruit and leaves.
    request.table_text = "tip," + std::string(length, 'a') + "\nA,fruit\nB,leaves\nC,fruit\n";
    request.tree_file = "t.nwk";
    request.table_file = "t.csv";
    request.base = "t";
    PrepareResult result;
    std::vector<std::string> errors;
    ASSERT_TRUE(Prepare(request, result, errors)) << length;
    std::vector<TraitStates> traits;
    std::string error;
    ASSERT_TRUE(ReadStates(result.states, traits, error)) << length << ": " << error;
    EXPECT_TRUE(CheckStates(data_of(result.data), result.data, traits, error)) << length << ": " << error;
  }
}

TEST(ReadNamesFile, MapsDataNamesToTreeNames) {
  std::unordered_map<std::string, std::string> shown;
  std::string error;
  // The first column is the tree name and the second the data name.
  ASSERT_TRUE(ReadNamesFile("tree_name\tdata_name\nHomo sapiens\tHomo_sapiens\n", shown, error)) << error;
  // The map's key is the data name and its value the tree name, blank included.
  EXPECT_EQ(shown.at("Homo_sapiens"), "Homo sapiens");
  // A row without a tab is refused.
  EXPECT_FALSE(ReadNamesFile("tree_name\tdata_name\nno tab here\n", shown, error));
}

}  // namespace
}  // namespace companion
