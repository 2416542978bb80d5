// The size of every pie: each node's own neighbourhood sets it, nodes that
// are not crowded share one radius, and no two pies overlap, in figures of
// the sizes papers print.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/plot/figure.h"
#include "pies.h"
#include "tests/support/data_file.h"
#include "xml.h"

namespace companion {
namespace {

using companions_test::Pie;
using companions_test::XmlDocument;

// A random tree of n tips, a random tip split at a time, with branches from
// 0.2 to 1.2 but one internal branch in four of 0.005, so that some nodes
// crowd together; nodes "n1" (the root) to
// "n<n-1>".
std::string crowded_data(int tips, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<int> parent{-1}, leaves{0};
  while (static_cast<int>(leaves.size()) < tips) {
    const std::size_t pick = random() % leaves.size();
    const int split = leaves[pick];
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
  for (std::size_t v = 0; v < parent.size(); v++)
    name[v] = leaf[v] ? "Genus_species_" + std::to_string(tip++) : "n" + std::to_string(++internal);
  std::vector<test_support::DataLine> lines;
  for (std::size_t v = 1; v < parent.size(); v++) {
    const double drawn = 0.2 + static_cast<double>(random() % 1000) / 1000;
    const double length = !leaf[v] && random() % 4 == 0 ? 0.005 : drawn;
    lines.push_back({name[v], name[static_cast<std::size_t>(parent[v])], length, {}});
    if (leaf[v]) lines.back().values.push_back(static_cast<int>(v % 2));
  }
  return test_support::data_file_text(lines, 1, "%.3f");
}

// Probabilities of state 0 at the internal nodes, the same for both
// approaches; the tips 1 for state 0.
std::string probs_of(const DataFile& data) {
  std::string text = "trait";
  for (const char* tail : {"_glob", "_loc"})
    for (const DataNode& n : data.nodes) text += "\t" + n.name + tail;
  text += "\n0";
  for (int approach = 0; approach < 2; approach++)
    for (std::size_t k = 0; k < data.nodes.size(); k++)
      text += data.nodes[k].child1 >= 0 ? "\t0.3" : data.nodes[k].values[0] == 0 ? "\t1" : "\t0";
  return text + "\n\nuser_defined_restrictions\nnone\n";
}

struct Drawing {
  std::vector<Pie> pies;
  double mark = 0;  // the radius of the tip marks
  std::vector<std::string> notes;
};

Drawing draw(int tips, Layout layout, double pie = 0) {
  DataFile data;
  ProbFile probs;
  std::string error, svg;
  EXPECT_TRUE(ReadDataFile(crowded_data(tips, 7), data, error)) << error;
  EXPECT_TRUE(ReadProbFile(probs_of(data), probs, error)) << error;
  FigureRequest request;
  request.layout = layout;
  request.pie = pie;
  FigureOutcome outcome;
  EXPECT_TRUE(DrawFigure(data, probs, request, svg, error, &outcome)) << error;
  XmlDocument doc;
  EXPECT_TRUE(companions_test::ParseXml(svg, doc, error)) << error;
  Drawing drawing;
  EXPECT_TRUE(companions_test::ReadPies(doc, drawing.pies, error)) << error;
  for (int t : companions_test::WithClass(doc, "tip"))
    drawing.mark = std::max(drawing.mark, std::atof(doc.elements[t].attributes.at("r").c_str()));
  drawing.notes = outcome.notes;
  return drawing;
}

double apart(const Pie& a, const Pie& b) { return std::hypot(a.cx - b.cx, a.cy - b.cy); }

TEST(PieSizes, EachNodeHasTheRoomOfItsNeighbourhoodAndNoTwoPiesOverlap) {
  for (Layout layout : {Layout::rectangular, Layout::circular})
    for (int tips : {90, 150, 300}) {
      const std::string what = std::to_string(tips) + (layout == Layout::circular ? " tips, circular" : " tips, rectangular");
      const Drawing drawing = draw(tips, layout);
      const std::vector<Pie>& pies = drawing.pies;
      ASSERT_EQ(pies.size(), static_cast<std::size_t>(tips - 1)) << what;
      double largest = 0;
      for (const Pie& pie : pies) largest = std::max(largest, pie.r);
      // Larger than the tip marks, so that the eye tells a pie from a tip.
      EXPECT_GT(largest, drawing.mark) << what;
      int crowded = 0;
      for (std::size_t a = 0; a < pies.size(); a++) {
        double nearest = INFINITY;
        for (std::size_t b = 0; b < pies.size(); b++) {
          if (b == a) continue;
          nearest = std::min(nearest, apart(pies[a], pies[b]));
          ASSERT_GE(apart(pies[a], pies[b]), pies[a].r + pies[b].r) << what << ": " << pies[a].node << " and " << pies[b].node;
        }
        // A node far from every other has the common radius; a crowded one
        // at least its share of the distance to its nearest neighbour.
        if (nearest >= 2 * largest / 0.85) EXPECT_EQ(pies[a].r, largest) << what << ": " << pies[a].node;
        else crowded++;
        EXPECT_GE(pies[a].r, std::min(largest, nearest / 2 * 0.85) - 1e-3) << what << ": " << pies[a].node;
      }
      // These trees have crowded nodes, or the test shows nothing.
      EXPECT_GT(crowded, 0) << what;
    }
}

TEST(PieSizes, ARadiusGivenIsEveryPiesAndTheUserIsToldWhenTheyOverlap) {
  int told = 0, untold = 0;
  for (const auto& [tips, layout, radius] : {std::tuple{150, Layout::circular, 6.5}, {90, Layout::rectangular, 1.0}}) {
    const Drawing forced = draw(tips, layout, radius);
    for (const Pie& pie : forced.pies) EXPECT_EQ(pie.r, radius) << pie.node;
    int pairs = 0;
    for (std::size_t a = 0; a < forced.pies.size(); a++)
      for (std::size_t b = a + 1; b < forced.pies.size(); b++) pairs += apart(forced.pies[a], forced.pies[b]) < 2 * radius;
    if (pairs == 0) {
      EXPECT_TRUE(forced.notes.empty()) << radius;
      untold++;
      continue;
    }
    ASSERT_EQ(forced.notes.size(), 1u) << radius;
    EXPECT_EQ(forced.notes[0], "--pie " + std::string(radius == 1.0 ? "1" : "6.5") + ": " + std::to_string(pairs) +
                                   (pairs == 1 ? " pair of pies overlaps" : " pairs of pies overlap") +
                                   "; without --pie each pie takes the room its neighbours leave");
    told++;
  }
  EXPECT_EQ(told, 1);
  EXPECT_EQ(untold, 1);
}

}  // namespace
}  // namespace companion
