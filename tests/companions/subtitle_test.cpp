// The subtitle of a model with many restrictions: said in words on one line,
// the full list under the legend, the figure no wider than its tree needs.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/plot/figure.h"
#include "companions/plot/restrictions.h"
#include "tests/support/output.h"
#include "xml.h"

namespace companion {
namespace {

using companions_test::XmlDocument;

// Five tips with one trait each (A to E holding 0, 0, 1, 1, 0) under internal nodes n1, n2 and n3;
// root appears only as an ancestor, so no line defines it.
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

// The probability file of FIVE under a model of n states with these
// restrictions ("param<TAB>equals" lines): equal shares at internal nodes.
std::string probs_text(const DataFile& data, int n, const std::vector<std::string>& restrictions) {
  // Node names in data.nodes order, which the header and every block of cells below follow.
  std::vector<std::string> names;
  for (const DataNode& node : data.nodes) names.push_back(node.name);
  std::string text = test_support::probability_header(names, n) + "\n0";
  // The global approach's block comes first, then the local one's, as probability_header lays out
  // its columns; the row's first cell, 0, is the trait.
  for (int approach = 0; approach < 2; approach++)
    for (const DataNode& node : data.nodes)
      for (int s = 0; s < n; s++)
        text += node.child1 >= 0 ? "\t" + std::to_string(1.0 / n) : node.values[0] == s ? "\t1" : "\t0";
  text += "\n\nuser_defined_restrictions\n";
  // With no restrictions the section says none instead of a param/equals table.
  if (restrictions.empty()) return text + "none\n";
  text += "param\tequals\n";
  for (const std::string& r : restrictions) text += r + "\n";
  return text;
}

std::string q(int i, int j) { return "q" + std::to_string(i) + std::to_string(j); }

// Ties every off-diagonal rate to q01, leaving q01 itself free: for n = 6 that is 30 rates less
// one, 29 lines.
std::vector<std::string> equal_rates(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j && !(i == 0 && j == 1)) out.push_back(q(i, j) + "\tq01");
  return out;
}

// One line per unordered pair, the later-first rate tied to its mirror (q10 to q01, q20 to q02 and
// so on), 15 lines for n = 6.
std::vector<std::string> symmetric(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) out.push_back(q(j, i) + "\t" + q(i, j));
  return out;
}

struct Drawn {
  std::string subtitle, note;
  double width = 0;
};

// Reads FIVE, builds the probability file for n states, draws it and parses the SVG; failures are
// reported with EXPECT, so later steps still run on whatever was filled in.
Drawn draw(int n, const std::vector<std::string>& restrictions) {
  DataFile data;
  ProbFile probs;
  std::string error, svg;
  EXPECT_TRUE(ReadDataFile(FIVE, data, error)) << error;
  EXPECT_TRUE(ReadProbFile(probs_text(data, n, restrictions), probs, error)) << error;
  EXPECT_TRUE(DrawFigure(data, probs, FigureRequest(), svg, error)) << error;
  XmlDocument doc;
  EXPECT_TRUE(companions_test::ParseXml(svg, doc, error)) << error;
  Drawn drawn;
  const auto subtitles = companions_test::WithClass(doc, "subtitle");
  EXPECT_EQ(subtitles.size(), 1u) << "one line";
  if (!subtitles.empty()) drawn.subtitle = doc.elements[static_cast<std::size_t>(subtitles[0])].text;
  // Legend-note elements are joined with single spaces, so a note wrapped over several lines reads
  // as one text.
  for (int k : companions_test::WithClass(doc, "legend-note"))
    drawn.note += (drawn.note.empty() ? "" : " ") + doc.elements[static_cast<std::size_t>(k)].text;
  // The width attribute of the first parsed element is taken as the figure's width; atof gives 0
  // if it is not a number.
  drawn.width = std::atof(doc.elements[0].attributes.at("width").c_str());
  return drawn;
}

const std::string PIES = "Pies: probability of each state at the internal nodes; tips: observed state. Restrictions: ";

TEST(Subtitle, SaysAModelOfManyRestrictionsInWordsAndListsThemUnderTheLegend) {
  // Six states and no restrictions give the reference width that every restricted case must stay
  // within.
  const double plain = draw(6, {}).width;
  struct Case {
    const char* what;
    int states;
    std::vector<std::string> restrictions;
    std::string words;
  } cases[] = {
      {"six states, equal rates", 6, equal_rates(6), "equal rates"},
      {"six states, symmetric", 6, symmetric(6), "symmetric"},
      {"four states, ties and rates fixed", 4, {"q10\tq01", "q12\t0", "q21\t0", "q30\tq03"},
       "q01 = q10; q03 = q30; q12, q21 fixed at 0"},
      {"rates fixed at values too many to say", 6, {"q01\t0.1", "q02\t0.2", "q03\t0.3", "q04\t0.4", "q05\t0.5"},
       "5, listed below the legend"},
  };
  for (const Case& c : cases) {
    const Drawn drawn = draw(c.states, c.restrictions);
    EXPECT_EQ(drawn.subtitle, PIES + c.words) << c.what;
    // No wider than the figure without restrictions: the list wraps.
    EXPECT_LE(drawn.width, plain) << c.what;
    for (const std::string& r : c.restrictions) {
      // The restriction as the note writes it: "q12\t0" becomes "q12 = 0".
      const std::string said = r.substr(0, r.find('\t')) + " = " + r.substr(r.find('\t') + 1);
      EXPECT_EQ(drawn.note.find("Restrictions in full: "), 0u) << c.what;
      EXPECT_NE(drawn.note.find(said), std::string::npos) << c.what << ": " << said << " in " << drawn.note;
    }
  }
  // A short list stays as it was, with no note.
  const Drawn shortlist = draw(3, {"q10\tq01"});
  // Three states and one tie: the subtitle keeps the literal q10 = q01, unlike the reordered q01 =
  // q10 that the words give a longer list.
  EXPECT_EQ(shortlist.subtitle, PIES + "q10 = q01");
  EXPECT_EQ(shortlist.note, "");
}

TEST(RestrictionsInWords, NamesEqualRatesSymmetryTiesAndFixedRates) {
  EXPECT_EQ(RestrictionsInWords({"q10 = q01"}, 2), "equal rates");
  EXPECT_EQ(RestrictionsInWords({"q10 = q01", "q20 = q02", "q21 = q12"}, 3), "symmetric");
  EXPECT_EQ(RestrictionsInWords({"q10 = q01", "q12 = 0"}, 3), "q01 = q10; q12 fixed at 0");
  // Fixed rates are grouped by value, the smaller value first, with names in index order within a
  // group.
  EXPECT_EQ(RestrictionsInWords({"q12 = 0.5", "q02 = 0", "q21 = 0"}, 3), "q02, q21 fixed at 0; q12 fixed at 0.5");
}

}  // namespace
}  // namespace companion
