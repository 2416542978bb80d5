// varnic-plot's figures for print and its table for R, run as a user runs
// them: pies looked at in the rendered PNG, the options that leave parts out
// or make the figure larger, and the table read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "harness.h"
#include "pies.h"
#include "png.h"
#include "tests/support/output.h"
#include "xml.h"

namespace companions_test {
namespace {

const double PI = 3.14159265358979323846;
const char* const COLOURS[] = {"#E69F00", "#0072B2", "#009E73", "#CC79A7", "#882255", "#CC3311"};

XmlDocument parse_svg(const std::string& svg) {
  XmlDocument doc;
  std::string error;
  EXPECT_TRUE(ParseXml(svg, doc, error)) << error;
  return doc;
}

double attribute(const XmlElement& e, const std::string& name) {
  auto it = e.attributes.find(name);
  return it == e.attributes.end() ? NAN : std::atof(it->second.c_str());
}

companion::DataFile data_of(const std::string& text) {
  companion::DataFile data;
  std::string error;
  EXPECT_TRUE(companion::ReadDataFile(text, data, error)) << error;
  return data;
}

// A probability file of n states as testall writes it, with more digits:
// internal nodes from the map, the same for both approaches; tips 1 for
// their state.
std::string probs_text(const std::string& data_text, int n, const std::map<std::string, std::vector<double>>& p) {
  const companion::DataFile data = data_of(data_text);
  std::vector<std::string> names;
  for (const auto& node : data.nodes) names.push_back(node.name);
  std::string text;
  if (n == 2) {
    text = "trait";
    for (const char* tail : {"_glob", "_loc"})
      for (const std::string& name : names) text += "\t" + name + tail;
  } else {
    text = test_support::probability_header(names, n);
  }
  text += "\n0";
  for (int block = 0; block < 2; block++)
    for (const auto& node : data.nodes)
      for (int s = 0; s < (n == 2 ? 1 : n); s++) {
        const double v = node.child1 >= 0 ? p.at(node.name)[static_cast<std::size_t>(s)] : node.values[0] == s;
        char cell[40];
        std::snprintf(cell, sizeof cell, "\t%.15g", v);
        text += cell;
      }
  return text + "\n\nuser_defined_restrictions\nnone\n";
}

// A ladder of five internal nodes whose probabilities of state 0 run from
// exactly 1 to a rounding short of it, and an even split.
const char* const LADDER =
    "6 1\n"
    "A a 1 0\nB a 1 0\na b 1\nC b 1 1\nb c 1\nD c 1 0\nc d 1\nE d 1 1\nd root 1\nF root 1 0\n";
// Six states at two nodes, one state all but certain.
const char* const SIX = "3 1\nA x 1 0\nB x 1 1\nx root 1\nC root 1 5\n";

struct PieCase {
  const char* what;
  std::string data;
  int states;
  std::map<std::string, std::vector<double>> p;
};

std::vector<PieCase> pie_cases() {
  auto two = [](double p0) { return std::vector<double>{p0, 1 - p0}; };
  return {
      {"two states", LADDER, 2,
       {{"a", two(1)}, {"b", two(1 - 1e-4)}, {"c", two(1 - 1e-6)}, {"d", two(1 - 1e-12)}, {"root", two(0.5)}}},
      {"six states", SIX, 6,
       {{"x", {1 - 5e-5, 1e-5, 1e-5, 1e-5, 1e-5, 1e-5}}, {"root", {1e-4, 1e-4, 1e-4, 1e-4, 1e-4, 0.9995}}}},
  };
}

TEST(PlotPies, EveryPieShowsItsStatesInTheRenderedPng) {
  Scratch s;
  if (s.run("rsvg-convert", {"--version"}).status == 127) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  const double scale = 4;
  for (const PieCase& c : pie_cases())
    for (const char* layout : {"rectangular", "circular"}) {
      const std::string what = std::string(c.what) + ", " + layout;
      s.write("d.txt", c.data);
      s.write("p.tsv", probs_text(c.data, c.states, c.p));
      for (const char* out : {"f.svg", "f.png"}) {
        const Outcome r = s.plot({"--data", "d.txt", "--probs", "p.tsv", "--layout", layout, "--scale", "4", "--out", out});
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      }
      std::vector<Pie> pies;
      std::string error;
      ASSERT_TRUE(ReadPies(parse_svg(s.read("f.svg")), pies, error)) << what << ": " << error;
      ASSERT_EQ(pies.size(), c.p.size()) << what;
      Picture png;
      ASSERT_TRUE(ReadPng(s.read("f.png"), png, error)) << error;
      for (const Pie& pie : pies) {
        const std::vector<double>& shares = c.p.at(pie.node);
        const std::size_t top = static_cast<std::size_t>(std::max_element(shares.begin(), shares.end()) - shares.begin());
        const bool halves = std::fabs(shares[0] - 0.5) < 1e-9;
        // Points over the disc short of its outline; an even split is looked
        // at away from the line between its halves.
        int looked = 0;
        for (double reach = 0.1; reach < 0.85; reach += 0.1)
          for (int degrees = 0; degrees < 360; degrees += 10) {
            const double dx = reach * std::cos(degrees * PI / 180), dy = reach * std::sin(degrees * PI / 180);
            if (halves && std::fabs(dx) < 0.15) continue;
            const std::size_t state = halves ? (dx > 0 ? 0 : 1) : top;
            const auto x = static_cast<std::uint32_t>((pie.cx + dx * pie.r) * scale);
            const auto y = static_cast<std::uint32_t>((pie.cy + dy * pie.r) * scale);
            ASSERT_LT(x, png.width);
            ASSERT_LT(y, png.height);
            const Rgb seen = png.at(x, y), wanted = HexColour(COLOURS[state]);
            EXPECT_LE(ColourDistance(seen, wanted), 24)
                << what << ", pie " << pie.node << " at " << reach << " of its radius, " << degrees << " degrees: ("
                << seen.r << "," << seen.g << "," << seen.b << ") where state " << state << " is drawn";
            looked++;
          }
        EXPECT_GT(looked, 100) << what << ", " << pie.node;
        EXPECT_GE(pie.r * scale, 20) << what << ", " << pie.node;
      }
    }
}

// The example prepared and its state probabilities computed by varnic.
void analyse_example(const Scratch& s) {
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  s.copy_from_source("examples/newick/primates.csv", "primates.csv");
  const Outcome prepared = s.prepare({"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "primates"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  s.write("primates.ctl", s.read("primates.ctl") + "summary 0\n");
  const Outcome analysed = s.varnic({"primates.ctl"}, "2\ntestall primates.probs.tsv\n");
  ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
  ASSERT_TRUE(s.exists("primates.probs.tsv")) << analysed.out;
}

std::vector<std::string> example(std::vector<std::string> extra) {
  std::vector<std::string> args{"--data", "primates.txt", "--probs", "primates.probs.tsv", "--states",
                                "primates.states.tsv", "--names", "primates.names.tsv"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The lowest point of the header: where the tree's first tip mark begins.
double first_tip_top(const XmlDocument& doc) {
  double top = 1e9;
  for (int t : WithClass(doc, "tip")) top = std::min(top, attribute(doc.elements[t], "cy") - attribute(doc.elements[t], "r"));
  return top;
}

TEST(PlotOptions, HelpExplainsTheOptionsForPrintAndTheTable) {
  Scratch s;
  const Outcome r = s.plot({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* words : {"[--scale F | --dpi N] [--pie PX]", "[--title TEXT] [--no-subtitle] [--no-note]",
                            "[--underscores] [--node-names]", "[--table TABLE.tsv [--tree TREE]]",
                            "--title ''\n                    leaves the title out", "--no-subtitle", "--no-note",
                            "--scale F", "--dpi N", "--pie PX", "--underscores", "--node-names", "--table FILE",
                            "--tree TREE", "ape_node", "read.delim"})
    EXPECT_NE(r.out.find(words), std::string::npos) << words;
}

TEST(PlotOptions, LeavesOutTheTitleSubtitleAndNoteAndTheTreeMovesUp) {
  Scratch s;
  analyse_example(s);
  for (const char* layout : {"rectangular", "circular"}) {
    ASSERT_EQ(s.plot(example({"--layout", layout, "--out", "all.svg"})).status, 0);
    const XmlDocument all = parse_svg(s.read("all.svg"));
    for (const char* part : {"title", "subtitle", "legend-note"}) EXPECT_EQ(WithClass(all, part).size(), 1u) << part;

    const Outcome r = s.plot(example({"--layout", layout, "--title", "", "--no-subtitle", "--no-note", "--out", "none.svg"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const XmlDocument none = parse_svg(s.read("none.svg"));
    for (const char* part : {"title", "subtitle", "legend-note"}) EXPECT_TRUE(WithClass(none, part).empty()) << part;
    // The legend stays, at the top; the document keeps its title for readers
    // of the file.
    EXPECT_FALSE(WithClass(none, "legend").empty());
    EXPECT_EQ(none.elements[Named(none, "title").at(0)].text, "Ancestral states of trait 0 (activity), global approach");
    EXPECT_LT(first_tip_top(none), first_tip_top(all) - 50) << layout;
    EXPECT_LT(attribute(none.elements[0], "height"), attribute(all.elements[0], "height")) << layout;

    // Each alone.
    for (const char* option : {"--no-subtitle", "--no-note"}) {
      ASSERT_EQ(s.plot(example({"--layout", layout, option, "--out", "one.svg"})).status, 0) << option;
      const XmlDocument one = parse_svg(s.read("one.svg"));
      EXPECT_EQ(WithClass(one, "title").size(), 1u) << option;
      EXPECT_EQ(WithClass(one, "subtitle").size(), std::string(option) == "--no-subtitle" ? 0u : 1u) << option;
      EXPECT_EQ(WithClass(one, "legend-note").size(), std::string(option) == "--no-note" ? 0u : 1u) << option;
    }
  }
}

TEST(PlotOptions, ScaleAndDpiGrowTextPiesAndLinesWithTheFigure) {
  Scratch s;
  if (s.run("rsvg-convert", {"--version"}).status == 127) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  analyse_example(s);
  ASSERT_EQ(s.plot(example({"--out", "one.svg"})).status, 0);
  const XmlDocument one = parse_svg(s.read("one.svg"));
  const double width = attribute(one.elements[0], "width"), height = attribute(one.elements[0], "height");

  // Scaled, the drawing stays the same (its view box), so that everything
  // in it grows with the figure.
  const Outcome svg = s.plot(example({"--scale", "2.5", "--out", "big.svg"}));
  ASSERT_EQ(svg.status, 0) << svg.err;
  const XmlDocument big = parse_svg(s.read("big.svg"));
  EXPECT_NEAR(attribute(big.elements[0], "width"), 2.5 * width, 1e-3);
  EXPECT_NEAR(attribute(big.elements[0], "height"), 2.5 * height, 1e-3);
  EXPECT_EQ(big.elements[0].attributes.at("viewBox"), one.elements[0].attributes.at("viewBox"));
  const std::string plain = s.read("one.svg"), scaled = s.read("big.svg");
  EXPECT_EQ(plain.substr(plain.find('\n', plain.find("<svg "))), scaled.substr(scaled.find('\n', scaled.find("<svg "))));

  const Outcome png = s.plot(example({"--scale", "2.5", "--out", "big.png"}));
  ASSERT_EQ(png.status, 0) << png.err;
  Picture picture;
  std::string error;
  ASSERT_TRUE(ReadPng(s.read("big.png"), picture, error)) << error;
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(std::ceil(2.5 * width)));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(std::ceil(2.5 * height)));
  EXPECT_NE(png.out.find(", scaled 2.5 times (" + std::to_string(picture.width) + " x " +
                         std::to_string(picture.height) + " px)\n"),
            std::string::npos)
      << png.out;
  EXPECT_EQ(PngPixelsPerMetre(s.read("big.png")), 0u);

  // For print: 300 pixels per inch of the figure, recorded in the PNG.
  const Outcome dpi = s.plot(example({"--dpi", "300", "--out", "print.png"}));
  ASSERT_EQ(dpi.status, 0) << dpi.err;
  ASSERT_TRUE(ReadPng(s.read("print.png"), picture, error)) << error;
  EXPECT_EQ(picture.width, static_cast<std::uint32_t>(std::ceil(width * 300 / 96 - 1e-9)));
  EXPECT_EQ(picture.height, static_cast<std::uint32_t>(std::ceil(height * 300 / 96 - 1e-9)));
  EXPECT_EQ(PngPixelsPerMetre(s.read("print.png")), static_cast<std::uint32_t>(std::lround(300 / 0.0254)));
  EXPECT_NE(dpi.out.find(", 300 dpi ("), std::string::npos) << dpi.out;

  struct Refusal {
    std::vector<std::string> args;
    const char* message;
  };
  const Refusal refusals[] = {
      {{"--dpi", "300", "--out", "f.svg"}, "--dpi is the resolution of a PNG"},
      {{"--dpi", "300", "--out", "f.pdf"}, "--dpi is the resolution of a PNG"},
      {{"--dpi", "300", "--scale", "2", "--out", "f.png"}, "--scale and --dpi both set the size; give one"},
      {{"--scale", "0", "--out", "f.png"}, "--scale needs a factor from 0.1 to 50, not '0'"},
      {{"--scale", "x", "--out", "f.png"}, "--scale needs a factor from 0.1 to 50, not 'x'"},
      {{"--dpi", "10", "--out", "f.png"}, "--dpi needs a number of pixels per inch from 24 to 2400, not '10'"},
      {{"--pie", "-1", "--out", "f.png"}, "--pie needs a radius in pixels from 0.5 to 200, not '-1'"},
  };
  for (const Refusal& refusal : refusals) {
    const Outcome r = s.plot(example(refusal.args));
    EXPECT_EQ(r.status, 1) << refusal.message;
    EXPECT_NE(r.err.find(refusal.message), std::string::npos) << r.err;
    EXPECT_FALSE(s.exists("f.png") || s.exists("f.svg") || s.exists("f.pdf")) << refusal.message;
  }
}

TEST(PlotOptions, ANarrowFigureBreaksItsTextAndASizeWithoutRoomIsRefused) {
  Scratch s;
  analyse_example(s);
  const Outcome r = s.plot(example({"--width", "300", "--out", "narrow.svg"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const XmlDocument doc = parse_svg(s.read("narrow.svg"));
  // Every line of the header within the figure, none smaller than 7 pt (the
  // title 9 pt); the title and the note each broken into lines.
  for (const char* part : {"title", "subtitle", "legend-note"}) {
    const std::vector<int> lines = WithClass(doc, part);
    EXPECT_GE(lines.size(), 2u) << part;
    for (int e : lines) {
      const XmlElement& line = doc.elements[e];
      const double font = attribute(line, "font-size");
      EXPECT_GE(font, std::string(part) == "title" ? 12 : 7 * 96.0 / 72 - 1e-3) << part;
      double characters = 0;
      for (unsigned char c : line.text) characters += (c & 0xC0) != 0x80;
      // The program's own generous estimates of the widths of text.
      EXPECT_LE(attribute(line, "x") + font * (std::string(part) == "title" ? 0.6 : 0.56) * characters, 300 - 20 + 1e-6)
          << part << ": " << line.text;
    }
  }
  // Lines one below the other, and the tree below them all.
  double last = 0;
  for (int e : Named(doc, "text")) {
    const XmlElement& text = doc.elements[e];
    const auto cls = text.attributes.find("class");
    if (cls == text.attributes.end() || (cls->second != "title" && cls->second != "subtitle")) continue;
    EXPECT_GT(attribute(text, "y"), last) << text.text;
    last = attribute(text, "y");
  }
  for (int e : WithClass(doc, "legend-note")) last = std::max(last, attribute(doc.elements[e], "y"));
  EXPECT_GT(first_tip_top(doc), last);

  // A height that leaves the tree no room is refused with the height that
  // draws it, for both layouts, and that height draws it.
  for (const char* layout : {"rectangular", "circular"}) {
    const std::string out = std::string(layout) + ".svg";
    const Outcome low = s.plot(example({"--layout", layout, "--height", "150", "--out", out}));
    EXPECT_EQ(low.status, 1) << layout;
    EXPECT_FALSE(s.exists(out)) << layout;
    const std::string start = "varnic-plot: --height 150 leaves the tree ";
    ASSERT_EQ(low.err.find(start), 0u) << low.err;
    const std::size_t at = low.err.find("; --height ");
    ASSERT_NE(at, std::string::npos) << low.err;
    const std::string enough = low.err.substr(at + 11, low.err.find(' ', at + 11) - at - 11);
    EXPECT_NE(low.err.find(" or more draws it"), std::string::npos) << low.err;
    const Outcome tall = s.plot(example({"--layout", layout, "--height", enough, "--out", out}));
    EXPECT_EQ(tall.status, 0) << layout << ": " << tall.err;
    EXPECT_TRUE(s.exists(out)) << layout;
  }
  const Outcome thin = s.plot(example({"--width", "80", "--out", "thin.svg"}));
  EXPECT_EQ(thin.status, 1);
  EXPECT_EQ(thin.err.find("varnic-plot: --width 80 leaves the tree "), 0u) << thin.err;
}

TEST(PlotOptions, PieRadiusUnderscoresAndNodeNames) {
  Scratch s;
  analyse_example(s);
  // Without the names file the data file's names show, underscores as blanks.
  const std::vector<std::string> base{"--data", "primates.txt", "--probs", "primates.probs.tsv"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  ASSERT_EQ(s.plot(with({"--out", "blanks.svg"})).status, 0);
  ASSERT_EQ(s.plot(with({"--underscores", "--out", "under.svg"})).status, 0);
  const std::string blanks = s.read("blanks.svg"), under = s.read("under.svg");
  EXPECT_NE(blanks.find(">Homo sapiens</text>"), std::string::npos);
  EXPECT_EQ(blanks.find(">Homo_sapiens</text>"), std::string::npos);
  EXPECT_NE(under.find(">Homo_sapiens</text>"), std::string::npos);
  EXPECT_EQ(under.find(">Homo sapiens</text>"), std::string::npos);

  // A radius given is every pie's.
  for (const char* layout : {"rectangular", "circular"}) {
    ASSERT_EQ(s.plot(with({"--layout", layout, "--pie", "7.5", "--out", "pie.svg"})).status, 0);
    std::vector<Pie> pies;
    std::string error;
    ASSERT_TRUE(ReadPies(parse_svg(s.read("pie.svg")), pies, error)) << error;
    ASSERT_EQ(pies.size(), 9u);
    for (const Pie& pie : pies) EXPECT_EQ(pie.r, 7.5) << layout << " " << pie.node;
  }

  // Node names: one beside every pie, just outside it.
  for (const char* layout : {"rectangular", "circular"}) {
    ASSERT_EQ(s.plot(with({"--layout", layout, "--node-names", "--out", "nodes.svg"})).status, 0);
    const XmlDocument doc = parse_svg(s.read("nodes.svg"));
    std::vector<Pie> pies;
    std::string error;
    ASSERT_TRUE(ReadPies(doc, pies, error)) << error;
    std::map<std::string, const XmlElement*> names;
    for (int g : WithClass(doc, "node-names"))
      for (int c : doc.elements[g].children) names[doc.elements[c].attributes.at("data-node")] = &doc.elements[c];
    ASSERT_EQ(names.size(), pies.size()) << layout;
    for (const Pie& pie : pies) {
      ASSERT_TRUE(names.count(pie.node)) << layout << " " << pie.node;
      const XmlElement& name = *names[pie.node];
      EXPECT_EQ(name.text, pie.node) << layout;
      const double away = std::hypot(attribute(name, "x") - pie.cx, attribute(name, "y") - pie.cy);
      EXPECT_NEAR(away, pie.r + 2, 0.01) << layout << " " << pie.node;
      EXPECT_GE(attribute(doc.elements[WithClass(doc, "node-names").at(0)], "font-size"), 7 * 96.0 / 72 - 1e-3);
    }
    // Without the option, none.
    ASSERT_EQ(s.plot(with({"--layout", layout, "--out", "plain.svg"})).status, 0);
    EXPECT_TRUE(WithClass(parse_svg(s.read("plain.svg")), "node-names").empty());
  }
}

TEST(PlotOptions, TheLegendGivesTheStatesLabelsIntegerCodesIncluded) {
  Scratch s;
  s.write("t.nwk", "((A:1,B:1):0.5,(C:0.7,D:0.7):0.8);\n");
  s.write("t.csv", "tip,ploidy\nA,2\nB,4\nC,4\nD,2\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"}).status, 0);
  const std::string data = s.read("t.txt");
  std::map<std::string, std::vector<double>> p;
  for (const auto& node : data_of(data).nodes)
    if (node.child1 >= 0) p[node.name] = {0.3, 0.7};
  s.write("t.probs.tsv", probs_text(data, 2, p));
  const Outcome r = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--states", "t.states.tsv", "--out", "t.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const XmlDocument doc = parse_svg(s.read("t.svg"));
  std::vector<std::string> keys;
  for (int c : doc.elements[WithClass(doc, "legend").at(0)].children)
    if (doc.elements[c].name == "text") keys.push_back(doc.elements[c].text);
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "4"}));
}

// The table's cells, line by line, as R's read.delim reads them: tabs
// between cells, a cell in double quotes with each inner one doubled.
std::vector<std::vector<std::string>> read_table(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
      else if (c == '"') quoted = false;
      else cell += c;
    } else if (c == '"' && cell.empty()) {
      quoted = true;
    } else if (c == '\t') {
      row.push_back(cell);
      cell.clear();
    } else if (c == '\n') {
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
    } else {
      cell += c;
    }
  }
  return rows;
}

// ape's numbers for a Newick text whose nodes all have names (no quotes, no
// comments): tips 1 to n as the text names them, then the internal nodes in
// the order their '(' opens, the root first; each internal node's name
// follows its ')'.
std::map<std::string, int> ape_numbers(const std::string& newick) {
  std::map<std::string, int> number;
  std::vector<int> open;  // internal numbers of the open '('
  int internal = 0, tips = 0;
  for (char c : newick) tips += c == ',';
  tips += 1;
  auto name_at = [&](std::size_t i) {
    std::size_t end = i;
    while (end < newick.size() && std::string("(),:;").find(newick[end]) == std::string::npos) end++;
    return newick.substr(i, end - i);
  };
  int tip = 0;
  for (std::size_t i = 0; i < newick.size(); i++) {
    const char c = newick[i];
    if (c == '(') {
      open.push_back(tips + 1 + internal++);
    } else if (c == ')') {
      number[name_at(i + 1)] = open.back();
      open.pop_back();
    } else if ((newick[i - 1] == '(' || newick[i - 1] == ',') && c != '(') {
      number[name_at(i)] = ++tip;
    }
  }
  return number;
}

TEST(PlotTable, OneRowPerTraitNodeAndStateWithLabelsAndApeNumbers) {
  Scratch s;
  // Named nodes, a polytomy (which varnic-prepare splits with a node ape
  // does not have) and a node of one child (which it removes), two traits.
  const std::string newick = "((A:1,B:1)x:1,(C:1,(D:1,E:1,F:1)y:1,(G:1)z:2)w:1)r;";
  s.write("t.nwk", newick + "\n");
  s.write("t.csv", "tip,habitat,size\nA,trees,small\nB,ground,small\nC,trees,large\nD,ground,large\nE,trees,small\n"
                   "F,ground,large\nG,trees,\"very \"\"large\"\"\"\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"}).status, 0);
  const std::string data_text = s.read("t.txt");
  const companion::DataFile data = data_of(data_text);
  // Probabilities for both traits: node k's state s by a rule of their own.
  std::string probs = "trait";
  for (const char* tail : {"_glob_", "_loc_"})
    for (const auto& node : data.nodes)
      for (int st = 0; st < 3; st++) probs += "\t" + node.name + tail + std::to_string(st);
  probs += "\n";
  for (int trait = 0; trait < 2; trait++) {
    probs += std::to_string(trait);
    for (int block = 0; block < 2; block++)
      for (std::size_t k = 0; k < data.nodes.size(); k++) {
        const auto& node = data.nodes[k];
        double w[3] = {1.0 + k, 2.0 + block + trait, 3.0}, sum = w[0] + w[1] + w[2];
        for (int st = 0; st < 3; st++) {
          const double v = node.child1 >= 0 ? w[st] / sum : node.values[trait] == st;
          char cell[32];
          std::snprintf(cell, sizeof cell, "\t%g", v);
          probs += cell;
        }
      }
    probs += "\n";
  }
  s.write("t.probs.tsv", probs + "\nuser_defined_restrictions\nnone\n");
  companion::ProbFile read;
  std::string error;
  ASSERT_TRUE(companion::ReadProbFile(s.read("t.probs.tsv"), read, error)) << error;

  // The table alone: no figure asked for, none written.
  const Outcome r = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--states", "t.states.tsv", "--table",
                            "t.nodes.tsv", "--tree", "t.nwk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "wrote t.nodes.tsv: 2 traits, one row per internal node and state, with R's ape numbers\n");
  const auto rows = read_table(s.read("t.nodes.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"trait", "trait_name", "node", "ape_node", "state", "label", "global",
                                               "local"}));
  std::size_t internal = 0;
  for (const auto& node : data.nodes) internal += node.child1 >= 0;
  ASSERT_EQ(rows.size(), 1 + 2 * internal * 3);

  const std::map<std::string, int> ape = ape_numbers(newick);
  std::map<std::string, std::string> labels{{"0 0", "ground"}, {"0 1", "trees"}, {"1 0", "large"}, {"1 1", "small"},
                                            {"1 2", "very \"large\""}};
  std::set<std::string> numbered;
  for (std::size_t i = 1; i < rows.size(); i++) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 8u) << i;
    const int trait = std::stoi(row[0]), state = std::stoi(row[4]);
    EXPECT_EQ(row[1], trait == 0 ? "habitat" : "size");
    const std::string key = row[0] + " " + row[4];
    EXPECT_EQ(row[5], labels.count(key) ? labels[key] : "NA") << key;
    // ape's number where ape has the node; the nodes varnic-prepare added
    // (named n1, n2, ...) have none.
    const std::string& node = row[2];
    if (ape.count(node)) {
      EXPECT_EQ(row[3], std::to_string(ape.at(node))) << node;
      numbered.insert(node);
    } else {
      EXPECT_EQ(node[0], 'n') << node;
      EXPECT_EQ(row[3], "NA") << node;
    }
    // The values those of the probability file.
    std::size_t k = 0;
    while (k < read.nodes.size() && read.nodes[k] != node) k++;
    ASSERT_LT(k, read.nodes.size()) << node;
    const auto& p = read.rows[static_cast<std::size_t>(trait)];
    EXPECT_EQ(std::stod(row[6]), p.global_states[k][static_cast<std::size_t>(state)]) << node;
    EXPECT_EQ(std::stod(row[7]), p.local_states[k][static_cast<std::size_t>(state)]) << node;
  }
  // Every internal node ape has but z (one child, removed) is in the table.
  EXPECT_EQ(numbered, (std::set<std::string>{"r", "x", "w", "y"}));

  // Without --tree the ape numbers are NA; without --states the labels.
  ASSERT_EQ(s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--table", "plain.tsv", "--out", "t.svg"}).status, 0);
  for (const auto& row : read_table(s.read("plain.tsv")))
    if (row[0] != "trait") {
      EXPECT_EQ(row[1], "NA");
      EXPECT_EQ(row[3], "NA");
      EXPECT_EQ(row[5], "NA");
    }
  EXPECT_TRUE(s.exists("t.svg"));

  // A tree that is not the data file's is refused.
  s.write("other.nwk", "((A:1,B:1):1,(C:1,Q:1):1);\n");
  const Outcome other = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--table", "o.tsv", "--tree", "other.nwk"});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("other.nwk: the tree has 4 tips and the data file 7: it is not the tree the data file was "
                           "made from"),
            std::string::npos)
      << other.err;
  // The table never takes the place of a file the run reads or writes.
  const std::string data_before = s.read("t.txt");
  for (const char* taken : {"t.txt", "t.probs.tsv", "./t.nwk", "t.svg"}) {
    const Outcome over = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--tree", "t.nwk", "--out", "t.svg",
                                 "--table", taken});
    EXPECT_EQ(over.status, 1) << taken;
    EXPECT_NE(over.err.find("--table '" + std::string(taken) + "' would overwrite '"), std::string::npos) << over.err;
  }
  EXPECT_EQ(s.read("t.txt"), data_before);
  const Outcome alone = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--tree", "t.nwk", "--out", "t.svg"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_NE(alone.err.find("--tree numbers the nodes of --table FILE; give both"), std::string::npos) << alone.err;
}

TEST(PlotTable, TheExamplesTableNumbersItsNodesAsApeDoes) {
  Scratch s;
  analyse_example(s);
  const Outcome r = s.plot(example({"--table", "primates.nodes.tsv", "--tree", "primates.nwk"}));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = read_table(s.read("primates.nodes.tsv"));
  // Eleven tips; ape numbers the root 12 and its other internal nodes on in
  // the order their '(' opens: as many as the text opens.
  const std::string newick = s.read("primates.nwk");
  const int opened = static_cast<int>(std::count(newick.begin(), newick.end(), '('));
  std::map<std::string, std::string> number;
  for (std::size_t i = 1; i < rows.size(); i++) number[rows[i][2]] = rows[i][3];
  EXPECT_EQ(number.at("Primates"), "12");
  std::set<int> seen;
  for (const auto& entry : number)
    if (entry.second != "NA") seen.insert(std::stoi(entry.second));
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(opened));
  EXPECT_EQ(*seen.begin(), 12);
  EXPECT_EQ(*seen.rbegin(), 11 + opened);
  // The node that splits the monkeys' polytomy is not ape's.
  std::size_t none = 0;
  for (const auto& entry : number) none += entry.second == "NA";
  EXPECT_EQ(none, 1u);
  // Labels of both traits.
  std::set<std::string> labels;
  for (std::size_t i = 1; i < rows.size(); i++) labels.insert(rows[i][5]);
  EXPECT_EQ(labels, (std::set<std::string>{"diurnal", "nocturnal", "ground", "trees"}));
}

}  // namespace
}  // namespace companions_test
